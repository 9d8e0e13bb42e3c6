/*
 * Puts together the text of the key bindings file from a fixed table: a title, the entries with
 * their keys in quotes, section titles between them, then the file's own path and a block of
 * explanation. keyBindingsFile() walks the table from factoryKeys() and ties section titles to
 * entries by position alone, so an entry added or moved means renumbering the sections too.
 * Nothing is written to disk here.
 */
#include "support/keybindings_file.h"

#include <map>

namespace orvtest {

// The table is built on the first call and lives as long as the process, so the returned reference
// stays valid. A null label writes the name letter for letter, LooopLoaded included, while an
// empty label writes nothing before the key: Equalizer appears as just "E" in quotes behind its
// section title.
const std::vector<FactoryKey>& factoryKeys() {
  static const std::vector<FactoryKey> keys = {
      {"Quit", nullptr, "Q"},           {"Prev", nullptr, "y"},
      {"Play", nullptr, "x"},           {"Pause", nullptr, "c"},
      {"Stop", nullptr, "v"},           {"Next", nullptr, "b"},
      {"PlayCd", nullptr, "N"},         {"EjectCd", nullptr, "M"},
      {"Repeat", nullptr, "r"},         {"Random", nullptr, "s"},
      {"ReptPlayed", nullptr, "j"},     {"LooopLoaded", nullptr, "n"},
      {"LoopList", nullptr, "o"},       {"SinglePlay", nullptr, "1"},
      {"InputMonitor", nullptr, "g"},   {"TitleInfo", nullptr, "a"},
      {"ListWindow", "Window", "q"},    {"PlayerInfo", "Info", "w"},
      {"Playlist", "List", "t"},        {"SongsLoaded", "Load", "u"},
      {"SongInfo", "Song", "p"},        {"ScrollUp", nullptr, "i"},
      {"ScrollDown", nullptr, "k"},     {"ZeroList", nullptr, "P"},
      {"Equalizer", "", "E"},           {"EqWindow", "Window", "e"},
      {"Eq31Bands", "31Bands", "A"},    {"EqExtra", "Extra", "B"},
      {"EqReset", "Reset", "C"},        {"EqInvert", "Invert", "D"},
      {"EqPreset1", "Preset1", "G"},    {"EqPreset2", "Preset2", "H"},
      {"EqPreset3", "Preset3", "J"},    {"EqPreset4", "Preset4", "K"},
      {"Effects", "", "F"},             {"EffectsWindow", "Window", "f"},
      {"Pitch", "", "R"},               {"PitchDown", "SemitoneDown", "3"},
      {"PitchDown2", "Down", "4"},      {"PitchUp2", "Up", "5"},
      {"PitchUp", "SemitoneUp", "6"},   {"PitchReset", "Reset", "7"},
      {"Tempo", "", "T"},               {"TempoDown", "Down", "8"},
      {"TempoUp", "Up", "9"},           {"TempoReset", "Reset", "0"},
      {"Speed", "", "Z"},               {"SpeedDown", "Down", "U"},
      {"SpeedUp", "Up", "I"},           {"SpeedReset", "Reset", "O"},
      {"FileOutWindow", "Window", "Y"}, {"EditKeyBindings", "KeyBindings", "h"},
      {"ViewCatalog", "Catalog", "2"},  {"README", "Readme", "d"},
      {"About", nullptr, "m"},          {"ViewLog", "Log", "z"},
      {"ClearLog", nullptr, "S"},       {"WindowAltSizes", "Alt", "X"},
      {"WindowSavedSizes", "Saved", "V"}, {"WindowDefaultSizes", "Default", "W"},
      {"WindowFactorySizes", "Factory", "("}, {"OpenList", nullptr, "*"},
      {"MakeList", nullptr, "L"},       {"SaveListAs", nullptr, "+"},
      {"PlayFile", nullptr, "l"},       {"PlayIndex", nullptr, "?"},
      {"VolumeDown", nullptr, ","},     {"VolumeUp", nullptr, "."},
      {"PlayCatalog", nullptr, "-"},
      {"SeekForward", "Forward", "\u2192"},   {"SeekBack", "Back", "\u2190"},
      {"SeekForwardMinute", "MinuteForward", "\u2191"},
      {"SeekBackMinute", "MinuteBack", "\u2193"},
      {"LoopStart", nullptr, "["},      {"LoopEnd", nullptr, "]"},
      {"LoopClear", nullptr, "\\"},     {"PlayPause", nullptr, " "},
  };
  return keys;
}

// Keys are matched by index, and entries beyond the end of the list keep their factory key. With
// an empty string and "w" as keys, Quit gets empty quotes, which disables it, Prev gets w, and
// Play keeps x.
std::string keyBindingsFile(const std::string& ownPath, const std::vector<std::string>& keys) {
  // Section titles, by the 1-based number of the entry they precede.
  static const std::map<int, const char*> sections = {
      {9, "SETTINGS"}, {17, "LIST"},      {25, "EQUALIZER"}, {35, "EFFECTS"},
      {37, "PITCH"},   {43, "TEMPO"},     {47, "SPEED"},     {51, "FILE OUT"},
      {52, "VIEW"},    {58, "WINDOW SIZES"}, {62, "FILE"},   {67, "VOLUME"},
      {70, "SEEK"}};
  // The literal is split because a hex escape takes in every hex digit that follows: the C of
  // CONTROLS would become part of the last byte.
  std::string f = "\xEF\xBB\xBF" "CONTROLS  ";
  const auto& table = factoryKeys();
  for (size_t i = 0; i < table.size(); i++) {
    const int no = static_cast<int>(i) + 1;
    // Entry 25, Equalizer, is the first of its section, so a blank line and EQUALIZER go in front
    // of it. The entries before number 9 stand under the CONTROLS title.
    if (auto s = sections.find(no); s != sections.end()) f += std::string("\n\n") + s->second + "  ";
    // Fixed text just before ZeroList, entry 24. It has no key to edit, and keeping it out of the
    // table leaves the numbering and the indexes of keys alone.
    if (no == 24) f += "PlaySelection(Enter)  ";
    f += table[i].label ? table[i].label : table[i].name;
    f += "\"" + (i < keys.size() ? keys[i] : std::string(table[i].key)) + "\"  ";
  }
  // Three line feeds: one ends the last row of entries, two leave blank lines above the path.
  f += "\n\n\n" + ownPath;
  // The explanatory lines; the line feed ending the path line comes first.
  for (const char* line :
       {"This file is created by Orvane and will be", "restored with factory settings if deleted.",
        "", "Edit between the double-quotes the single keyboard",
        "character that you wish to use as a shortcut", "to the function next to it.", "",
        "Do not use the double-quote character as a shortcut.", "",
        "To disable a shortcut to a function put nothing", "(no space) between the double-quotes.",
        "", "You may edit any of the text here but do not change", "the order of the functions.", "",
        "The cursor keys are written as arrows: \u2192 right,",
        "\u2190 left, \u2191 up, \u2193 down; the space bar as a blank."})
    f += std::string("\n") + line;
  // Each explanatory line brings its line feed in front, so the text ends without one.
  return f;
}

}  // namespace orvtest
