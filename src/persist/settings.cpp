/*
 * Loads, repairs and saves the settings record, which is stored as the raw bytes of Settings and
 * recognised by the version text in the file's last 16 bytes. LoadSettings takes the file named by
 * g_settingspath, converts an older layout, or falls back to the default file and then to factory
 * values; ValidateSettings then brings g_sets into range. g_sets is the live record and
 * g_setssaved the copy that SaveSettings writes, so a change must be copied across before saving,
 * as SaveSettingsIfChanged does.
 */
#include "persist/settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "base/registry.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "persist/currentlist.h"

Settings g_sets;
// SaveSettingsIfChanged compares this copy with g_sets byte by byte to decide whether a write is
// needed.
Settings g_setssaved;
// The log and the instance registry lie below the settings and read these fields through pointers.
[[maybe_unused]] static const bool l_switchesset =
    (g_logswitches = {&g_sets.logflags, &g_sets.logmaxtotal, &g_sets.logburstcount, &g_sets.logburstseconds},
     g_multipleinstances = &g_sets.multipleinstances, true);
char g_settingspath[260];
// Lets LoadSettings see that the CD or drop list's settings are already in g_sets, and keep them
// without reading the file again.
char g_lastsettingsread[260];
void (*g_selectfirstdeviceshook)();

// The record goes to disk as raw bytes, so a field with stricter alignment could change the
// padding and with it the file layout.
static_assert(alignof(Settings) == 4);

namespace {

// Closes the file on every way out of a function. unique_ptr does not call it for a null pointer,
// so a failed open needs no special case.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::wstring Wide(const char* narrow) { return ovWiden(std::string(narrow)); }

// An empty path matches nothing, not even another empty path.
bool SameFile(const char* a, const char* b) { return a[0] && b[0] && ovSamePath(a, b); }

void RememberLastRead() { snprintf(g_lastsettingsread, sizeof g_lastsettingsread, "%s", g_settingspath); }

// A record made here carries a clean trailer: the version text, the rest zero.
void SetCleanVersion(Settings& record) {
  memset(record.version, 0, sizeof record.version);
  memcpy(record.version, OV_SETTINGSVERSION, sizeof OV_SETTINGSVERSION);
}

// Works in 64 bits because the coordinates come from a file: subtracting an extreme int32 value
// from the screen width would overflow in 32 bits.
int64_t Distance(int64_t a, int64_t b) { return std::llabs(a - b); }

// Maps -16..16 dB to 0..64 in half-dB steps, with 32 as 0 dB. 4.5 dB gives (4.5 + 16) * 2 = 41;
// values outside the range are clamped.
int32_t DbToBand(double db) {
  if (db <= -16) return 0;
  if (db >= 16) return 64;
  return static_cast<int32_t>(std::floor((db + 16) * 2));
}

constexpr double kRockDb[OV_EQBANDS] = {8,    8,    8,  7,    7,    6,  4.5, 2.5, 0.5, -1.5, -3.5,
                                        -4.5, -6.5, -8.5, -10, -9.5, -8, -7, -4,  -2.5, 1,    2.5,
                                        4,    6,    6,  6,    5.5,  5.5, 5.5, 5.5, 5.5};

// Keeps windows 2 to 5 of one window-size set on the screen.
void FitMainWindows(Settings& record, int set, int scrw, int scrh) {
  WindowRecord* win = record.windows;
  bool off = false;
  for (int id = 2; id <= 5; ++id)
    if (win[id].x[set] > scrw - 20 || win[id].y[set] > scrw - 20) off = true;
  auto place = [&](int id, int32_t x, int32_t y) {
    win[id].x[set] = x;
    win[id].y[set] = y;
  };
  // One window out of place moves all four, so that they form a cascade and do not cover each
  // other exactly.
  if (off) {
    place(2, 20, 20);
    place(4, 40, 40);
    place(5, 50, 50);
    place(3, 60, 60);
  }
  // A window must be narrower than the distance from its left edge to the screen width. At width
  // 1920 and x 341 that is 1579, so a width of 1600 becomes 480 for windows 2 and 3, or 960 for 4
  // and 5.
  for (int id = 2; id <= 5; ++id)
    if (win[id].w[set] >= Distance(scrw, win[id].x[set])) win[id].w[set] = id <= 3 ? scrw / 4 : scrw / 2;
  // Window 2 is settled first because the others take over its height when theirs does not fit.
  if (win[2].h[set] >= Distance(scrh, win[2].y[set])) win[2].h[set] = scrh / 4;
  for (int id : {4, 5, 3})
    if (win[id].h[set] >= Distance(scrh, win[id].y[set])) win[id].h[set] = win[2].h[set];
  bool stilloff = false;
  for (int id : {4, 3})
    if (win[id].x[set] > scrw - 20 || win[id].y[set] > scrw - 20) stilloff = true;
  if (stilloff) {
    place(2, 0, 0);
    place(4, 20, 20);
    // Placed relative to windows 2 and 4, which must therefore be set first: window 5 lands at 30,
    // 30 and window 3 at 40, 40.
    place(5, win[2].x[set] + 30, win[2].y[set] + 30);
    place(3, win[4].x[set] + 20, win[4].y[set] + 20);
  }
}

// Windows 7 to 13 are checked in the current size set alone, windows 2 to 5 in both.
// record.windowsizeset is used as an index here, so the caller must have brought it to 0 or 1.
void ValidateWindows(Settings& record, int scrw, int scrh) {
  WindowRecord* win = record.windows;
  const int cur = record.windowsizeset;
  for (int id = 7; id <= 13; ++id) {
    WindowRecord& r = win[id];
    const int32_t factoryx = g_factorywindows[id].x;
    if (r.x[cur] < 20) r.x[cur] = factoryx;
    if (r.y[cur] < 20) r.y[cur] = 62;
    if (id >= 8 && id <= 11) {
      if (r.x[cur] > scrw - 20) r.x[cur] = factoryx;
      if (r.y[cur] > scrw - 20) r.y[cur] = 62;
      if (r.w[cur] >= Distance(scrw, r.x[cur])) r.w[cur] = 530;
      if (r.h[cur] >= Distance(scrh, r.y[cur])) r.h[cur] = 670;
    }
    if (id == 9 || id == 10) {
      if (r.w[cur] < 20) r.w[cur] = 530;
      if (r.h[cur] < 20) r.h[cur] = 670;
    }
  }
  for (int s = 0; s <= 1; ++s) {
    WindowRecord& w2 = win[2];
    // Positions are repaired before sizes, since the size limits are measured from the repaired
    // position.
    if (w2.x[s] < 20 || w2.x[s] > scrw) w2.x[s] = 20;
    if (w2.y[s] < 20 || w2.y[s] > scrh) w2.y[s] = 62;
    if (w2.w[s] < 20 || w2.w[s] >= Distance(scrw, w2.x[s])) w2.w[s] = 312;
    if (w2.h[s] < 20 || w2.h[s] >= Distance(scrh, w2.y[s]))
      w2.h[s] = s == 0 ? g_factorywindows[2].h : OV_WINDOW2HEIGHTSET1;
    WindowRecord& w3 = win[3];
    if (w3.x[s] < 20) w3.x[s] = 341;
    if (w3.y[s] < 20) w3.y[s] = 62;
    if (w3.w[s] < 0 || w3.w[s] >= Distance(scrw, w3.x[s])) w3.w[s] = 422;
    if (w3.h[s] < 0 || w3.h[s] >= Distance(scrh, w3.y[s])) w3.h[s] = 466;
    if (win[4].x[s] < 20) win[4].x[s] = 20;
    if (win[4].y[s] < 20) win[4].y[s] = 559;
    for (int id = 4; id <= 5; ++id) {
      WindowRecord& r = win[id];
      if (r.w[s] < 0 || r.w[s] >= Distance(scrw, r.x[s])) r.w[s] = 743;
      if (r.h[s] < 0 || r.h[s] >= Distance(scrh, r.y[s])) r.h[s] = 281;
    }
    // The list columns may not be narrower than window 3 less 20: a width of 422 gives a minimum
    // of 402. Set 0 uses entries 0 to 3 of listwidths, set 1 entries 4 to 7.
    const int64_t minwidth = static_cast<int64_t>(w3.w[s]) - 20;
    for (int i = 0; i < 4; ++i) {
      int32_t& lw = record.listwidths[s * 4 + i];
      if (lw < minwidth) lw = static_cast<int32_t>(minwidth);
    }
  }
}

void ValidatePresets(EqPreset* presets, bool cutnames) {
  for (int p = 0; p < OV_EQPRESETS; ++p) {
    EqPreset& e = presets[p];
    // The unsigned cast catches negative values in the same test, as -1 becomes 4294967295. A bad
    // band goes to 32, which is 0 dB.
    for (int32_t& band : e.bands)
      if (static_cast<uint32_t>(band) > 64) band = 32;
    if (e.preamp < -16 || e.preamp > 16) e.preamp = 0;
    if (cutnames) e.name[sizeof e.name - 1] = 0;
  }
}

// Takes an output format number and finds its slot through FileOutSlotFor; a number without a slot
// changes nothing.
void ResetOneSlot(Settings& record, int n) {
  const FileOutSlotInfo* info = FileOutSlotFor(n);
  if (!info) return;
  FormatSlot& slot = record.formats[info->slot];
  slot.code = info->code;
  slot.bitrateindex = 8;
  slot.option2 = 5;
  slot.mono = 0;
  slot.option4 = 7;
  // Cleared to the end before the path is written, because records are compared with memcmp and
  // old bytes behind the terminator would count as a change.
  memset(slot.folder, 0, sizeof slot.folder);
  snprintf(slot.folder, sizeof slot.folder, "%s", g_fileoutdir);
}

// The version of the file from its 16-byte trailer. A trailer that cannot be read counts as an
// unknown version.
bool SeekTrailer(FILE* file, const wchar_t* seekmsg) {
  // Fails on a file shorter than 16 bytes, as the position would lie before its start.
  if (fseek(file, -16, SEEK_END) == 0) return true;
  ovLogf(seekmsg, errno);
  return false;
}
bool ReadTrailer(FILE* file, int* version, const wchar_t* readmsg) {
  char trailer[16] = {};
  if (fread(trailer, 1, sizeof trailer, file) != sizeof trailer) {
    ovLogf(readmsg, errno);
    *version = 2;
    return false;
  }
  *version = CheckSettingsVersion(trailer);
  return true;
}

// Length of the file, or -1 when it cannot be found out.
long FileLength(FILE* file, const wchar_t* seekmsg) {
  // Leaves the position at the end of the file, so a caller must seek again before reading the
  // record.
  if (fseek(file, 0, SEEK_END) != 0) {
    ovLogf(seekmsg, errno);
    return -1;
  }
  return ftell(file);
}

}  // namespace

// Compares the first 6 bytes: 0 is the current layout, 1 the older one that FixSettings_129
// converts, 2 unknown.
int CheckSettingsVersion(const char* trailer) {
  if (memcmp(trailer, OV_SETTINGSVERSION, 6) == 0) return 0;
  if (memcmp(trailer, OV_SETTINGSVERSION127, 6) == 0) return 1;
  return 2;
}

// A negative n resets every slot, any other n just that format's slot. The restartstreams value is
// cleared for n <= 0 and survives the reset of a single slot from 1 up.
void ResetFormatSlots(Settings& record, int n) {
  if (n < 0) {
    record.formats[0].code = -1;  // slot 0 carries no format, only restartstreams
    for (int k = 1; k <= 5; ++k) ResetOneSlot(record, k);
  } else {
    ResetOneSlot(record, n);
  }
  if (n <= 0) RestartStreams(record) = 0;
}

// The code stored in a slot shows whether the slot was filled in properly. A wrong code resets
// that slot and leaves the settings of the others alone.
void CheckFormatSlots(Settings& record) {
  for (const FileOutSlotInfo& info : g_fileoutslots)
    if (record.formats[info.slot].code != info.code) ResetFormatSlots(record, info.fileoutformat);
}

// Entry 0 of the windows is left untouched, and a set other than 0 or 1 changes nothing. Window 2
// is the one whose height differs between the sets.
void FactoryWindowSizes(Settings& record, int set) {
  if (set < 0 || set > 1) return;
  for (int id = 1; id < OV_WINDOWS; ++id) {
    WindowRecord& r = record.windows[id];
    const WindowGeometry& g = g_factorywindows[id];
    r.x[set] = g.x;
    r.y[set] = g.y;
    r.w[set] = g.w;
    r.h[set] = (id == 2 && set == 1) ? OV_WINDOW2HEIGHTSET1 : g.h;
  }
  for (int i = 0; i < 4; ++i) record.listwidths[set * 4 + i] = OV_FACTORYLISTWIDTH;
}

// Assigns the common values first and the CD playlist's differences after them, so the result
// depends on the current playlist. It also reaches beyond the record: it may call
// SetMultipleInstances and the device hook.
int LoadFactorySettings(Settings& record) {
  FactoryWindowSizes(record, 0);
  FactoryWindowSizes(record, 1);

  const int scrw = OV_ASSUMEDSCREENW, scrh = OV_ASSUMEDSCREENH;
  if (scrw > 20 && scrh > 20) {
    FitMainWindows(record, 0, scrw, scrh);
    FitMainWindows(record, 1, scrw, scrh);
  }

  record.volumeleft = record.volumeright = 1000;
  record.separation = 100;
  record.pan = 50;
  record.gain = 40;
  record.pitchsemitones = 24;
  record.pitchfine = 50;
  record.tempo = 26;
  record.speed = 26;
  record.autoplay = 0;
  record.singleplay = 0;
  record.random = 0;
  record.repeatplayed = 0;
  record.looploaded = 0;
  record.looplist = 1;
  record.inputmonitor = 1;
  record.effectflags = 14;
  record.gainmode = 6;
  record.volumeunlinked = 0;
  record.outputflags = 0;
  record.invertright = 0;
  record.eqflags = 109;
  record.listboxmode = 168;
  // Everything is closed first, then windows 2, 3 and 4 are opened.
  for (WindowRecord& w : record.windows) w.open = 0;
  record.windows[2].open = record.windows[3].open = record.windows[4].open = 1;
  record.logflags = 6;
  record.logmaxtotal = 1000;
  record.logburstcount = 100;
  record.logburstseconds = 3;
  record.multipleinstances = 1;
  record.eqpreset = 0;
  memset(record.vdiskfolder, 0, sizeof record.vdiskfolder);
  record.buffermode = 0;
  record.fileoutformat = 0;
  record.songmem = 16;
  record.titlemode = 0;
  record.windowsizeset = 0;

  for (int i = 0; i < OV_EQPRESETS; ++i) {
    for (EqPreset* e : {&record.eqleft[i], &record.eqright[i]}) {
      e->preamp = 0;
      for (int32_t& band : e->bands) band = 32;
    }
    memset(record.eqleft[i].name, 0, sizeof record.eqleft[i].name);
    snprintf(record.eqleft[i].name, sizeof record.eqleft[i].name, "Preset%d", i + 1);
  }
  EqPreset& rock = record.eqleft[0];
  snprintf(rock.name, sizeof rock.name, "Rock");
  rock.preamp = 4;
  for (int b = 0; b < OV_EQBANDS; ++b) rock.bands[b] = DbToBand(kRockDb[b]);
  snprintf(record.eqleft[1].name, sizeof record.eqleft[1].name, "Up");
  snprintf(record.eqleft[2].name, sizeof record.eqleft[2].name, "Down");
  // "Up" climbs in a straight line and "Down" mirrors it: bands 0, 15 and 30 get 0, 32 and 64 in
  // one, and 64, 32 and 0 in the other.
  for (int b = 0; b < OV_EQBANDS; ++b) {
    record.eqleft[1].bands[b] = 64 * b / 30;
    record.eqleft[2].bands[b] = 64 * (30 - b) / 30;
  }
  // Copied after the left presets are complete, so the right channel gets the same names, preamps
  // and bands.
  memcpy(record.eqright, record.eqleft, sizeof record.eqright);

  // These must follow the general assignments above, which would otherwise overwrite them.
  if (IsCdPlaylist()) {
    record.titlemode = 1;
    record.repeatplayed = 1;
    record.gainmode = 0;
    record.buffermode = 2;
    record.listboxmode = 164;
  }

  ResetFormatSlots(record, -1);

  if (g_instance == 1) SetMultipleInstances();

  record.keyshortcuts = 1;
  record.displayoption = 1;
  record.folderm3u = 0;
  record.endquit = 0;
  record.appendlist = 0;
  record.separatestreams = 0;
  // The first host interface and device of each direction become the selected ones.
  if (g_selectfirstdeviceshook) g_selectfirstdeviceshook();
  SetCleanVersion(record);
  for (char* text : {record.inputhost, record.outputhost, record.inputdevice, record.outputdevice,
                     record.reserved2})
    memset(text, 0, 260);
  return 0;
}

// Starts from the complete factory record and replaces the fields in which audio input differs, so
// a new factory field needs no second assignment here.
int LoadFactorySettingsAudioIn(Settings& record) {
  int rc = LoadFactorySettings(record);
  if (rc != 0) {
    ovLogf(L"LoadFactorySettingsAudioIn LoadFactorySettings failed");
    return rc;
  }
  record.listboxmode = 162;
  record.eqflags = 96;
  record.gainmode = 0;
  record.gain = 32;
  record.volumeleft = record.volumeright = 700;
  record.buffermode = 2;
  return 0;
}

// Replaces values out of range with fixed ones instead of rejecting the record. The size set comes
// first because ValidateWindows indexes arrays with it.
int ValidateSettings(Settings& record) {
  if (static_cast<uint32_t>(record.windowsizeset) >= 2) record.windowsizeset = 0;

  ValidateWindows(record, OV_ASSUMEDSCREENW, OV_ASSUMEDSCREENH);

  // Unlinked channels may go up to 2000. A volume of 1500 is kept then, but becomes 500 when the
  // channels are linked; negative values fail the unsigned test too.
  const uint32_t maxvolume = record.volumeunlinked ? 2000 : 1000;
  if (static_cast<uint32_t>(record.volumeleft) > maxvolume) record.volumeleft = 500;
  if (static_cast<uint32_t>(record.volumeright) > maxvolume) record.volumeright = 500;
  if (static_cast<uint32_t>(record.separation) > 100) record.separation = 50;
  if (static_cast<uint32_t>(record.pan) > 100) record.pan = 50;
  if (static_cast<uint32_t>(record.gain) > 64) record.gain = 32;
  if (static_cast<uint32_t>(record.songmem) >= 2048) record.songmem = 16;
  if (static_cast<uint32_t>(record.buffermode) >= 3) record.buffermode = 0;
  if (static_cast<uint32_t>(record.fileoutformat) >= 6) record.fileoutformat = 0;
  if (static_cast<uint32_t>(record.eqpreset) >= 16) record.eqpreset = 0;

  // Right-channel names are cut too: they are copied into the left set and shown from there.
  ValidatePresets(record.eqleft, true);
  ValidatePresets(record.eqright, true);

  // At least one of bits 1 to 4 must be set, or bit 1 is switched on: 160 becomes 162, while 168
  // has bit 3 and stays.
  if (((record.listboxmode >> 1) & 15) == 0) record.listboxmode |= 2;
  record.keyshortcuts = 1;
  CheckFormatSlots(record);

  for (char* text : {record.inputhost, record.outputhost, record.inputdevice, record.outputdevice,
                     record.reserved2})
    text[259] = 0;
  // Folders are used as paths: never leave one without its terminator.
  record.vdiskfolder[sizeof record.vdiskfolder - 1] = 0;
  for (FormatSlot& slot : record.formats) slot.folder[sizeof slot.folder - 1] = 0;
  return 0;
}

// Converts the older layout in place. The old record is taken from the end of the file, its fields
// are copied to the start of the new one, and the gap up to the version is cleared.
void FixSettings_129(FILE* file, Settings& record) {
  if (fseek(file, -static_cast<long>(OV_SETTINGSSIZE127), SEEK_END) != 0)
    ovLogf(L"FixSettings_129 fseek errno=%d", errno);
  char old[OV_SETTINGSSIZE127];
  size_t got = fread(old, 1, sizeof old, file);
  if (got != sizeof old) ovLogf(L"FixSettings_129 fread errno=%d", errno);
  // Whatever was read replaces the start of the record; the fields the old version lacks are zero.
  memcpy(&record, old, got < OV_SETTINGSFIELDS127 ? got : OV_SETTINGSFIELDS127);
  char* raw = reinterpret_cast<char*>(&record);
  memset(raw + OV_SETTINGSFIELDS127, 0, offsetof(Settings, version) - OV_SETTINGSFIELDS127);
  record.inputmonitor = 1;
  SetCleanVersion(record);
}

// Returns 0 with g_sets ready, 2 without a settings path, 4 when no defaults could be loaded and 6
// when the new file could not be saved.
int LoadSettings() {
  if (g_songsnum <= 0 && !IsCdPlaylist()) g_songsnum = 0;
  if (!g_settingspath[0]) {
    ovLogf(L"LoadSettings cannot load settings, no file name");
    return 2;
  }

  const bool special = IsCdPlaylist() ? SameFile(g_settingspath, g_cdsetspath)
                                      : SameFile(g_settingspath, g_dropsetspath);
  bool loaded = false;
  bool readnow = false;  // loaded from the file by this call
  // The record in memory is kept, with any change not yet saved, when the same special file was
  // the last one read.
  if (special && SameFile(g_settingspath, g_lastsettingsread)) {
    loaded = true;
  } else if (FilePtr file{ovfopen(g_settingspath, "rb")}) {
    int version = 2;
    SeekTrailer(file.get(), L"LoadSettings fseek errno=%d");
    ReadTrailer(file.get(), &version, L"LoadSettings fread errno=%d");
    if (version == 0) {
      bool lengthok = special;
      // Outside the CD and drop lists the length must match exactly; a file of another length is
      // treated as not loaded.
      if (!special) lengthok = FileLength(file.get(), L"LoadSettings fseek errno=%d") ==
                               static_cast<long>(OV_SETTINGSSIZE);
      if (lengthok && fseek(file.get(), 0, SEEK_SET) == 0) {
        // Read aside first: a short read must not leave half a file in g_sets.
        auto record = std::make_unique<Settings>();
        if (fread(record.get(), OV_SETTINGSSIZE, 1, file.get()) == 1) {
          g_sets = *record;
          // Copied before ValidateSettings runs, so a repaired value differs from the saved copy
          // and SaveSettingsIfChanged will write it.
          g_setssaved = g_sets;
          RememberLastRead();
          loaded = readnow = true;
        }
      }
    } else if (version == 1) {
      bool lengthok = special;
      if (!special) lengthok = FileLength(file.get(), L"LoadSettings fseek errno=%d") ==
                               static_cast<long>(OV_SETTINGSSIZE127);
      if (lengthok) {
        FixSettings_129(file.get(), g_sets);
        // SaveSettings writes g_setssaved, so the converted record must be copied there before the
        // call below.
        g_setssaved = g_sets;
        RememberLastRead();
        // Closed before SaveSettings replaces the file under the same path.
        file.reset();
        SaveSettings();
        ovLogf(L"LoadSettings updated '%ls' to settings version %ls", Wide(g_settingspath).c_str(),
               Wide(OV_SETTINGSVERSION).c_str());
        loaded = readnow = true;
      }
    } else {
      ovLogf(L"LoadSettings '%ls' unable to determine if previous settings version is %ls",
             Wide(g_settingspath).c_str(), Wide(OV_SETTINGSVERSION).c_str());
    }
  }

  // A missing file, a wrong length, a short read and an unknown version all end here: defaults are
  // loaded and saved under this playlist's path.
  if (!loaded) {
    const bool factory = !ovFileExists(g_defaultsetspath);
    const int rc = SameFile(g_settingspath, g_audioinsetspath) ? LoadFactorySettingsAudioIn(g_sets)
                                                               : LoadDefaultSettings(g_sets);
    if (rc != 0) return 4;
    // Songs named on the command line are named to be played: from the factory, the drop list
    // starts playing.
    if (factory && SameFile(g_settingspath, g_dropsetspath)) g_sets.autoplay = 1;
    g_setssaved = g_sets;
    if (SaveSettings() != 0) return 6;
    RememberLastRead();
  }

  ValidateSettings(g_sets);
  // Needed just after a read from the playlist's file, because the factory and default loaders
  // apply this setting themselves.
  if (g_instance == 1 && readnow) SetMultipleInstances();
  return 0;
}

// Writes g_setssaved, not g_sets. Returns 0, 3 when the file cannot be opened, 5 when the write or
// the replacement fails, and 6 without a path.
int SaveSettings() {
  if (!g_settingspath[0]) {
    ovLogf(L"SaveSettings failed, null settings path");
    return 6;
  }
  ovReplaceFile out;
  FILE* file = out.open(g_settingspath);
  if (!file) {
    ovLogf(L"SaveSettings ovfopen failed on '%ls'", Wide(g_settingspath).c_str());
    return 3;
  }
  // Both copies are stamped, so the version text alone never makes them differ in
  // SaveSettingsIfChanged.
  memcpy(g_sets.version, OV_SETTINGSVERSION, sizeof OV_SETTINGSVERSION);
  memcpy(g_setssaved.version, OV_SETTINGSVERSION, sizeof OV_SETTINGSVERSION);
  // The old file is replaced only when the whole record reached the disk.
  if (fwrite(&g_setssaved, OV_SETTINGSSIZE, 1, file) != 1 || !out.commit()) {
    // Kept before discard, whose own file calls may change errno.
    const int err = errno;
    out.discard();
    ovLogf(L"SaveSettings fwrite blocks=%d erno=%d '%ls'", 0, err, Wide(g_settingspath).c_str());
    return 5;
  }
  return 0;
}

int SaveSettingsIfChanged() {
  if (!g_settingspath[0] || memcmp(&g_sets, &g_setssaved, sizeof g_sets) == 0) return 0;
  g_setssaved = g_sets;
  return SaveSettings();
}

// Writes the version bytes as the record holds them, unlike SaveSettings, so the record must
// already carry the current version.
int SaveSettingsAsDefault(const Settings& record) {
  ovReplaceFile out;
  FILE* file = out.open(g_defaultsetspath);
  if (!file) {
    ovLogf(L"SaveSettingsAsDefault error ovfopen '%ls'", Wide(g_defaultsetspath).c_str());
    return 1;
  }
  size_t blocks = fwrite(&record, OV_SETTINGSSIZE, 1, file);
  if (blocks != 1 || !out.commit()) {
    out.discard();
    ovLogf(L"%d SaveSettingsAsDefault fwrite failed '%ls'", 0, Wide(g_defaultsetspath).c_str());
    return 2;
  }
  return 0;
}

// A missing default file gives factory values and is not created. A current or converted record is
// validated before it is returned.
int LoadDefaultSettings(Settings& record) {
  FilePtr file{ovfopen(g_defaultsetspath, "rb")};
  if (!file) return LoadFactorySettings(record);

  static const wchar_t kFallback[] = L"LoadDefaultSettings failed, saving factory settings as defaults";
  int version = 2;
  const bool trailerok = SeekTrailer(file.get(), L"LoadDefaultSettings fseek errno=%d") &&
                         ReadTrailer(file.get(), &version, L"LoadDefaultSettings fread errno=%d");
  if (!trailerok) {
    file.reset();
    ovLogf(kFallback);
  } else if (version == 0) {
    auto read = std::make_unique<Settings>();
    if (fseek(file.get(), 0, SEEK_SET) == 0 && fread(read.get(), OV_SETTINGSSIZE, 1, file.get()) == 1) {
      file.reset();
      record = *read;
      ValidateSettings(record);
      if (g_instance == 1) SetMultipleInstances();
      return 0;
    }
    ovLogf(L"LoadDefaultSettings fread errno=%d", errno);
    file.reset();
    ovLogf(kFallback);
  } else if (version == 1) {
    FixSettings_129(file.get(), record);
    // The old file is closed before the converted record replaces it, so the next load finds the
    // current version.
    file.reset();
    SaveSettingsAsDefault(record);
    ovLogf(L"LoadDefaultSettings updated default settings to settings version %ls",
           Wide(OV_SETTINGSVERSION).c_str());
    ValidateSettings(record);
    if (g_instance == 1) SetMultipleInstances();
    return 0;
  } else {
    ovLogf(L"LoadDefaultSettings unknown settings version, saving factory settings as defaults");
    file.reset();
  }

  // Reached when the default file exists but could not be used. Factory values overwrite it, and
  // the result of that save does not matter to the caller, whose record is already filled.
  if (LoadFactorySettings(record) != 0) return 1;
  SaveSettingsAsDefault(record);
  return 0;
}
