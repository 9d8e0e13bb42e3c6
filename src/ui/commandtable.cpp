/*
 * Holds the live command table and fills it from a constant factory table. The index of an entry
 * ties everything together: SetFactoryKeyBindings copies entry by entry, the section titles name
 * the index they stand before, and the key bindings file is read and written in the same order.
 * Names, labels and handlers come from the factory table alone, while keys may be replaced
 * afterwards by those of the user's file.
 */
#include "ui/commandtable.h"

#include <cwchar>

#include "ui/commands.h"
#include "ui/listprompts.h"

// Empty until SetFactoryKeyBindings has run. That must happen before an existing key file is
// loaded, since loading replaces the keys but fills in no names or handlers.
KeyCommand g_keycommands[OV_KEYCOMMANDS];
wchar_t g_lastkey[8];

// The start indices must rise, because the file writer goes through them once alongside the
// commands. PITCH at 36, for instance, heads entries 36 to 41, up to PitchReset. A command added
// at the end falls under the last title, as PlayPause does under SEEK.
const KeySection g_keysections[OV_KEYSECTIONS] = {
    {0, L"CONTROLS"},  {8, L"SETTINGS"},  {16, L"LIST"},     {24, L"EQUALIZER"},
    {34, L"EFFECTS"},  {36, L"PITCH"},    {42, L"TEMPO"},    {46, L"SPEED"},
    {50, L"FILE OUT"}, {51, L"VIEW"},     {57, L"WINDOW SIZES"}, {61, L"FILE"},
    {66, L"VOLUME"},   {69, L"SEEK"},
};

namespace {

// One factory entry. A null label means the name is written before the key; an empty one writes
// nothing, so that Pitch appears as its section title followed by "R" in quotes.
struct FactoryCommand {
  const wchar_t* name;
  const wchar_t* label;
  const wchar_t* key;
  void (*handler)();
};

// The place of a line here is its place in the key file, so moving or inserting one would give
// users' saved keys to the wrong commands; new commands go at the end. The table must stay full,
// since a missing line would leave a null key for SetFactoryKeyBindings to copy. Factory keys
// differ from one another, or VerifyKeyBindings would log a duplicate. CmdPause stands here twice
// because an entry holds a single key.
const FactoryCommand l_factory[OV_KEYCOMMANDS] = {
    {L"Quit", nullptr, L"Q", CmdQuit},
    {L"Prev", nullptr, L"y", CmdPrev},
    {L"Play", nullptr, L"x", CmdPlay},
    {L"Pause", nullptr, L"c", CmdPause},
    {L"Stop", nullptr, L"v", CmdStop},
    {L"Next", nullptr, L"b", CmdNext},
    {L"PlayCd", nullptr, L"N", CmdPlayCd},
    {L"EjectCd", nullptr, L"M", CmdEjectCd},
    {L"Repeat", nullptr, L"r", CmdRepeat},
    {L"Random", nullptr, L"s", CmdRandom},
    {L"ReptPlayed", nullptr, L"j", CmdReptPlayed},
    {L"LooopLoaded", nullptr, L"n", CmdLooopLoaded},
    {L"LoopList", nullptr, L"o", CmdLoopList},
    {L"SinglePlay", nullptr, L"1", CmdSinglePlay},
    {L"InputMonitor", nullptr, L"g", CmdInputMonitor},
    {L"TitleInfo", nullptr, L"a", CmdTitleInfo},
    {L"ListWindow", L"Window", L"q", CmdListWindow},
    {L"PlayerInfo", L"Info", L"w", CmdPlayerInfo},
    {L"Playlist", L"List", L"t", CmdPlaylist},
    {L"SongsLoaded", L"Load", L"u", CmdSongsLoaded},
    {L"SongInfo", L"Song", L"p", CmdSongInfo},
    {L"ScrollUp", nullptr, L"i", CmdScrollUp},
    {L"ScrollDown", nullptr, L"k", CmdScrollDown},
    {L"ZeroList", nullptr, L"P", CmdZeroList},
    {L"Equalizer", L"", L"E", CmdEqualizer},
    {L"EqWindow", L"Window", L"e", CmdEqWindow},
    {L"Eq31Bands", L"31Bands", L"A", CmdEq31Bands},
    {L"EqExtra", L"Extra", L"B", CmdEqExtra},
    {L"EqReset", L"Reset", L"C", CmdEqReset},
    {L"EqInvert", L"Invert", L"D", CmdEqInvert},
    {L"EqPreset1", L"Preset1", L"G", CmdEqPreset1},
    {L"EqPreset2", L"Preset2", L"H", CmdEqPreset2},
    {L"EqPreset3", L"Preset3", L"J", CmdEqPreset3},
    {L"EqPreset4", L"Preset4", L"K", CmdEqPreset4},
    {L"Effects", L"", L"F", CmdEffects},
    {L"EffectsWindow", L"Window", L"f", CmdEffectsWindow},
    {L"Pitch", L"", L"R", CmdPitch},
    {L"PitchDown", L"SemitoneDown", L"3", CmdPitchDown},
    {L"PitchDown2", L"Down", L"4", CmdPitchDown2},
    {L"PitchUp2", L"Up", L"5", CmdPitchUp2},
    {L"PitchUp", L"SemitoneUp", L"6", CmdPitchUp},
    {L"PitchReset", L"Reset", L"7", CmdPitchReset},
    {L"Tempo", L"", L"T", CmdTempo},
    {L"TempoDown", L"Down", L"8", CmdTempoDown},
    {L"TempoUp", L"Up", L"9", CmdTempoUp},
    {L"TempoReset", L"Reset", L"0", CmdTempoReset},
    {L"Speed", L"", L"Z", CmdSpeed},
    {L"SpeedDown", L"Down", L"U", CmdSpeedDown},
    {L"SpeedUp", L"Up", L"I", CmdSpeedUp},
    {L"SpeedReset", L"Reset", L"O", CmdSpeedReset},
    {L"FileOutWindow", L"Window", L"Y", CmdFileOutWindow},
    {L"EditKeyBindings", L"KeyBindings", L"h", CmdEditKeyBindings},
    {L"ViewCatalog", L"Catalog", L"2", CmdViewCatalog},
    {L"README", L"Readme", L"d", CmdREADME},
    {L"About", nullptr, L"m", CmdAbout},
    {L"ViewLog", L"Log", L"z", CmdViewLog},
    {L"ClearLog", nullptr, L"S", CmdClearLog},
    {L"WindowAltSizes", L"Alt", L"X", CmdWindowAltSizes},
    {L"WindowSavedSizes", L"Saved", L"V", CmdWindowSavedSizes},
    {L"WindowDefaultSizes", L"Default", L"W", CmdWindowDefaultSizes},
    {L"WindowFactorySizes", L"Factory", L"(", CmdWindowFactorySizes},
    {L"OpenList", nullptr, L"*", CmdOpenList},
    {L"MakeList", nullptr, L"L", CmdMakeList},
    {L"SaveListAs", nullptr, L"+", CmdSaveListAs},
    {L"PlayFile", nullptr, L"l", CmdPlayFile},
    {L"PlayIndex", nullptr, L"?", OnKeyPlayIndex},
    {L"VolumeDown", nullptr, L",", CmdVolumeDown},
    {L"VolumeUp", nullptr, L".", CmdVolumeUp},
    {L"PlayCatalog", nullptr, L"-", CmdPlayCatalog},
    {L"SeekForward", L"Forward", L"\u2192", CmdSeekForward},
    {L"SeekBack", L"Back", L"\u2190", CmdSeekBack},
    {L"SeekForwardMinute", L"MinuteForward", L"\u2191", CmdSeekForwardMinute},
    {L"SeekBackMinute", L"MinuteBack", L"\u2193", CmdSeekBackMinute},
    {L"LoopStart", nullptr, L"[", CmdLoopStart},
    {L"LoopEnd", nullptr, L"]", CmdLoopEnd},
    {L"LoopClear", nullptr, L"\\", CmdLoopClear},
    {L"PlayPause", nullptr, L" ", CmdPause},
};

}  // namespace

// Also throws away keys loaded from the user's file, so it serves both as first set-up and as a
// full reset. The pointers copied lead to string literals, and nobody has to free them.
void SetFactoryKeyBindings() {
  for (int i = 0; i < OV_KEYCOMMANDS; i++) {
    KeyCommand& c = g_keycommands[i];
    // All five places are zeroed and at most four are copied, so the key stays terminated even at
    // full length.
    wmemset(c.key, 0, 5);
    wcsncpy(c.key, l_factory[i].key, 4);
    c.name = l_factory[i].name;
    c.label = l_factory[i].label;
    c.handler = l_factory[i].handler;
  }
}
