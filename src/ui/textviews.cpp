/*
 * Prints the player's views as lines of text and keeps a copy of the last one so that it can be
 * paged. A list view starts with ShowListTitle, which begins the capture; ViewPrintLine then
 * copies lines as it prints them until EndViewCapture, and PageLastView reprints parts of that
 * copy. Windows are only markers here: ViewDoWindow sets them and the open flags in g_sets, or
 * prints the text of those that have no lasting state. Lower layers reach the static View
 * functions through g_viewhooks, which is filled during static initialization, so output sent
 * before that cannot count on them.
 */
#include "ui/textviews.h"

#include <strings.h>

#include <cstring>
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "base/messagebox.h"
#include "audio/devices.h"
#include "audio/streams.h"
#include "decoders/cd/cdaudio.h"
#include "decoders/formats.h"
#include "decoders/songinfo.h"
#include "engine/batch.h"
#include "engine/playerstate.h"
#include "player/songmemory.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "persist/currentlist.h"

// Set by DoViewCatalog and read by ViewerWindowMake; while it is empty, the catalog viewer prints
// nothing and still returns 0.
char g_catalogpath[260];
wchar_t g_progname[32] = L"orvane";
int g_playindexbusy;

// The last 64 characters are a reserve for the build's mark (" No GUI" in the terminal build).
wchar_t g_abouttext[] =
    L"Orvane 0.1.29\n"
    L"An audio player and converter for the terminal.\n"
    L"\n"
    L"Plays MPEG audio layers I to III, Ogg Vorbis, FLAC, AAC and MP4, WMA, AIFF, WAV and raw PCM,\n"
    L"Audio CD tracks and live input; writes Ogg Vorbis, FLAC, WAV, AIFF and raw files.\n"
    L"\n"
    L"Built with libmad, libid3tag, zlib, libogg, libvorbis, libFLAC, FAAD2, FFmpeg, libsndfile,\n"
    L"SoundTouch, libsbsms and PortAudio, each under its own licence.\n"
    L"This program comes with ABSOLUTELY NO WARRANTY.\n"
    L"        "
    L"        "
    L"        "
    L"        "
    L"        "
    L"        "
    L"        "
    L"        ";

namespace {
// Must equal the run of spaces that ends g_abouttext, 8 pieces of 8, because
// MarkAboutTerminalBuild finds the reserve by counting back from the end.
constexpr size_t OV_ABOUTRESERVE = 64;

// Window markers; window 2's is g_mainwindowmade, which other parts test directly.
bool l_windows[OV_WINDOWIDS];

std::wstring W(const char* s) { return ovWiden(s ? s : ""); }

// The relaxed load gives the flag alone and puts no other shared data in order.
bool RunActive() { return g_state.playing.load(std::memory_order_relaxed) != 0; }

// g_pos is held against OV_BATCHMAX as well as the count, so a count above the maximum does not
// let a larger index through.
bool CurrentSongIndexValid() { return g_batchcount > 0 && g_pos >= 0 && g_pos < g_batchcount && g_pos < OV_BATCHMAX; }

// The playlist's file name cut before ".ovf"; a name without it gives the empty name.
std::wstring PlaylistShortName() {
  char name[260] = "";
  if (!g_playlistpath[0] || FilenameFromPathname(g_playlistpath, name) != 0) return L"";
  const char* ext = ovFindText(name, ".ovf");
  if (!ext) return L"";
  // ovFindText gives a const pointer, so the cut is written through the array: "mix.ovf" has the
  // extension at offset 3 and leaves "mix".
  name[ext - name] = 0;
  return W(name);
}

// The id is not checked here; ViewDoWindow turns away ids outside 1 to 16 before calling.
// WindowExists must keep the same split between the two stores.
void SetMarker(int id, bool made) {
  if (id == WINDOW_MAIN) g_mainwindowmade = made;
  else l_windows[id] = made;
}

// Goes straight to ovPutText, so the text does not enter the paging copy.
void PrintAboutText() { ovPutText(std::wstring(g_abouttext) + L"\n\n"); }

void PrintOutputDeviceLines() {
  PrintLine(ovFormat(L"Audio output host API: '%ls'", W(g_sets.outputhost).c_str()));
  // The number comes from the device record but the name from the settings, so a configured device
  // without a record shows as -1 beside its name.
  const ovDeviceRecord* d = ovDeviceAt(g_outhost.load(), g_outdevice.load());
  PrintLine(ovFormat(L"Audio output device : %d '%ls'", d ? d->listposout : -1, W(g_sets.outputdevice).c_str()));
  PrintLine(ovFormat(L"Channels=%d  Samplerate=%d", g_state.outchannels.load(), g_state.outsamplerate.load()));
}

// The last two components of a path ("folder/file"), or the whole path when it has fewer.
std::string DirAndFile(const std::string& path) {
  size_t last = path.rfind('/');
  // For "/music/jazz/a.mp3" the slashes used are at 11 and 6, giving "jazz/a.mp3". A lone slash at
  // 0 returns the whole path here; otherwise last - 1 would be -1, which rfind takes as the end of
  // the string, and the same slash would be found again.
  if (last == std::string::npos || last == 0) return path;
  size_t before = path.rfind('/', last - 1);
  if (before == std::string::npos) return path;
  return path.substr(before + 1);
}
}  // namespace

// The last view printed, kept for paging: from its title to the next key's answer.
static std::vector<std::wstring> l_lastview;
static bool l_capturing = false;
static size_t l_viewtop = 0;  // first line of the page shown last; the end after the view itself

// Whatever comes through this hook during a capture joins the kept view, whoever printed it, so
// the capture has to end before unrelated output.
static void ViewPrintLine(const std::wstring& text) {
  if (l_capturing) l_lastview.push_back(text);
  ovPutLine(text);
}

static void StartView() {
  l_lastview.clear();
  l_capturing = true;
}

void EndViewCapture() {
  // A repeated call must not move l_viewtop: PageLastView calls this each time, and resetting the
  // position would make paging up show the last page again and again.
  if (!l_capturing) return;
  l_capturing = false;
  l_viewtop = l_lastview.size();
}

bool PageLastView(int direction, int rows) {
  EndViewCapture();
  if (l_lastview.empty()) return false;
  // Two rows stay free, one of them for the heading line below; 4 rows or fewer, as for an unknown
  // size, give pages of 20 lines.
  const size_t page = static_cast<size_t>(rows > 4 ? rows - 2 : 20);
  const size_t n = l_lastview.size();
  if (direction < 0) l_viewtop = l_viewtop > page ? l_viewtop - page : 0;
  else l_viewtop = std::min(l_viewtop + page, n > page ? n - page : 0);
  const size_t end = std::min(l_viewtop + page, n);
  ovPutLine(ovFormat(L"%ls lines %d-%d of %d", g_progname, static_cast<int>(l_viewtop + 1), static_cast<int>(end),
                     static_cast<int>(n)));
  for (size_t i = l_viewtop; i < end; i++) ovPutLine(l_lastview[i]);
  return true;
}

static void ViewSetStatus(const std::wstring& text) {
  PrintLine(ovFormat(L"%ls %ls %ls", g_progname, PlaylistShortName().c_str(), text.c_str()));
}

// A list view calls this before its first line, since it drops the previous copy and starts the
// new one. A null title prints as empty.
void ShowListTitle(const wchar_t* title) {
  StartView();
  PrintLine(ovFormat(L"%ls %ls", g_progname, title ? title : L""));
}

static void ViewShowNumbersLine() {
  const uint64_t length = g_state.lengthms.load(), pos = g_state.posms.load();
  // The two values are loaded separately and the position can pass the length; the unsigned
  // difference would then wrap to a huge time, so it is held at 0.
  const std::wstring r = ovFormatMsSec(length > pos ? length - pos : 0);
  // The song's number counts from 1; 0 shows that g_pos is outside the order table. Direct mode
  // uses entry 0 whatever g_pos is.
  int i = 0;
  if (g_sets.buffermode == BUFFER_DIRECT) i = g_order[0] + 1;
  else if (g_pos >= 0 && g_pos < OV_BATCHMAX) i = g_order[g_pos] + 1;
  const bool direct = g_sets.buffermode == BUFFER_DIRECT;
  // Direct mode leaves out the place in the batch, and repeatplayed leaves out the played count.
  // With neither, song 7 with 3 of 40 played, second in a batch of 5, reads "7 (3/40 2/5)" between
  // the list name and the time left.
  std::wstring line;
  if (direct && g_sets.repeatplayed)
    line = ovFormat(L"%ls %d (%d) %ls", g_listname, i, g_songsnum, r.c_str());
  else if (direct)
    line = ovFormat(L"%ls %d (%d/%d) %ls", g_listname, i, g_playedcount, g_songsnum, r.c_str());
  else if (g_sets.repeatplayed)
    line = ovFormat(L"%ls %d (%d %d/%d) %ls", g_listname, i, g_songsnum, g_pos + 1, g_batchcount, r.c_str());
  else
    line = ovFormat(L"%ls %d (%d/%d %d/%d) %ls", g_listname, i, g_playedcount, g_songsnum, g_pos + 1, g_batchcount,
                    r.c_str());
  PrintLine(line);
}

// With nothing playing, modes 1 and 2 print a placeholder only for a command, so that the key gets
// an answer, while a refresh stays silent.
void ShowTitleLine(bool fromcommand) {
  switch (g_sets.titlemode) {
    case 1:
      if (RunActive() && CurrentSongIndexValid()) PrintLine(W(g_batchnames[g_pos]));
      else if (fromcommand) PrintLine(L"(Song name)");
      break;
    case 2:
      if (RunActive()) ShowNumbersLine();
      else if (fromcommand) PrintLine(L"(Numbers)");
      break;
    default:
      SetStatus(L"");
      break;
  }
}

static void ViewRefreshTitle() {
  ShowTitleLine(false);
  ovLog(g_logrefresh);
}

static void ViewUpdateListWindowList(int /*flag*/) {
  // The bits are tested in this order, so the first one wins when several are set.
  const uint32_t mode = g_sets.listboxmode;
  if (mode & LIST_PLAYERINFO) ListPlayerInfo();
  else if (mode & LIST_PLAYLIST) ListPlaylist();
  else if (mode & LIST_SONGSLOADED) ListSongsLoaded();
  else if (mode & LIST_SONGINFO) ListSongInfo();
  else ovLog(L"UpdateListWindowList g_sets.listboxmode has no value");
}

void ListPlayerInfo() {
  ShowListTitle(L"Player Info");
  PrintLine(L"Info");
  PrintLine(L"");

  if (!g_playlistpath[0]) {
    PrintLine(L"No playlist");
  } else if (g_played && g_songsnum > 0) {
    PrintLine(ovFormat(L"'%ls'", W(g_playlistpath).c_str()));
  } else {
    char name[260] = "";
    FilenameFromPathname(g_playlistpath, name);
    PrintLine(ovFormat(L"Bad or empty '%ls' : %d songs", W(name).c_str(), g_songsnum));
  }
  PrintLine(L"");

  if (g_state.format.load() == OV_LIVEINPUTFORMAT || IsAudioInPlaylist()) {
    if (g_sets.separatestreams) PrintLine(ovFormat(L"Audio input host API: '%ls'", W(g_sets.inputhost).c_str()));
    else PrintLine(L"Audio input host API disabled, using same as output");
    // As with the output device, -1 means that no record was found for the device named in the
    // settings.
    const ovDeviceRecord* d = ovDeviceAt(g_inhost.load(), g_indevice.load());
    PrintLine(ovFormat(L"Audio input device: %d '%ls'", d ? d->listposin : -1, W(g_sets.inputdevice).c_str()));
    PrintLine(ovFormat(L"Channels=%d  Samplerate=%d", g_state.channels.load(), g_state.samplerate.load()));
    PrintLine(L"");
    PrintOutputDeviceLines();
    PrintLine(L"");
  } else {
    PrintLine(ovFormat(L"%d songs, %d plays", g_songsnum, g_playedcount));
    PrintLine(L"");
    if (g_sets.buffermode == BUFFER_MEMORY)
      PrintLine(ovFormat(L"Current buffer = %.2f MB", static_cast<double>(g_songmemsize) / 1048576.0));
    else if (g_sets.buffermode == BUFFER_VDISK)
      PrintLine(ovFormat(L"Virtual Disk : '%ls'", W(g_sets.vdiskfolder).c_str()));
    else if (g_sets.buffermode == BUFFER_DIRECT)
      PrintLine(L"Direct from disk (no buffer)");
    if (RunActive()) {
      PrintLine(L"");
      PrintOutputDeviceLines();
    }
    PrintLine(L"");
  }
  // Drives count from 1, so entry 0 is not listed; OV_CDDRIVES bounds the index if the count is
  // larger.
  for (int d = 1; d <= g_cdcount && d <= OV_CDDRIVES; d++) {
    if (g_cd[d].ready)
      PrintLine(ovFormat(L"CDRom '%ls' : ready=%d tracks=%d", W(g_cd[d].name).c_str(), g_cd[d].ready, g_cd[d].lasttrack));
    else
      PrintLine(ovFormat(L"CDRom '%ls' : ready=%d", W(g_cd[d].name).c_str(), 0));
  }
  PrintLine(L"");
}

// Returns 0 when the songs were listed, 1 without a playlist or with a bad or empty one, and 2
// when the file could not be read. The title and column heading are printed in each case.
int ListPlaylist() {
  std::wstring column = (g_sets.listboxmode & LIST_INDEXCOLUMN) ? L"Index  " : L"";
  if (g_sets.listboxmode & LIST_DIRANDFILE) column += L"Dir / File name";
  else if (g_sets.listboxmode & LIST_FULLPATH) column += L"File path";
  else column += L"File name";
  ShowListTitle(L"Playlist");
  PrintLine(column);

  if (!g_playlistpath[0]) {
    PrintLine(L"(No playlist)");
    return 1;
  }
  // A CD playlist is listed whatever the loaded song count says.
  if (!IsCdPlaylist() && !(g_played && g_songsnum > 0)) {
    PrintLine(ovFormat(L"Bad or empty playlist '%ls' : %d songs", W(g_playlistpath).c_str(), g_songsnum));
    return 1;
  }
  std::wstring text;
  if (ovfileread(text, g_playlistpath, OV_READMAX_PLAYLIST) == 0) {
    ovLog(L"ListPlaylist ovfileread failed");
    return 2;
  }
  wchar_t wline[260];
  char line[260];
  int n = 0;
  for (const wchar_t* p = text.c_str(); (p = NextListLine(p, wline, 260));) {
    ovWcsToMbs(line, sizeof line, wline);
    // Skipped lines take no number: after a comment, a present song, an absent one and another
    // present one, the last is 00002. The numbers therefore need not match the positions in the
    // file.
    if (line[0] == '#' || !SongIsPresent(line)) continue;
    std::string shown;
    if (g_sets.listboxmode & LIST_DIRANDFILE) {
      shown = DirAndFile(line);
    } else if (g_sets.listboxmode & LIST_FULLPATH) {
      shown = line;
    } else {
      char name[260] = "";
      FilenameFromPathname(line, name);
      shown = name;
    }
    std::string decomposed;
    ovConvert("UTF-8", "UTF-8-MAC", shown, decomposed, 0);
    PrintLine(ovFormat(L"%05d ", ++n) + W(decomposed.c_str()));
  }
  return 0;
}

void ListSongsLoaded() {
  ShowListTitle(L"Songs Loaded");
  PrintLine(L"Songs loaded");
  if (g_sets.buffermode == BUFFER_DIRECT) {
    PrintLine(L"(Direct mode - songs are not loaded)");
    return;
  }
  if (g_batchcount <= 0) {
    PrintLine(L"(No songs loaded)");
    return;
  }
  // Bounded by both the count and OV_BATCHMAX, as in CurrentSongIndexValid.
  for (int i = 0; i < g_batchcount && i < OV_BATCHMAX; i++) PrintLine(W(g_batchnames[i]));
}

void ListSongInfo() {
  const char* path = CurrentSongIndexValid() && g_batchpaths[g_pos][0] ? g_batchpaths[g_pos] : nullptr;
  // Changes the setting even when no song is selected, so that later list updates come back to
  // this view; bits outside LIST_VIEWBITS are kept.
  g_sets.listboxmode = (g_sets.listboxmode & ~static_cast<uint32_t>(LIST_VIEWBITS)) | LIST_SONGINFO;
  ShowListTitle(L"Song Info");
  PrintLine(L"Song info");
  if (!path) {
    PrintLine(L"(No song selected)");
    return;
  }
  char name[260] = "";
  FilenameFromPathname(path, name);
  PrintLine(W(name));
  bool loaded = false;
  // The hook may be unset; the song is then treated as a file.
  if (g_isaudiocdhook && g_isaudiocdhook(path)) {
    PrintLine(L"(on CD)");
  } else {
    // Only memory mode can report a song as loaded. The whole batch is searched without regard to
    // case, up to the first match.
    if (g_sets.buffermode == BUFFER_MEMORY && g_songmemsize > 0)
      for (int i = 0; i < g_batchcount && i < OV_BATCHMAX && !loaded; i++)
        loaded = strcasecmp(g_batchpaths[i], path) == 0;
    PrintLine(loaded ? L"(loaded)" : L"(on disk)");
  }
  DumpSongInfo(path, nullptr, loaded ? 0 : 1);
}

bool WindowExists(int id) {
  // Rejects ids outside the marker array, so callers may ask about any number.
  if (id < 0 || id >= OV_WINDOWIDS) return false;
  return id == WINDOW_MAIN ? g_mainwindowmade : l_windows[id];
}

static void ViewDoWindow(int id, int on) {
  if (id < 1 || id > 16) {
    ovLogf(L"DoWindow WindowMake invalid windowid=%d", id);
    return;
  }
  if (!on) {
    if (WindowExists(id)) {
      if (id == WINDOW_PLAYINDEX) g_playindexbusy = 0;
      SetMarker(id, false);
    }
    // Cleared even when no marker was set, so a saved open flag does not outlive a request to
    // close.
    g_sets.windows[id].open = 0;
    return;
  }
  if (!WindowExists(id)) {
    switch (id) {
      case WINDOW_MAIN: case WINDOW_LIST: case WINDOW_EQ: case WINDOW_EQRIGHT: case WINDOW_EFFECTS:
      case WINDOW_OTHER: case WINDOW_PLAYINDEX: case WINDOW_FILEOUT:
        SetMarker(id, true);
        break;
      case WINDOW_ABOUT:
        PrintAboutText();
        break;
      case WINDOW_README: case WINDOW_CATALOG: case WINDOW_LOG: case WINDOW_KEYBINDINGS:
        ViewerWindowMake(id);
        break;
      // Other ids print nothing and get no marker, so the test below returns with their open flag
      // unchanged.
      default:
        break;
    }
  }
  // Printing windows never count as shown, so they print again at every request.
  if (!WindowExists(id)) return;
  g_sets.windows[id].open = 1;
  // Turning the list window on prints the list again even if it was already open.
  if (id == WINDOW_LIST) UpdateListWindowList(0);
}

int ViewerWindowMake(int id) {
  const char* path = nullptr;
  switch (id) {
    case WINDOW_README: path = g_readmepath; break;
    case WINDOW_CATALOG: path = g_catalogpath; break;
    case WINDOW_LOG: path = g_logpath; break;
    case WINDOW_KEYBINDINGS: path = g_keybindingspath; break;
    default: return 1;
  }
  // A missing file or an empty path is no error and prints nothing; 1 is returned for an id
  // without a viewer or a failed read.
  if (!path[0] || !ovFileExists(path)) return 0;
  std::wstring text;
  // The log can grow without end: its viewer shows the last part.
  const bool log = id == WINDOW_LOG;
  if (ovfileread(text, path, log ? OV_READMAX_LOGTAIL : OV_READMAX_SMALL, log) == 0) {
    ovLog(L"ViewerWindowMake ovfileread failed");
    return 1;
  }
  // These two line feeds also serve the loop below: they keep size() - 2 from wrapping and mark
  // where the file's own text ends.
  text += L"\n\n";
  ovPutText(text);
  // The text was printed in one piece past ViewPrintLine, so the paging copy is built by hand.
  l_lastview.clear();
  // "a\nb" becomes 5 characters with a limit of 3 and yields "a" and "b"; a line feed at the end
  // of the file adds no empty line.
  for (size_t start = 0; start < text.size() - 2;) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    l_lastview.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // EndViewCapture would return early when no capture was running and leave l_viewtop from an
  // earlier view, so both values are set directly.
  l_capturing = false;
  l_viewtop = l_lastview.size();
  return 0;
}

void DoViewCatalog(int quiet) {
  // Cleared first, so that a failed search does not leave the catalog of an earlier playlist to be
  // shown.
  g_catalogpath[0] = 0;
  if (!g_playlistpath[0]) {
    ovLog(L"DoViewCatalog no playlist");
    return;
  }
  char name[260] = "";
  if (FilenameFromPathname(g_playlistpath, name) != 0) {
    ovLog(L"DoViewCatalog FilenameFromPathname failed");
    char cut[260];
    ovCopyText(cut, sizeof cut, g_playlistpath);
    ovLog(W(cut));
    return;
  }
  // "mix.ovf" leads to "mix.txt" in g_homedir. Unlike PlaylistShortName, a name without the
  // extension is used whole.
  if (const char* ext = ovFindText(name, ".ovf")) name[ext - name] = 0;
  char file[260], path[260];
  snprintf(file, sizeof file, "%s.txt", name);
  // An empty path marks a failed join; the message below then shows the bare file name instead.
  if (ovJoinPath(path, g_homedir, file) != 0) path[0] = 0;
  if (path[0] && ovFileExists(path)) {
    // Has to come before DoWindow, whose viewer takes the path from g_catalogpath.
    ovCopyText(g_catalogpath, sizeof g_catalogpath, path);
    DoWindow(WINDOW_CATALOG, 1);
    return;
  }
  // Quiet holds back only the message box; the failures above are logged either way.
  if (quiet) return;
  const wchar_t* nl = L"\n";
  ovMessageBoxf(L"No catalog file%ls%ls'%ls'%ls%lsMake one with the Make Catalog menu item.", nl, nl,
                W(path[0] ? path : file).c_str(), nl, nl);
}

static void ViewApplySettingsToWindows() {
  SelectOutputDevice();
  SelectInputDevice();
  // Points at the live settings, which DoWindow also writes. When the right equalizer's condition
  // fails, its window is not touched and its open flag stays.
  const WindowRecord* w = g_sets.windows;
  DoWindow(WINDOW_LIST, w[WINDOW_LIST].open);
  DoWindow(WINDOW_EQ, w[WINDOW_EQ].open);
  // The right-channel equalizer only beside the equalizer with its own curve.
  if (w[WINDOW_EQ].open && (g_sets.eqflags & 16)) DoWindow(WINDOW_EQRIGHT, w[WINDOW_EQRIGHT].open);
  for (int id : {WINDOW_EFFECTS, WINDOW_ABOUT, WINDOW_OTHER, WINDOW_PLAYINDEX, WINDOW_FILEOUT})
    DoWindow(id, w[id].open);
}

static void ViewShowStartupDisplay() {
  // Set directly rather than through DoWindow, so the main window's open setting is not changed.
  g_mainwindowmade = true;
  ApplySettingsToWindows();
  SetStatus(L"");
  ovLog(g_logrefresh);
}

// Clears only the markers; the open flags in g_sets stay, so applying the settings again brings
// the same windows back.
void CloseAllWindows() {
  for (bool& made : l_windows) made = false;
  g_mainwindowmade = false;
  g_playindexbusy = 0;
}

void MarkAboutTerminalBuild() {
  const size_t len = wcslen(g_abouttext);
  if (len < OV_ABOUTRESERVE) return;
  // The marking shortens the text, so on a second call the last 64 characters include ordinary
  // text and the test for 64 spaces fails.
  wchar_t* reserve = g_abouttext + len - OV_ABOUTRESERVE;
  if (wcsspn(reserve, L" ") != OV_ABOUTRESERVE) return;  // marked already
  // The size adds the array's own terminator to the 64 characters. The mark brings its terminator
  // along, which cuts off the unused spaces after it.
  swprintf(reserve, OV_ABOUTRESERVE + 1, L"%ls", L" No GUI");
}

// The play engine, the decoders and the playlist code lie below the views and show through these.
[[maybe_unused]] static const bool l_viewhooksfilled =
    (g_viewhooks = {ViewPrintLine, ViewUpdateListWindowList, ViewRefreshTitle, ViewShowNumbersLine, ViewDoWindow,
                    ViewSetStatus, ViewApplySettingsToWindows, ViewShowStartupDisplay},
     true);
