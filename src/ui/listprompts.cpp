/*
 * Carries out the commands that need a typed name, and prints the equalizer's curve. The asking
 * commands get their text through PromptLine, check it, and on bad input print one line and stop
 * before anything is changed. A file to play goes to PlayItems, an opened or newly made list to
 * ChangePlaylist, and a catalog entry is handed to the play engine through g_forcedsong and the
 * skip flags or a posted start.
 */
#include "ui/listprompts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <string>

#include "base/homepaths.h"
#include "decoders/formats.h"
#include "effects/equalizer.h"
#include "engine/batch.h"
#include "engine/display.h"
#include "engine/playerstate.h"
#include "persist/currentlist.h"
#include "persist/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "player/mainrequests.h"
#include "playlist/openplaylist.h"
#include "playlist/playlistfile.h"
#include "ui/keydispatch.h"
#include "ui/lineprompt.h"

namespace {
std::wstring W(const std::string& s) { return ovWiden(s); }

bool IsFolder(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// A name typed for a playlist to write: in the playlists folder unless it names a folder of its
// own, with ".ovf" added.
std::string PlaylistTarget(const std::string& typed) {
  // typed[0] exists because PromptLine succeeds only with a non-empty answer. "mix" becomes
  // mix.ovf in g_playlistsdir, while "lists/mix" is taken from the working folder.
  std::string path = typed.find('/') == std::string::npos && typed[0] != '~'
                         ? std::string(g_playlistsdir) + "/" + typed
                         : ExpandTypedPath(typed);
  if (!EndsWithExt(path.c_str(), ".ovf")) path += ".ovf";
  return path;
}

// Asks for a path; false (after one plain line for bad input) when there is none to use.
bool AskPath(const wchar_t* question, std::string* path) {
  std::string typed;
  if (!PromptLine(question, &typed)) return false;
  *path = ExpandTypedPath(typed);
  // Measured after expansion: a short relative name can grow past the limit that PromptLine keeps
  // for the typed text.
  if (path->size() > 259) {
    PrintLine(ovFormat(L"Name too long: %ls", W(typed).c_str()));
    return false;
  }
  return true;
}

// A new playlist file's name, refused when it exists or does not fit.
bool AskNewPlaylist(const wchar_t* question, std::string* target) {
  std::string typed;
  if (!PromptLine(question, &typed)) return false;
  *target = PlaylistTarget(typed);
  if (target->size() > 259) {
    PrintLine(ovFormat(L"Name too long: %ls", W(typed).c_str()));
    return false;
  }
  if (Exists(*target)) {
    PrintLine(ovFormat(L"A playlist of that name exists: %ls", W(*target).c_str()));
    return false;
  }
  const size_t slash = target->rfind('/');
  // For "/mix.ovf" the slash is at 0, and the folder to test is "/", not an empty text.
  if (slash != std::string::npos && !IsFolder(target->substr(0, slash ? slash : 1))) {
    PrintLine(ovFormat(L"No such folder: %ls", W(target->substr(0, slash)).c_str()));
    return false;
  }
  return true;
}

// Third-octave centres of the 31 sliders; the 10-band curve uses every third from the third.
const wchar_t* const kBandNames[OV_EQBANDS] = {
    L"20",  L"25",  L"31",  L"40",  L"50",  L"63",  L"80",  L"100", L"125", L"160", L"200",
    L"250", L"315", L"400", L"500", L"630", L"800", L"1k",  L"1.2k", L"1.6k", L"2k",  L"2.5k",
    L"3.1k", L"4k", L"5k",  L"6.3k", L"8k", L"10k", L"12k", L"16k", L"20k"};

// One band: its frequency, its level and a bar from the middle (one column a dB).
std::wstring BandLine(int slider, int32_t value) {
  const double db = EqSliderDb(static_cast<uint32_t>(value));
  // Rounded to whole columns: -3.4 dB gives 3.
  const int cols = static_cast<int>(std::lround(std::fabs(db)));
  std::wstring left(16, L' '), right(16, L' ');
  // The left half fills from its right end, so -3 dB marks places 15, 14 and 13 and the bar grows
  // out from the middle. Levels beyond 16 dB stop at the edge, and both halves keep their width so
  // the lines stay aligned.
  for (int i = 0; i < cols && i < 16; i++) (db < 0 ? left[15 - i] : right[i]) = L'#';
  return ovFormat(L"%6ls Hz %+5.1f dB %ls|%ls", kBandNames[slider], db, left.c_str(), right.c_str());
}
}  // namespace

void CmdPlayFile() {
  ShowKeyStatus(L"PlayFile");
  std::string path;
  if (!AskPath(L"File to play:", &path)) return;
  if (!Exists(path)) {
    PrintLine(ovFormat(L"No such file: %ls", W(path).c_str()));
    return;
  }
  if (!IsFolder(path) && !FileIsPlayable(path.c_str()) && !EndsWithExt(path.c_str(), ".ovf") &&
      !EndsWithExt(path.c_str(), ".m3u")) {
    PrintLine(ovFormat(L"Not a song: %ls", W(path).c_str()));
    return;
  }
  // `items` only borrows the text of `path`, which ends with this function.
  const char* items[] = {path.c_str()};
  PlayItems(1, items);
}

void CmdOpenList() {
  ShowKeyStatus(L"OpenList");
  std::string path;
  if (!AskPath(L"Playlist to open:", &path)) return;
  // An existing "mix" wins over "mix.ovf". The extension is added only when that file is there, so
  // the message below names the path as typed.
  if (!Exists(path) && !EndsWithExt(path.c_str(), ".ovf") && Exists(path + ".ovf")) path += ".ovf";
  if (!Exists(path)) {
    PrintLine(ovFormat(L"No such file: %ls", W(path).c_str()));
    return;
  }
  if (IsFolder(path) || !EndsWithExt(path.c_str(), ".ovf")) {
    PrintLine(ovFormat(L"Not a playlist: %ls", W(path).c_str()));
    return;
  }
  PrintLine(ovFormat(L"Opening %ls", W(path).c_str()));
  ChangePlaylist(path.c_str());
}

void CmdMakeList() {
  ShowKeyStatus(L"MakeList");
  std::string folder;
  if (!AskPath(L"Folder to make a playlist of:", &folder)) return;
  // Checked before the second question, so the user does not name a playlist for a folder that is
  // not there.
  if (!IsFolder(folder)) {
    PrintLine(ovFormat(L"No such folder: %ls", W(folder).c_str()));
    return;
  }
  std::string target;
  if (!AskNewPlaylist(L"Save as:", &target)) return;
  int songs = 0;
  if (ovPlaylistMakeAt(folder.c_str(), target.c_str(), &songs) != 0) {
    // With g_scanstop set the scan was cut off, so a lack of songs cannot be given as the reason.
    if (!g_scanstop) PrintLine(ovFormat(L"No songs in folder %ls", W(folder).c_str()));
    return;
  }
  PrintLine(ovFormat(L"Made %ls: %d songs", W(target).c_str(), songs));
  ChangePlaylist(target.c_str());
}

void CmdSaveListAs() {
  ShowKeyStatus(L"SaveListAs");
  // The copy is made from the file on disk, so a path alone is not enough.
  if (!g_playlistpath[0] || !ovFileExists(g_playlistpath)) {
    PrintLine(ovFormat(L"No playlist to save: open one with %ls", KeyHint(L"OpenList").c_str()));
    return;
  }
  std::string target;
  if (!AskNewPlaylist(L"Save the playlist as:", &target)) return;
  ovReplaceFile out;
  FILE* f = out.open(target.c_str());
  // Opened only when the target could be; either failure leaves `in` null and takes the common
  // error path below.
  FILE* in = f ? ovfopen(g_playlistpath, "rb") : nullptr;
  bool ok = in != nullptr;
  char buf[8192];
  size_t n;
  while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, n, f) == n;
  // fread returns 0 both at the end and on an error. Without this test a copy cut short by a read
  // error would be committed as complete.
  ok = ok && !ferror(in);
  if (in) fclose(in);
  // commit runs only after a full copy; a failed copy and a failed commit both end in discard.
  if (!ok || !out.commit()) {
    out.discard();
    PrintLine(ovFormat(L"Could not write %ls", W(target).c_str()));
    return;
  }
  // Unlike CmdMakeList, this does not switch to the new file: the current playlist stays the one
  // in use.
  PrintLine(ovFormat(L"Saved the playlist as %ls", W(target).c_str()));
}

// An entry of the current playlist: its number, or words its file path holds.
void CmdPlayCatalog() {
  ShowKeyStatus(L"PlayCatalog");
  if (g_songsnum <= 0 || !g_playlisttext) {
    PrintLine(L"No songs in the playlist");
    return;
  }
  std::string typed;
  if (!PromptLine(L"Catalog entry to play:", &typed)) return;
  std::wstring want = ovWiden(typed);
  for (wchar_t& c : want) c = static_cast<wchar_t>(std::towlower(c));
  unsigned number = 0;
  // Text that parses as a number is used only as an entry number, not searched for in the paths. 0
  // matches nothing, as entries count from 1.
  const bool bynumber = ovParseUInt(want.c_str(), &number) == 0;
  int index = -1, i = 0;
  wchar_t wline[260];
  char line[260];
  for (const wchar_t* p = g_playlisttext->c_str(); index < 0 && (p = NextListLine(p, wline, 260));) {
    ovWcsToMbs(line, sizeof line, wline);
    // Comments and songs that are not present take no number: in a list of a, a missing song and
    // b, b is entry 2. The test on `index` in the loop head stops at the first match.
    if (line[0] == '#' || !SongIsPresent(line)) continue;
    std::wstring lower = wline;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    if (bynumber ? static_cast<unsigned>(i + 1) == number : lower.find(want) != std::wstring::npos) index = i;
    i++;
  }
  if (index < 0) {
    PrintLine(ovFormat(L"No entry %ls in the playlist", W(typed).c_str()));
    return;
  }
  // Values below 2 mean no forced song (ArmResume tests for that), hence the offset: entry 3 has
  // index 2 and gives 4.
  g_forcedsong = index + 2;
  if (g_state.playing) {
    // The choice in g_forcedsong is already in place when g_skip, set last, ends the current song.
    g_batchcount = 0;
    g_pos = 0;
    g_skipbyuser = 1;
    g_skip = 1;
  } else {
    // With nothing playing there is no song to skip, so a start is posted instead. ArmResume
    // declines while a song is forced, so a kept resume point does not replace the choice.
    PostStartPlay(100);
  }
}

void CmdEqWindow() {
  ShowKeyStatus(L"Equalizer window");
  const uint32_t flags = g_sets.eqflags;
  // Clamped because it indexes the preset arrays below; the user sees it counted from 1.
  const int preset = std::clamp<int32_t>(g_sets.eqpreset, 0, OV_EQPRESETS - 1);
  const bool bands31 = (flags & 4) != 0;
  PrintLine(ovFormat(L"Equalizer %ls, %d bands, preset %d, preamp %+d dB", (flags & 1) ? L"on" : L"off",
                     bands31 ? 31 : 10, preset + 1, static_cast<int>(g_sets.eqleft[preset].preamp)));
  const bool separate = (flags & 16) != 0;
  // One curve serves both sides unless flag 16 is set; then the right side's bands are printed as
  // well.
  for (int side = 0; side < (separate ? 2 : 1); side++) {
    const EqPreset& p = side == 0 ? g_sets.eqleft[preset] : g_sets.eqright[preset];
    if (separate) PrintLine(side == 0 ? L"Left" : L"Right");
    // In 10-band mode b runs 2, 5, 8 up to 29, which are the sliders from 31 Hz to 16k.
    for (int b = bands31 ? 0 : 2; b < OV_EQBANDS; b += bands31 ? 1 : 3) PrintLine(BandLine(b, p.bands[b]));
  }
}
