/*
 * Carries out the key commands: a handler shows a status line and changes a setting, calls another
 * module or steers playback. Next, Previous and the play index work through shared globals: the
 * target (g_pendingpos, g_forcedsong or the direct-mode flags) is chosen first, then a running
 * song is skipped or a start is posted. Seeks reach the engine one at a time, and a later one
 * waits until SeekTick hands it over from the main loop. Loop points and waiting seeks are tied to
 * a song by its path, so they do not carry over to another one.
 */
#include "ui/commands.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "player/mainrequests.h"
#include "base/messagebox.h"
#include "ui/terminal.h"
#include "audio/streams.h"
#include "decoders/cd/cdaudio.h"
#include "decoders/formats.h"
#include "effects/equalizer.h"
#include "effects/pitchtempo.h"
#include "engine/batch.h"
#include "player/outputchain.h"
#include "engine/playerstate.h"
#include "player/playthread.h"
#include "persist/records.h"
#include "persist/settings.h"
#include "persist/windowsizes.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "persist/currentlist.h"
#include "playlist/playlistfile.h"
#include "ui/keybindings.h"
#include "ui/keydispatch.h"
#include "ui/resume.h"
#include "ui/statusline.h"
#include "ui/textviews.h"

namespace {
// A nested call of a list view command returns at once.
bool l_listviewbusy;


// A relaxed load is enough for a plain yes or no. Code that goes on to rely on the decoder loads
// that pointer with acquire as well.
bool RunActive() { return g_state.playing.load(std::memory_order_relaxed) != 0; }

// Sequential direct mode: songs are read from their files one after another, in playlist order.
bool SequentialDirect() { return g_sets.buffermode == 2 && g_sets.repeatplayed && !g_sets.random; }

// The terminal has no position control, so the marker a resume would seek to never moves and a
// resume never seeks.
void PauseOperation(bool on) {
  // A pause needs a running song and is taken once, so the streams are not stopped twice. Lifting
  // it does not ask whether a song runs, so a pause left over from an ended run can still be
  // cleared.
  if (on) {
    if (!RunActive() || g_state.paused) return;
    g_state.paused = 1;
    ovStopPAStreams();
  } else {
    if (!g_state.paused) return;
    g_state.paused = 0;
    ovStartPAStreams();
  }
}

// A paused song abandoned by Next, Prev or PlayIndex resumes the streams first.
void LeavePause() {
  if (!g_state.paused) return;
  g_state.userstop = 1;
  PauseOperation(false);
}

// The 1-based position of the next song in the batch, or a new batch.
void SetNextBatchPosition() {
  // g_pos counts from 0 and g_pendingpos from 1, hence the 2: at g_pos 3, the fourth song, the
  // next is position 5. In a batch of 4 that is past the end, so LoopLoaded goes back to position
  // 1 of the same batch, and otherwise 0 with g_reusebatch off asks for a new one. An empty batch
  // takes the new-batch way even with LoopLoaded on.
  g_pendingpos = g_pos + 2;
  if (g_pendingpos > g_batchcount) {
    if (g_batchcount > 0 && g_sets.looploaded) {
      g_pendingpos = 1;
      g_reusebatch = 1;
    } else {
      g_pendingpos = 0;
      g_reusebatch = 0;
    }
  } else {
    g_reusebatch = 1;
  }
}

void SkipCurrentSong() {
  g_skipbyuser = 1;
  g_skip = 1;
}

// Next without its key line.
void NextOperation();

// Shows the state about to be taken, then takes it.
void ToggleSetting(int32_t& field, const wchar_t* ontext, const wchar_t* offtext) {
  // Any nonzero value counts as on, and what is stored is exactly 0 or 1.
  const bool on = !field;
  ShowKeyStatus(on ? ontext : offtext);
  StoreSetting(field, static_cast<int32_t>(on));
}

// The bits asked for here are 1 for the effects as a whole, 2 for pitch, 4 for tempo and 8 for
// speed.
bool EffectBitOn(uint32_t bit) { return (g_sets.effectflags & bit) != 0; }

void ListView(const wchar_t* text, uint32_t bit) {
  ShowKeyStatus(text);
  if (l_listviewbusy) return;
  l_listviewbusy = true;
  // The drives are looked at afresh only for the player info view, and only while nothing plays,
  // so a running CD track keeps its drive table.
  if (bit == LIST_PLAYERINFO && !RunActive()) CdaInitCDRom();
  // The views exclude one another: all view bits are cleared before the new one is set, and the
  // other bits of listboxmode stay as they are.
  g_sets.listboxmode = (g_sets.listboxmode & ~static_cast<uint32_t>(LIST_VIEWBITS)) | bit;
  UpdateListWindowList(0);
  l_listviewbusy = false;
}

// Linked channels follow the right one: left 300 and right 980 with a step of 50 give 1030, cut to
// 1000 for both. Unlinked ones may run past the ends: 980 and 400 become 1030 and 450, and a step
// down brings back 980 and 400.
void VolumeStep(int step) {
  int32_t left = g_sets.volumeleft, right = g_sets.volumeright;
  const bool unlinked = g_sets.volumeunlinked != 0;
  // Unlinked channels stop only when both have reached the end, so one may go on while the other
  // is already past it. Without this stop the stored values would drift ever further out.
  if (unlinked && ((step < 0 && left <= 0 && right <= 0) || (step > 0 && left >= 1000 && right >= 1000))) return;
  right += step;
  if (!unlinked) {
    left = right = std::clamp<int32_t>(right, 0, 1000);
  } else {
    // Unlinked channels keep their distance, so each is stored as it is.
    left += step;
  }
  ApplyVolume(left, right);
}
}  // namespace

void ApplyVolume(int32_t left, int32_t right) {
  StoreSetting(g_sets.volumeleft, left);
  StoreSetting(g_sets.volumeright, right);
  const int32_t cleft = std::clamp<int32_t>(left, 0, 1000), cright = std::clamp<int32_t>(right, 0, 1000);
  g_volleft = ovVolumeToGain(cleft);
  g_volright = ovVolumeToGain(cright);
  // The line shows the left channel only, after clamping and with the fraction dropped: 455 reads
  // as 45%, a stored 1030 as 100%.
  PrintLine(ovFormat(L"Volume %d%%", cleft * 100 / 1000));
}

void CmdSetVolume(int32_t volume) { ApplyVolume(volume, volume); }

// Transport.

void CmdQuit() {
  ShowKeyStatus(L"Quit");
  RequestQuit();
}

// Starts the current playlist, unless nothing runs and there is nothing to start. That is the case
// when the named list file does not exist, or when no list is named and the last make already told
// the user why. The CD and audio-in playlists skip this check.
void CmdPlay() {
  ShowKeyStatus(L"Play");
  // Arguments that listed nothing leave no list file: say so, not which file is missing.
  if (!RunActive() && !IsCdPlaylist() && !IsAudioInPlaylist() &&
      (g_playlistpath[0] ? !ovFileExists(g_playlistpath) : ovPlaylistMakeToldWhy())) {
    PrintLine(ovFormat(L"Nothing to play: open a playlist with %ls or play a file with %ls", KeyHint(L"OpenList").c_str(),
                       KeyHint(L"PlayFile").c_str()));
    return;
  }
  ArmResume();
  StartPlay();
}

void CmdStop() {
  ShowKeyStatus(L"Stop");
  // The stop point is taken while the playback it describes is still there, so this has to come
  // before StopOperation.
  RememberStopPoint();
  StopOperation();
}

void CmdPause() {
  // The line is shown afterwards because the pause may be refused: with nothing playing,
  // g_state.paused stays 0 and the user reads "Pause off".
  PauseOperation(!g_state.paused);
  ShowKeyStatus(g_state.paused ? L"Pause on" : L"Pause off");
}

void CmdNext() {
  ShowKeyStatus(L"Next");
  NextOperation();
}

namespace {
// Shared by CmdNext and by a forward seek past the end, which shows its own line. When nothing
// runs, the next song is chosen and a start is posted; when a song runs, the target is set and the
// song is skipped.
void NextOperation() {
  LeavePause();
  if (!RunActive()) {
    if (SequentialDirect()) {
      // g_forcedsong is one more than the song's number in the list, while g_currentsong counts
      // from 0. With 10 songs, g_currentsong 4 (song 5) gives 7, which is song 6; g_currentsong 9
      // gives 12, above 11, and wraps to 2, which is song 1.
      g_forcedsong = g_currentsong + 3;
      if (g_forcedsong > g_songsnum + 1) g_forcedsong = 2;
      PostStartPlay(100);
      return;
    }
    if (g_songsnum > 0) {
      SetNextBatchPosition();
      PostStartPlay(100);
      return;
    }
  }
  if (SequentialDirect()) {
    // Only one direction may be pending, so setting one flag clears the other: a Next pressed soon
    // after a Previous replaces it.
    g_nextdirect = 1;
    g_prevdirect = 0;
    g_pendingpos = 0;
  } else {
    SetNextBatchPosition();
  }
  SkipCurrentSong();
}
}  // namespace

void CmdPrev() {
  ShowKeyStatus(L"Previous");
  LeavePause();
  if (!RunActive()) {
    if (SequentialDirect()) {
      // The same counting as in NextOperation: with 10 songs, g_currentsong 4 (song 5) gives 5,
      // which is song 4, and g_currentsong 0 wraps to 11, the last song.
      g_forcedsong = g_currentsong > 0 ? g_currentsong + 1 : g_songsnum + 1;
      PostStartPlay(100);
      return;
    }
    if (g_songsnum > 0) {
      g_reusebatch = 1;
      PostStartPlay(100);
    }
  }
  if (SequentialDirect()) {
    g_prevdirect = 1;
    g_nextdirect = 0;
    g_pendingpos = 0;
  } else {
    // g_pos counts from 0, so its value is already the 1-based position of the song before: g_pos
    // 3, the fourth song, gives position 3. At the first song it stays at 1 and that song starts
    // again.
    g_pendingpos = g_pos > 0 ? g_pos : 1;
  }
  SkipCurrentSong();
}

void CmdPlayCd() {
  ShowKeyStatus(L"PlayCD");
  // The disc is checked before anything is stopped, so without one the current song plays on.
  if (CdaInitCDRom() != 0) {
    ovMessageBox(L"Insert an Audio CD");
    return;
  }
  ovCopyText(g_pendingplaylist, sizeof g_pendingplaylist, g_cdlistpath);
  // The old run is stopped and its thread waited for before the CD list is posted, so the two runs
  // do not overlap.
  StopOperation();
  WaitPlayThread();
  PostPlayPlaylist(10);
}

void CmdEjectCd() {
  ShowKeyStatus(L"EjectCD");
  // A CD track from any playlist reads the drive table, which ejecting changes under it.
  if (RunActive() && (IsCdPlaylist() || g_state.format.load() == FORMAT_CDA)) {
    ovMessageBox(L"Eject CD : Stop first");
    return;
  }
  // Drives are numbered from 1. The loop is bound by the size of the table as well as by the
  // number of drives found, and drives without a disc are left alone.
  for (int d = 1; d <= OV_CDDRIVES; d++)
    if (d <= g_cdcount && g_cd[d].hasdisc) CdaEject(d);
}

// Settings.

void CmdRepeat() {
  // Repeat is changed directly in g_repeat, not through StoreSetting as the toggles below are.
  const bool on = !g_repeat;
  ShowKeyStatus(on ? L"Repeat on" : L"Repeat off");
  g_repeat = on;
}

void CmdRandom() { ToggleSetting(g_sets.random, L"Random on", L"Random off"); }
void CmdReptPlayed() { ToggleSetting(g_sets.repeatplayed, L"RepeatPlayed on", L"RepeatPlayed off"); }
void CmdLooopLoaded() { ToggleSetting(g_sets.looploaded, L"LoopLoaded on", L"LoopLoaded off"); }
void CmdLoopList() { ToggleSetting(g_sets.looplist, L"LoopList on", L"LoopList off"); }
void CmdSinglePlay() { ToggleSetting(g_sets.singleplay, L"SinglePlay on", L"SinglePlay off"); }
void CmdInputMonitor() { ToggleSetting(g_sets.inputmonitor, L"InputMonitor on", L"InputMonitor off"); }

void CmdTitleInfo() {
  // Goes round 0, 1, 2 and back to 0; any other stored value also ends at 0.
  const int32_t mode = g_sets.titlemode == 0 ? 1 : g_sets.titlemode == 1 ? 2 : 0;
  StoreSetting(g_sets.titlemode, mode);
  if (mode == 2) {
    char name[260] = "";
    // Mode 2 shows the list's name without its folder and extension: "party.ovf" becomes "party".
    if (FilenameFromPathname(g_playlistpath, name) == 0 && EndsWithExt(name, ".ovf")) name[strlen(name) - 4] = 0;
    swprintf(g_listname, 260, L"%ls", ovWiden(name).c_str());
  }
  ShowTitleLine(true);
}

// Lists.

void CmdListWindow() {
  const bool on = !g_sets.windows[WINDOW_LIST].open;
  ShowKeyStatus(on ? L"List window on" : L"List window off");
  DoWindow(WINDOW_LIST, on);
}

void CmdPlayerInfo() { ListView(L"List playerinfo", LIST_PLAYERINFO); }
void CmdPlaylist() { ListView(L"List playlist", LIST_PLAYLIST); }
void CmdSongsLoaded() { ListView(L"List songs loaded", LIST_SONGSLOADED); }
void CmdSongInfo() { ListView(L"List song info", LIST_SONGINFO); }
namespace {
// Asks the terminal on standard output for its height. When output goes to a file or pipe, or the
// terminal reports no rows, 24 is used, so paging has a usable page size.
int TerminalRows() {
  struct winsize ws {};
  return ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 ? ws.ws_row : 24;
}
}  // namespace

void CmdScrollUp() {
  ShowKeyStatus(L"List scroll up");
  PageLastView(-1, TerminalRows());
}
void CmdScrollDown() {
  ShowKeyStatus(L"List scroll down");
  PageLastView(1, TerminalRows());
}

void CmdZeroList() {
  ShowKeyStatus(L"ZeroList");
  // Saving after a failed reset would replace the stored marks with an empty file.
  if (ZeroRecords(g_played.get(), g_songsnum) != 0) return;
  g_playedcount = 0;
  SetStatus(L"Zeroed");
  // The player info view is redrawn only if it is on show, and after the count is reset, so that
  // it does not draw the old one.
  if (g_sets.windows[WINDOW_LIST].open && (g_sets.listboxmode & LIST_PLAYERINFO)) UpdateListWindowList(0);
  SaveRecords();
}

// Equalizer.

void CmdEqualizer() {
  // The bit is read before the toggle, so the text names the state about to be taken. Moved below
  // EqualizerToggle, the two texts would have to be swapped; the same holds for the other
  // equalizer and effect toggles.
  ShowKeyStatus((g_sets.eqflags & 1) ? L"Equalizer off" : L"Equalizer on");
  EqualizerToggle();
}

void CmdEq31Bands() {
  ShowKeyStatus((g_sets.eqflags & 4) ? L"Eq31Bands off" : L"Eq31Bands on");
  Eq31BandsToggle();
}

void CmdEqExtra() {
  ShowKeyStatus((g_sets.eqflags & 8) ? L"EqExtra off" : L"EqExtra on");
  EqExtraToggle();
}

void CmdEqReset() {
  ShowKeyStatus(L"Eq reset");
  EqReset();
}

void CmdEqInvert() {
  ShowKeyStatus(L"Eq invert");
  EqInvert();
}

void CmdEqPreset1() {
  ShowKeyStatus(L"Eq Preset 1");
  OnPopupEqPreset(0);
}
void CmdEqPreset2() {
  ShowKeyStatus(L"Eq Preset 2");
  OnPopupEqPreset(1);
}
void CmdEqPreset3() {
  ShowKeyStatus(L"Eq Preset 3");
  OnPopupEqPreset(2);
}
void CmdEqPreset4() {
  ShowKeyStatus(L"Eq Preset 4");
  OnPopupEqPreset(3);
}

// Effects.

void CmdEffects() {
  // Kept in a variable because EffectsToggle changes the bit, and the window is opened only when
  // effects go on. Turning them off leaves the window as it is.
  const bool on = !EffectBitOn(1);
  ShowKeyStatus(on ? L"Effects on" : L"Effects off");
  EffectsToggle();
  if (on) DoWindow(WINDOW_EFFECTS, 1);
}

void CmdEffectsWindow() {
  DoWindow(WINDOW_EFFECTS, !g_sets.windows[WINDOW_EFFECTS].open);
  // Read back after DoWindow, so the line tells the state the window really has.
  ShowKeyStatus(g_sets.windows[WINDOW_EFFECTS].open ? L"Effects window on" : L"Effects window off");
}

void CmdPitch() {
  ShowKeyStatus(EffectBitOn(2) ? L"Pitch effect off" : L"Pitch effect on");
  PitchToggle();
}
void CmdTempo() {
  ShowKeyStatus(EffectBitOn(4) ? L"Tempo effect off" : L"Tempo effect on");
  TempoToggle();
}
void CmdSpeed() {
  ShowKeyStatus(EffectBitOn(8) ? L"Speed effect off" : L"Speed effect on");
  SpeedToggle();
}

void CmdPitchDown() {
  ShowKeyStatus(L"Pitch semitone down");
  PitchDown();
}
void CmdPitchUp() {
  ShowKeyStatus(L"Pitch semitone up");
  PitchUp();
}
void CmdPitchDown2() {
  ShowKeyStatus(L"Pitch down");
  PitchDown2();
}
void CmdPitchUp2() {
  ShowKeyStatus(L"Pitch up");
  PitchUp2();
}
void CmdPitchReset() {
  ShowKeyStatus(L"Pitch effect reset");
  PitchReset();
}
void CmdTempoDown() {
  ShowKeyStatus(L"Tempo down");
  TempoDown();
}
void CmdTempoUp() {
  ShowKeyStatus(L"Tempo up");
  TempoUp();
}
void CmdTempoReset() {
  ShowKeyStatus(L"Tempo effect reset");
  TempoReset();
}
void CmdSpeedDown() {
  ShowKeyStatus(L"Speed down");
  SpeedDown();
}
void CmdSpeedUp() {
  ShowKeyStatus(L"Speed up");
  SpeedUp();
}
void CmdSpeedReset() {
  ShowKeyStatus(L"Speed effect reset");
  SpeedReset();
}

void CmdFileOutWindow() {
  // A file-out format without a slot has no window to switch; the line then reports the unchanged
  // state.
  if (FileOutSlotFor(g_sets.fileoutformat)) DoWindow(WINDOW_FILEOUT, !g_sets.windows[WINDOW_FILEOUT].open);
  ShowKeyStatus(g_sets.windows[WINDOW_FILEOUT].open ? L"FileOut window on" : L"FileOut window off");
}

// Views.

void CmdEditKeyBindings() {
  ShowKeyStatus(L"Key Bindings window on");
  DoEditKeyBindings();
}

void CmdViewCatalog() {
  ShowKeyStatus(L"Catalog window on");
  DoViewCatalog(0);
}

void CmdREADME() {
  ShowKeyStatus(L"README window on");
  DoWindow(WINDOW_README, 1);
}

void CmdAbout() {
  ShowKeyStatus(L"About window on");
  DoWindow(WINDOW_ABOUT, 1);
}

void CmdViewLog() {
  ShowKeyStatus(L"Log window on");
  DoWindow(WINDOW_LOG, 1);
}

void CmdClearLog() {
  ShowKeyStatus(L"Clear log");
  ovLog(g_logclear);
}

// Window sizes.

void CmdWindowAltSizes() {
  ShowKeyStatus(L"Alt window sizes");
  WindowAltSizes();
}

void CmdWindowSavedSizes() {
  ShowKeyStatus(L"Saved window sizes");
  WindowSavedSizes();
}

void CmdWindowDefaultSizes() {
  ShowKeyStatus(L"Default window sizes");
  WindowDefaultSizes();
}

void CmdWindowFactorySizes() {
  ShowKeyStatus(L"Factory window sizes");
  WindowFactorySizes();
}

// Play index and volume.

void OnKeyPlayIndex() {
  if (g_playindexbusy) return;
  g_playindexbusy = 1;
  ShowKeyStatus(L"Play index");
  DoWindow(WINDOW_PLAYINDEX, 1);
  StatusLineHide(true);  // before the question, which the line read keeps below it
  PrintLine(ovFormat(L"Enter the index of a song to play (1 to %d)", g_songsnum));
  wchar_t line[63] = {};
  size_t len = 0;
  ovReadLine(line, &len);
  unsigned n = 0;
  // An empty line, text that is no number, or a number outside the list changes nothing; with no
  // songs loaded every number is refused.
  if (len > 0 && ovParseUInt(line, &n) == 0 && n >= 1 && n <= static_cast<unsigned>(g_songsnum)) {
    LeavePause();
    // One more than the number typed, as elsewhere for g_forcedsong: 5 is stored as 6.
    g_forcedsong = static_cast<int>(n) + 1;
    if (RunActive()) {
      // The chosen song may lie outside the loaded batch, so the batch is forgotten before the
      // current song is skipped.
      g_batchcount = 0;
      g_pos = 0;
      SkipCurrentSong();
    } else {
      PostStartPlay(100);
    }
  }
  DoWindow(WINDOW_PLAYINDEX, 0);
}

void CmdVolumeDown() { VolumeStep(-50); }
void CmdVolumeUp() { VolumeStep(50); }

// Seek and loop points.

std::wstring DecimalText(uint64_t n) {
  // Twenty places hold the largest 64-bit value, 18446744073709551615. Digits are filled in from
  // the end, so 507 puts 7, 0 and 5 at places 19, 18 and 17, and the loop runs at least once so
  // that 0 gives "0".
  wchar_t digits[20];
  int at = 20;
  do {
    digits[--at] = static_cast<wchar_t>(L'0' + n % 10);
    n /= 10;
  } while (n > 0);
  return std::wstring(digits + at, digits + 20);
}

std::wstring TimeText(uint64_t ms) {
  const uint64_t s = ms / 1000;
  // Good for 0 to 99 only, which the remainders by 60 keep to. For 3723000 ms, s is 3723: 1 hour,
  // 62 % 60 = 2 minutes and 3 seconds, so "1:02:03". Parts of a second are dropped.
  auto two = [](uint64_t v) { return std::wstring{static_cast<wchar_t>(L'0' + v / 10), static_cast<wchar_t>(L'0' + v % 10)}; };
  if (s >= 3600) return DecimalText(s / 3600) + L':' + two(s / 60 % 60) + L':' + two(s % 60);
  return DecimalText(s / 60) + L':' + two(s % 60);
}

namespace {
char l_loopsong[260];  // the song the loop points were set in

// The engine takes one seek a tick: one asked for meanwhile waits here, and a key pressed before
// the last seek landed counts from where that one goes.
int64_t l_seekhanded = -1, l_seekwaiting = -1;
// The song both seek targets belong to. Once the playing path differs from it, they no longer
// count.
char l_seeksong[260];

void HandSeek(uint64_t to) {
  // The target is noted even if the engine refuses it, as a further key press counts from here. A
  // refused seek waits only if the format can seek at all; otherwise it would be offered again at
  // every tick.
  l_seekhanded = static_cast<int64_t>(to);
  ovCopyText(l_seeksong, sizeof l_seeksong, g_state.path);
  // The decoder has not yet taken the last target: this one is offered again at the next tick.
  if (!SeekTo(to) && FormatCanSeek(g_state.format)) l_seekwaiting = static_cast<int64_t>(to);
}

// A seek within the playing song through the play engine's seek request; past the end is the
// next song, before the start the start.
void SeekBy(int64_t deltams, const wchar_t* what) {
  if (!RunActive() || !g_state.decoder.load(std::memory_order_acquire)) {
    ShowKeyStatus(ovFormat(L"%ls : nothing plays", what));
    return;
  }
  const int64_t length = static_cast<int64_t>(g_state.lengthms.load());
  const bool busy = (g_seekbusy || l_seekwaiting >= 0) && strcmp(l_seeksong, g_state.path) == 0;
  // Key presses add up while a seek is under way. From 60000 ms, the first press hands over 65000;
  // a second while the engine is busy counts from there and leaves 70000 waiting; a third counts
  // from the waiting one and replaces it with 75000.
  const int64_t from = !busy ? static_cast<int64_t>(g_state.posms.load()) : l_seekwaiting >= 0 ? l_seekwaiting : l_seekhanded;
  const int64_t target = from + deltams;
  if (deltams > 0 && target >= length) {
    ShowKeyStatus(ovFormat(L"%ls : next song", what));
    NextOperation();
    return;
  }
  // A step back from 3000 ms by 5000 would be negative, so it lands at 0.
  const uint64_t to = static_cast<uint64_t>(std::max<int64_t>(target, 0));
  ShowKeyStatus(ovFormat(L"%ls %ls", what, TimeText(to).c_str()));
  if (busy) l_seekwaiting = static_cast<int64_t>(to);
  else HandSeek(to);
}

void SetLoopPoint(bool start) {
  const wchar_t* what = start ? L"Loop start" : L"Loop end";
  if (!RunActive() || !g_state.decoder.load(std::memory_order_acquire)) {
    ShowKeyStatus(ovFormat(L"%ls : nothing plays", what));
    return;
  }
  // Read once, because the position moves on while this runs: the check, the text and the stored
  // point must agree.
  const uint64_t pos = g_state.posms;
  if (strcmp(l_loopsong, g_state.path) != 0) {
    // New song: the other point of an old one does not hold here.
    g_loopstarton = 0;
    g_loopendon = 0;
    ovCopyText(l_loopsong, sizeof l_loopsong, g_state.path);
  }
  // The start has to lie strictly before the end. With the end at 90000 ms, a start at 90000 or
  // later is refused and the old points stay, so no empty or reversed loop is set.
  if ((start && g_loopendon && pos >= g_loopend) || (!start && g_loopstarton && pos <= g_loopstart)) {
    ShowKeyStatus(ovFormat(L"%ls %ls : not %ls the loop %ls", what, TimeText(pos).c_str(), start ? L"before" : L"after",
                           start ? L"end" : L"start"));
    return;
  }
  ShowKeyStatus(ovFormat(L"%ls %ls", what, TimeText(pos).c_str()));
  if (start) {
    // The position is stored before its flag, so the point is not switched on while it still holds
    // an old position.
    g_loopstart = pos;
    g_loopstarton = 1;
  } else {
    g_loopend = pos;
    g_loopendon = 1;
  }
}
}  // namespace

void CmdSeekForward() { SeekBy(5000, L"Seek forward"); }
void CmdSeekBack() { SeekBy(-5000, L"Seek back"); }
void CmdSeekForwardMinute() { SeekBy(60000, L"Seek forward a minute"); }
void CmdSeekBackMinute() { SeekBy(-60000, L"Seek back a minute"); }
void CmdLoopStart() { SetLoopPoint(true); }
void CmdLoopEnd() { SetLoopPoint(false); }

void CmdLoopClear() {
  ShowKeyStatus(L"Loop cleared");
  g_loopstarton = 0;
  g_loopendon = 0;
  // With the name empty, ForgetLoopOfEndedSong has nothing to do and the next point set begins a
  // new pair.
  l_loopsong[0] = 0;
}

void SeekTick() {
  if (l_seekwaiting < 0 || g_seekbusy) return;
  const uint64_t to = static_cast<uint64_t>(l_seekwaiting);
  // Cleared before the hand-over, because HandSeek sets it again when the engine refuses; clearing
  // it afterwards would lose that retry. A seek whose song has ended or changed is dropped here.
  l_seekwaiting = -1;
  if (RunActive() && g_state.decoder.load(std::memory_order_acquire) && strcmp(l_seeksong, g_state.path) == 0)
    HandSeek(to);
}

void ForgetLoopOfEndedSong() {
  if (!l_loopsong[0]) return;
  // Between two songs the path is still the old one's; a song played again keeps its loop.
  if (RunActive() && strcmp(l_loopsong, g_state.path) == 0) return;
  g_loopstarton = 0;
  g_loopendon = 0;
  l_loopsong[0] = 0;
}
