#include "app/mainloop.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "app/docdir.h"
#include "app/mpris.h"
#include "base/errorlog.h"
#include "base/homepaths.h"
#include "base/messagebox.h"
#include "base/registry.h"
#include "ui/terminal.h"
#include "audio/devices.h"
#include "audio/streams.h"
#include "decoders/cd/cdaudio.h"
#include "effects/effectsrelease.h"
#include "fileout/fileoutput.h"
#include "engine/outputbuffers.h"
#include "player/outputchain.h"
#include "engine/playerstate.h"
#include "player/playthread.h"
#include "player/songmemory.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "persist/currentlist.h"
#include "playlist/openplaylist.h"
#include "playlist/playlistfile.h"
#include "ui/commands.h"
#include "ui/commandtable.h"
#include "ui/keybindings.h"
#include "ui/keydispatch.h"
#include "ui/keywording.h"
#include "ui/resume.h"
#include "ui/statusline.h"
#include "ui/textviews.h"

int g_playtimer;
int g_poststartplay;
int g_postchangelist;
int g_postplaylist;
int g_nokeyboard;
volatile int g_quit;
int g_initdone;

namespace {
std::wstring W(const char* s) { return ovWiden(s); }

// Start-up failure: the message, then the start-up lock released when held.
int InitFail(const std::wstring& message, bool locked) {
  ovMessageBox(message);
  if (locked) ovNamedSemaphoreUnlock(&g_initlock);
  return 0;
}

int CreateDirOrFail(const char* dir, const wchar_t* what, bool locked) {
  if (ovDirExists(dir) || ovCreateDir(dir) == 0) return 1;
  InitFail(ovFormat(L"OnInit_ failed to create %ls dir%ls%ls'%ls'%ls%lscannot continue", what, L"\n", L"\n",
                    W(dir).c_str(), L"\n", L"\n"),
           locked);
  return 0;
}

// The installed user's guide, the user's own README, the build tree's copy of the guide.
void FindReadme() {
  char bindir[260] = "";
  if (ovBinDir(bindir) != 0) ovLog(L"OnInit_ no l_bindir");
  ovCopyText(g_datadir, sizeof g_datadir, InstalledDocDir(bindir).c_str());
  char candidates[3][260];
  ovJoinPath(candidates[0], g_datadir, kGuideName);
  ovJoinPath(candidates[1], g_homedir, "README");
  ovJoinPath(candidates[2], bindir[0] ? bindir : ".", "README");
  for (auto& c : candidates) {
    if (c[0] && ovFileExists(c)) {
      ovCopyText(g_readmepath, sizeof g_readmepath, c);
      return;
    }
  }
  ovLogf(L"README file not found '%s%c%s'", g_datadir, L'/', kGuideName);
  ovCopyText(g_readmepath, sizeof g_readmepath, candidates[0]);
}

// Every path of this instance; false when one would not fit in 259 bytes.
bool BuildInstancePaths() {
  char name[32];
  if (g_instance == 1) snprintf(name, sizeof name, "ovsettings");
  else snprintf(name, sizeof name, "ovsettings%d", g_instance);
  char settings1[260];
  bool bad = ovJoinPath(settings1, g_homedir, "ovsettings") | ovJoinPath(g_settingsdir, g_homedir, name) |
             ovJoinPath(g_keybindingspath, settings1, "ovkeybindings.txt") |
             ovJoinPath(g_playlistsdir, g_homedir, "ovplaylists") |
             ovJoinPath(g_fileoutdir, g_homedir, "ovfileout");
  struct {
    char* out;
    const char* file;
  } files[] = {
      {g_droplistpath, "ovdrop.ovf"},        {g_cdlistpath, "ovcda.ovf"},
      {g_audioinlistpath, "ovaudioin.ovf"},  {g_audioinsongpath, "ovaudioin.ova"},
      {g_tmplistpath, "ovplaylisttmpf.ovf"}, {g_dropsetspath, "ovdrop.ovs"},
      {g_defaultsetspath, "ovdefault.ovs"},  {g_cdsetspath, "ovcda.ovs"},
      {g_audioinsetspath, "ovaudioin.ovs"},  {g_recentlistpath, "ovrecentlistname.txt"},
  };
  for (auto& f : files) bad |= ovJoinPath(f.out, g_settingsdir, f.file);
  return !bad;
}

void CreateAudioInFiles() {
  if (!ovFileExists(g_audioinsongpath)) {
    FILE* f = ovfopen(g_audioinsongpath, "wb");
    if (f) fclose(f);
    else ovLogf(L"OnInit_ ovfopen failed on '%ls'", W(g_audioinsongpath).c_str());
  }
  ovPlaylistMakeAudioIn();
}

// "<name>.tmp<pid>_<n>": what a save through a temporary file leaves when it is interrupted.
pid_t TemporaryOwner(const char* name) {
  const char* tmp = strstr(name, ".tmp");
  if (!tmp) return 0;
  while (const char* next = strstr(tmp + 1, ".tmp")) tmp = next;
  const char* p = tmp + 4;
  const char* digits = p;
  while (isdigit(static_cast<unsigned char>(*p))) p++;
  if (p == digits || *p != '_' || !p[1]) return 0;
  for (const char* q = p + 1; *q; q++)
    if (!isdigit(static_cast<unsigned char>(*q))) return 0;
  long pid = strtol(digits, nullptr, 10);
  return pid > 0 && pid < INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

void RemoveIfOursAndRegular(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) unlink(path.c_str());
}

// Interrupted saves of processes that no longer run, this instance's scratch list (its slot is
// ours, so no running process uses it) and FLAC temporaries their writers left.
void RemoveStaleTemporaries() {
  std::vector<std::string> dirs = {g_homedir, g_recordsdir, g_playlistsdir};
  for (int n = 1; n <= 32; n++)
    dirs.push_back(std::string(g_homedir) + "/ovsettings" + (n == 1 ? std::string() : std::to_string(n)));
  for (const auto& dir : dirs) {
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (struct dirent* e = readdir(d)) {
      pid_t owner = TemporaryOwner(e->d_name);
      if (owner && !ovProcessExists(owner)) RemoveIfOursAndRegular(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  RemoveIfOursAndRegular(g_tmplistpath);
  RemoveStaleFlacTemporaries();
}

void SetLocale() {
  // Debian has no en_US.UTF-8 unless generated; C.UTF-8 is always there and decodes the same.
  if (setlocale(LC_CTYPE, "en_US.UTF-8") || setlocale(LC_CTYPE, "C.UTF-8")) return;
  ovMessageBox(L"ovsetlocaledata ovsetlocale failed");
  if (!setlocale(LC_CTYPE, "")) ovMessageBox(L"ovsetlocaledata current ovsetlocale failed");
}

void DispatchDeferred() {
  if (g_poststartplay) {
    g_poststartplay = 0;
    StartPlay();
  } else if (g_postchangelist) {
    g_postchangelist = 0;
    ChangePlaylist(g_pendinglist);
  } else if (g_postplaylist) {
    g_postplaylist = 0;
    ChangePlaylistAndPlay(g_pendingplaylist);
  }
}

// Every key that has arrived, one after another.
void ReadAndDispatchKeys() {
  if (g_nokeyboard) return;
  while (!g_quit) {
    const char* key = ovGetChar();
    if (!key) break;
    DispatchKey(key);
  }
}

// A folder scan runs on this thread (at start-up too): its Stop and Quit keys run while it goes
// on; other keys typed meanwhile are passed over, as the scan has the thread.
void PollKeysDuringScan() {
  if (g_nokeyboard) return;
  const char* key = ovGetChar();
  if (!key || !g_sets.keyshortcuts) return;
  wchar_t text[8];
  KeyText(key, text, 8);
  const KeyCommand* c = BoundCommand(text);
  if (c && (c->handler == CmdStop || c->handler == CmdQuit)) DispatchKey(key);
}

// Ctrl-C, SIGTERM and SIGHUP arrive as a flag; the quit itself runs here, outside signal context.
void HandleSignals() {
  // Quit during a scan: the scan has ended and no run is left to end first.
  if (g_quitafterstop && !g_quit && !g_state.playing && !g_state.scanning && g_playtimer <= 0) {
    QuitApp();
    return;
  }
  ovHandleJobSignals();
  if (!g_interrupted) return;
  g_interrupted = 0;
  // The Stop line it may print names the signal, not the key pressed before it.
  wcsncpy(g_lastkey, ovQuitSignalName(), 7);
  g_lastkey[7] = 0;
  RequestQuit();
}

// The next step of a play run is ready now: the timer was just set, a phase has done its work, or
// the song has ended. Bounded, so that a run that makes no progress still waits its ticks.
bool l_tickdue = false;
int l_immediatesteps = 0;
constexpr int kMaxImmediateSteps = 64;

bool SongHasEnded() {
  return g_playphase == PHASE_PLAYING && !g_state.decoder.load(std::memory_order_acquire);
}

// Songs named on the command line with standard input not a terminal: no one can press a key,
// so the songs play at once and the program ends when they have played, with status 1 when
// nothing could be listed.
bool l_endwhenplayed = false;
bool l_runstarted = false;
int l_exitstatus = 0;

bool NothingPending() {
  return !g_poststartplay && !g_postchangelist && !g_postplaylist && !g_state.playing && !g_state.scanning &&
         g_playtimer <= 0;
}

void EndWhenPlayed() {
  if (!l_endwhenplayed || g_quit) return;
  // No one can stop a looping list: it plays once (in memory only, the file keeps its value).
  g_sets.looplist = 0;
  if (g_playtimer > 0 || g_state.playing) l_runstarted = true;
  if (!NothingPending()) return;
  if (!l_runstarted && g_songsnum > 0 && IsDropPlaylist()) {
    // Also with autoplay off or file output on: the songs were named to be played.
    l_runstarted = true;
    StartPlay();
    if (g_playtimer > 0) return;
  }
  if (!l_runstarted) l_exitstatus = 1;
  RequestQuit();
}

// A live recording has nothing for the ticks to do between its seconds (keys, signals and the
// end of the play thread end the wait at once): it waits a second, not a fifth.
int TickWaitMs() {
  constexpr int kRecordingTickMs = 1000;
  const bool recording = g_playphase == PHASE_PLAYING && !g_state.paused &&
                         g_state.format.load(std::memory_order_relaxed) == OV_LIVEINPUTFORMAT;
  return recording ? std::max(g_playtimer, kRecordingTickMs) : g_playtimer;
}

// Waits ms, answering keys and signals as they come rather than once per wait; ends early when
// the song has ended.
void WaitAnswering(int ms) {
  const uint32_t start = ovmsclock();
  for (;;) {
    const int left = ms - static_cast<int>(ovmsclock() - start);
    if (left <= 0 || !ovWaitForInput(left, !g_nokeyboard)) return;
    HandleSignals();
    ReadAndDispatchKeys();
    MprisProcess();
    MprisTick();
    StatusLineUpdate();
    if (g_playtimer > 0 && SongHasEnded()) return;
  }
}
// The play thread did not end after a quit (a library call that never returns): the program ends
// without it. What the main thread owns is put away; nothing that thread may still use is released.
void QuitWithoutPlayThread() {
  ovLogf(L"QuitApp the play thread did not end within %d seconds, quitting without it '%ls'",
         (g_quitwaitms + 999) / 1000, W(g_state.path).c_str());
  SavePlayedMarks();
  InstanceClearThis();
  ovttyrestore();
  fflush(stdout);
  _exit(1);
}
}  // namespace

int OnInit_() {
  if (g_initdone) return 1;
  g_initdone = 1;
  UseKeyNamesInMessages();
  ovPutLine(L"Initializing...");
  // With too few descriptors the sound libraries hang or abort inside the device scan.
  if (long limit = 0; ovEnsureDescriptors(OV_DESCRIPTORSNEEDED, &limit) != 0)
    return InitFail(ovFormat(L"OnInit_ only %ld files may be open (ulimit -n), %d more are needed, cannot continue",
                             limit, OV_DESCRIPTORSNEEDED),
                    false);
  g_scanpollhook = PollKeysDuringScan;

  const char* cs = getenv("OVCHARSET");
  if (cs && *cs) {
    ovCopyText(g_charset, sizeof g_charset, cs);
  } else {
    setlocale(LC_CTYPE, "");  // the system character set is the environment's
    ovCopyText(g_charset, sizeof g_charset, ovgetcharset().c_str());
  }
  SetLocale();
  g_order[0] = -1;
  srand(ovmsclock());

  if (ovgetorvanedir(g_homedir) != 0) return InitFail(L"OnInit_ ovgetorvanedir failed, cannot continue", false);
  // Refuse before creating anything when the longest path of an instance would not fit.
  if (strlen(g_homedir) + strlen("/ovsettings32/ovplaylisttmpf.ovf") >= sizeof g_homedir)
    return InitFail(ovFormat(L"OnInit_ home folder path too long%ls%ls'%ls'%ls%lscannot continue", L"\n", L"\n",
                             W(g_homedir).c_str(), L"\n", L"\n"),
                    false);
  // The user's own: settings, records, playlists, the log and converted songs are no one else's
  // to read or change.
  if (!ovDirExists(g_homedir) && ovCreateDir(g_homedir, 0700) != 0)
    return InitFail(ovFormat(L"OnInit_ failed to create Orvane dir%ls%ls'%ls'%ls%lscannot continue", L"\n", L"\n",
                             W(g_homedir).c_str(), L"\n", L"\n"),
                    false);
  if (ovJoinPath(g_logpath, g_homedir, "ovLog.txt") != 0)
    return InitFail(L"OnInit_ ovgetorvanedir failed, cannot continue", false);
  FindReadme();

  char settings1[260], records[260];
  if (ovJoinPath(settings1, g_homedir, "ovsettings") || ovJoinPath(records, g_homedir, "ovrecords"))
    return InitFail(L"OnInit_ ovgetorvanedir failed, cannot continue", false);
  if (!CreateDirOrFail(settings1, L"Settings", false)) return 0;
  ovCopyText(g_recordsdir, sizeof g_recordsdir, records);
  if (!CreateDirOrFail(g_recordsdir, L"Records", false)) return 0;

  if (pid_t holder = ovNamedLockHolder(&g_initlock))
    ovPutLine(ovFormat(L"Waiting for orvane pid %d to finish starting", static_cast<int>(holder)));
  if (ovNamedSemaphoreLock(&g_initlock) != 0) {
    ovMessageBox(L"OnInit_ ovNamedSemaphoreLock failed");
    return 0;
  }
  int n = InstanceInit();
  if (n < 0) {
    ovLog(L"Multiple instances not allowed, cannot continue");
    ovNamedSemaphoreUnlock(&g_initlock);
    return 0;
  }
  if (n == 0) return InitFail(L"OnInit_ InstanceInit failed, cannot continue", true);
  g_instance = n;
  ovMakeHomeDirPrivate(g_homedir);
  if (n == 1) swprintf(g_progname, 32, L"orvane");
  else swprintf(g_progname, 32, L"orvane%d", n);
  if (!BuildInstancePaths()) return InitFail(L"OnInit_ ovgetorvanedir failed, cannot continue", true);

  if (!CreateDirOrFail(g_playlistsdir, L"Playlists", true)) return 0;
  if (!CreateDirOrFail(g_settingsdir, L"Settings", true)) return 0;
  if (!CreateDirOrFail(g_fileoutdir, L"FileOut", true)) return 0;
  RemoveStaleTemporaries();
  CreateAudioInFiles();

  SetFactoryKeyBindings();
  if (LoadKeyBindings() == 2) LoadKeyBindings();
  if (CdaInitCDRom() == 0) MakeCdPlaylist();

  if (ovAllocBuffers() != 0) return InitFail(L"OnInit_ ovAllocBuffers failed, cannot continue", true);
  ovScanAudioDevices();

  // The drop list's settings load inside the lock, since they decide whether a second instance may
  // start; the argument scan, which may take long, runs outside it.
  if (g_argc > 1) {
    if (!g_mainwindowmade) {
      ovCopyText(g_settingspath, sizeof g_settingspath, g_dropsetspath);
      ovCopyText(g_playlistpath, sizeof g_playlistpath, g_droplistpath);
      LoadSettings();
      DoWindow(2, 1);
    }
    if (ovNamedSemaphoreUnlock(&g_initlock) != 0) {
      ovMessageBox(L"OnInit_ ovNamedSemaphoreUnlock failed");
      return 0;
    }
    PlayArguments();
  } else {
    bool opened = OpenRecentPlaylist() == 0;
    if (!opened) LoadDefaultSettings(g_sets);
    if (!g_mainwindowmade) ShowStartupDisplay();
    if (opened && g_sets.autoplay && g_sets.fileoutformat == 0 && g_songsnum > 0) {
      if (g_sets.endquit) ClearPlayedMarks();
      PostStartPlay(100);
    } else {
      SetStatus(L"Stopped");
    }
    if (ovNamedSemaphoreUnlock(&g_initlock) != 0) {
      ovMessageBox(L"OnInit_ ovNamedSemaphoreUnlock failed");
      return 0;
    }
  }

  MprisStart(g_instance);
  ovSetExtraWaitFd(MprisFd());

  ovPutLine(L"Ready");
  return 1;
}

int RunMainLoop() {
  ovInstallSignalHandlers();
  StatusLineInit();
  atexit([] { StatusLineHide(true); });
  g_playthreadendhook = ovWakeWait;
  l_endwhenplayed = g_argc > 1 && !isatty(0);
  g_playthreadstuckhook = QuitWithoutPlayThread;
  if (g_argc > 1) DispatchDeferred();
  else if (g_poststartplay) {
    g_poststartplay = 0;
    ArmResume();
    StartPlay();
  }
  for (;;) {
    while (g_playtimer > 0) {
      HandleSignals();
      ReadAndDispatchKeys();
      MprisProcess();
      MprisTick();
      if (l_tickdue && l_immediatesteps < kMaxImmediateSteps) {
        l_immediatesteps++;
      } else {
        l_immediatesteps = 0;
        WaitAnswering(TickWaitMs());
      }
      l_tickdue = false;
      if (g_poststartplay) {
        g_poststartplay = 0;
        StartPlay();
      }
      g_playtimer = OnPlayTimer();
      ForgetLoopOfEndedSong();
      SeekTick();
      ResumeTick();
      MprisTick();
      StatusLineUpdate();
      // A phase that has done its work goes on at once; a playing song waits for its tick.
      l_tickdue = g_playtimer > 0 && !g_state.paused && g_playphase != PHASE_PLAYING;
    }
    HandleSignals();
    if (g_quit) return l_exitstatus;
    ReadAndDispatchKeys();
    if (g_quit) return l_exitstatus;
    DispatchDeferred();
    MprisProcess();
    MprisTick();
    HandleSignals();
    ForgetLoopOfEndedSong();
    StatusLineUpdate();
    EndWhenPlayed();
    if (g_quit) return l_exitstatus;
    if (g_playtimer > 0) continue;
    // Idle: a key or a signal ends the wait, so it is answered when it arrives.
    ovWaitForInput(1000, !g_nokeyboard);
  }
}

// The delays of the windowed front end's timers give nothing in the terminal: the first tick and
// the posted actions run at once, on the main loop's next pass.
void SetPlayTimer(int ms) {
  g_playtimer = ms;
  l_tickdue = true;
}
static void MainPostStartPlay(int) { g_poststartplay = 1; }
static void MainPostChangePlaylist(int) { g_postchangelist = 1; }
static void MainPostPlayPlaylist(int) { g_postplaylist = 1; }

static void MainStartPlay() {
  if (g_state.playing) return;
  g_state.format = FORMAT_NONE;
  g_order[0] = -1;
  if (IsAudioInPlaylist()) {
    g_state.format = 15;
  } else if (IsCdPlaylist()) {
    g_state.format = 20;
    if (CdaInitCDRom() != 0) {
      ovMessageBox(L"Insert an Audio CD or open another playlist");
      return;
    }
  }
  SetPlayTimer(100);
}

static void MainRequestQuit() {
  SetStopBits(STOP_QUITTING);
  if (g_state.playing || g_state.scanning) {
    g_quitafterstop = 1;
    CmdStop();
  } else {
    QuitApp();
  }
}

static void MainQuitApp() {
  StatusLineHide(true);
  MprisStop();
  WaitPlayThread();
  // What the keys changed is kept; a run without a keyboard played its list once only here.
  if (l_endwhenplayed) g_sets.looplist = g_setssaved.looplist;
  SaveSettingsIfChanged();
  ovEndHeldOutput();
  // The stream stays open from song to song; terminating would drop the last song's tail that
  // the device still holds. Closing it first lets that play out, unless playback was stopped.
  ovClosePAStreamOut(1, 1);
  ovPaTerminate(true);
  ReleaseEffects();
  ReleaseSbsms();
  FreeSongMem();
  CloseAllWindows();
  ovFreeBuffers();
  InstanceClearThis();
  InstanceFreeReadBuffer();
  SavePlayedMarks();
  FreePlayedMarks();
  FreePlaylistText();
  g_quit = 1;
}

// The play engine, the playlist code and the commands lie below the main loop and ask through these.
[[maybe_unused]] static const bool l_mainloophooksfilled =
    (g_mainloophooks = {MainPostStartPlay, MainPostChangePlaylist, MainPostPlayPlaylist, MainStartPlay, MainRequestQuit,
                        MainQuitApp},
     true);
