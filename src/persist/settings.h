// The settings record and its files. The record is stored byte for byte as a settings file, so its
// in-memory layout is the file layout: little-endian 32-bit words and fixed text buffers, no gaps.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t OV_SETTINGSSIZE = 10328;     // a current settings file
constexpr size_t OV_SETTINGSSIZE127 = 9024;   // a "0.1.27" file
constexpr size_t OV_SETTINGSFIELDS127 = 9008; // fields a "0.1.27" file shares with the record
constexpr char OV_SETTINGSVERSION[] = "0.1.29";
constexpr char OV_SETTINGSVERSION127[] = "0.1.27";

// No screen in a terminal: the window geometry rules assume a 1920 x 1080 display.
constexpr int OV_ASSUMEDSCREENW = 1920;
constexpr int OV_ASSUMEDSCREENH = 1080;

constexpr int OV_EQPRESETS = 16;
constexpr int OV_EQBANDS = 31;
constexpr int OV_FORMATSLOTS = 10;
constexpr int OV_WINDOWS = 17;  // window ids 0 to 16, id 0 unused

// Byte-packed, and 4-aligned so that references to the 32-bit fields are aligned.
#pragma pack(push, 1)

struct alignas(4) EqPreset {
  int32_t bands[OV_EQBANDS];  // 0..64, (v - 32) / 2 dB
  int32_t preamp;             // whole dB, -16..16
  char name[32];
};

struct alignas(4) FormatSlot {
  int32_t code;  // format code of the slot, -1 = not in use
  int32_t bitrateindex;
  int32_t option2;
  int32_t mono;  // slot 0: restartstreams
  int32_t option4;
  char folder[260];
};

struct alignas(4) WindowRecord {
  int32_t open;
  int32_t x[2], y[2], w[2], h[2];  // per window-size set
};

struct alignas(4) Settings {
  int32_t autoplay;
  int32_t random;
  int32_t repeatplayed;
  int32_t looploaded;
  int32_t looplist;
  int32_t inputmonitor;
  uint32_t effectflags;
  int32_t gainmode;
  int32_t volumeunlinked;
  uint32_t outputflags;
  int32_t invertright;
  uint32_t eqflags;
  int32_t eqpreset;
  int32_t volumeleft;
  int32_t volumeright;
  int32_t separation;
  int32_t pan;
  int32_t gain;
  EqPreset eqleft[OV_EQPRESETS];
  int32_t pitchsemitones;
  int32_t pitchfine;
  int32_t tempo;
  int32_t speed;
  char vdiskfolder[260];
  int32_t buffermode;
  int32_t fileoutformat;
  int32_t songmem;
  int32_t titlemode;
  int32_t windowsizeset;
  int32_t singleplay;
  FormatSlot formats[OV_FORMATSLOTS];
  uint32_t logflags;
  int32_t logmaxtotal;
  int32_t logburstcount;
  int32_t logburstseconds;
  int32_t multipleinstances;
  int32_t keyshortcuts;
  int32_t listwidths[8];  // set 0 (4 values), then set 1
  int32_t displayoption;
  int32_t folderm3u;
  int32_t appendlist;
  EqPreset eqright[OV_EQPRESETS];
  WindowRecord windows[OV_WINDOWS];
  uint32_t listboxmode;
  int32_t endquit;
  char reserved1[28];
  int32_t separatestreams;
  char inputhost[260];
  char outputhost[260];
  char inputdevice[260];
  char outputdevice[260];
  char reserved2[260];
  char version[16];
};

#pragma pack(pop)

static_assert(sizeof(EqPreset) == 160);
static_assert(offsetof(EqPreset, bands) == 0);
static_assert(offsetof(EqPreset, preamp) == 124);
static_assert(offsetof(EqPreset, name) == 128);

static_assert(sizeof(FormatSlot) == 280);
static_assert(offsetof(FormatSlot, code) == 0);
static_assert(offsetof(FormatSlot, bitrateindex) == 4);
static_assert(offsetof(FormatSlot, option2) == 8);
static_assert(offsetof(FormatSlot, mono) == 12);
static_assert(offsetof(FormatSlot, option4) == 16);
static_assert(offsetof(FormatSlot, folder) == 20);

static_assert(sizeof(WindowRecord) == 36);
static_assert(offsetof(WindowRecord, open) == 0);
static_assert(offsetof(WindowRecord, x) == 4);
static_assert(offsetof(WindowRecord, y) == 12);
static_assert(offsetof(WindowRecord, w) == 20);
static_assert(offsetof(WindowRecord, h) == 28);

static_assert(sizeof(Settings) == OV_SETTINGSSIZE, "settings file layout");
static_assert(offsetof(Settings, autoplay) == 0);
static_assert(offsetof(Settings, random) == 4);
static_assert(offsetof(Settings, repeatplayed) == 8);
static_assert(offsetof(Settings, looploaded) == 12);
static_assert(offsetof(Settings, looplist) == 16);
static_assert(offsetof(Settings, inputmonitor) == 20);
static_assert(offsetof(Settings, effectflags) == 24);
static_assert(offsetof(Settings, gainmode) == 28);
static_assert(offsetof(Settings, volumeunlinked) == 32);
static_assert(offsetof(Settings, outputflags) == 36);
static_assert(offsetof(Settings, invertright) == 40);
static_assert(offsetof(Settings, eqflags) == 44);
static_assert(offsetof(Settings, eqpreset) == 48);
static_assert(offsetof(Settings, volumeleft) == 52);
static_assert(offsetof(Settings, volumeright) == 56);
static_assert(offsetof(Settings, separation) == 60);
static_assert(offsetof(Settings, pan) == 64);
static_assert(offsetof(Settings, gain) == 68);
static_assert(offsetof(Settings, eqleft) == 72);
static_assert(offsetof(Settings, pitchsemitones) == 2632);
static_assert(offsetof(Settings, pitchfine) == 2636);
static_assert(offsetof(Settings, tempo) == 2640);
static_assert(offsetof(Settings, speed) == 2644);
static_assert(offsetof(Settings, vdiskfolder) == 2648);
static_assert(offsetof(Settings, buffermode) == 2908);
static_assert(offsetof(Settings, fileoutformat) == 2912);
static_assert(offsetof(Settings, songmem) == 2916);
static_assert(offsetof(Settings, titlemode) == 2920);
static_assert(offsetof(Settings, windowsizeset) == 2924);
static_assert(offsetof(Settings, singleplay) == 2928);
static_assert(offsetof(Settings, formats) == 2932);
static_assert(offsetof(Settings, logflags) == 5732);
static_assert(offsetof(Settings, logmaxtotal) == 5736);
static_assert(offsetof(Settings, logburstcount) == 5740);
static_assert(offsetof(Settings, logburstseconds) == 5744);
static_assert(offsetof(Settings, multipleinstances) == 5748);
static_assert(offsetof(Settings, keyshortcuts) == 5752);
static_assert(offsetof(Settings, listwidths) == 5756);
static_assert(offsetof(Settings, displayoption) == 5788);
static_assert(offsetof(Settings, folderm3u) == 5792);
static_assert(offsetof(Settings, appendlist) == 5796);
static_assert(offsetof(Settings, eqright) == 5800);
static_assert(offsetof(Settings, windows) == 8360);
static_assert(offsetof(Settings, listboxmode) == 8972);
static_assert(offsetof(Settings, endquit) == 8976);
static_assert(offsetof(Settings, reserved1) == 8980);
static_assert(offsetof(Settings, separatestreams) == 9008);
static_assert(offsetof(Settings, inputhost) == 9012);
static_assert(offsetof(Settings, outputhost) == 9272);
static_assert(offsetof(Settings, inputdevice) == 9532);
static_assert(offsetof(Settings, outputdevice) == 9792);
static_assert(offsetof(Settings, reserved2) == 10052);
static_assert(offsetof(Settings, version) == 10312);
static_assert(offsetof(Settings, separatestreams) == OV_SETTINGSFIELDS127);

// Slot 0 is no output format; its `mono` word makes the audio streams reopen for every song.
inline int32_t& RestartStreams(Settings& s) { return s.formats[0].mono; }
inline int32_t RestartStreams(const Settings& s) { return s.formats[0].mono; }
static_assert(offsetof(Settings, formats) + offsetof(FormatSlot, mono) == 2944);

// File output formats (fileoutformat 1..5): the slot holding each one's options, the format code
// the slot must carry and the extension of the files written.
struct FileOutSlotInfo {
  int32_t fileoutformat;
  int32_t slot;
  int32_t code;
  const char* ext;
};
constexpr FileOutSlotInfo g_fileoutslots[5] = {
    {1, 2, 3, ".ogg"}, {2, 3, 14, ".flac"}, {3, 7, 7, ".wav"}, {4, 8, 5, ".aif"}, {5, 9, 8, ".raw"},
};
// The entry of a file output format, or nullptr for 0 (play to the device) and unknown values.
inline const FileOutSlotInfo* FileOutSlotFor(int fileoutformat) {
  if (fileoutformat < 1 || fileoutformat > 5) return nullptr;
  return &g_fileoutslots[fileoutformat - 1];
}

extern Settings g_sets;       // the options in use
extern Settings g_setssaved;  // the image of the settings file as last loaded or saved
// Saves g_sets over the current playlist's settings file when they differ from what was loaded
// or saved (keys change them): at quit and before another playlist opens. 0 also when equal.
int SaveSettingsIfChanged();
extern char g_settingspath[260];       // the current playlist's settings file, empty when none
extern char g_lastsettingsread[260];   // the file last read into g_sets, empty at start

// Called when factory settings select the first host interface and device of each direction;
// the audio layer registers it once it has scanned the devices.
extern void (*g_selectfirstdeviceshook)();

struct WindowGeometry {
  int32_t x, y, w, h;
};
// Factory geometry of windows 1 to 16 (index 0 unused). Both sets are equal except the height of
// window 2, which is OV_WINDOW2HEIGHTSET1 in set 1.
constexpr WindowGeometry g_factorywindows[17] = {
    {0, 0, 0, 0},         {20, 62, 312, 466},  {20, 62, 312, 466},  {341, 62, 422, 466},
    {20, 559, 743, 281},  {30, 569, 743, 281}, {341, 559, 320, 241}, {473, 62, 530, 670},
    {737, 62, 530, 670},  {671, 62, 530, 670}, {605, 62, 530, 670}, {407, 62, 530, 670},
    {539, 62, 530, 670},  {341, 62, 400, 466}, {341, 62, 400, 466}, {20, 62, 354, 144},
    {20, 559, 300, 241},
};
constexpr int32_t OV_WINDOW2HEIGHTSET1 = 90;
constexpr int32_t OV_FACTORYLISTWIDTH = 402;

// Factory geometry of windows 1 to 16 and the factory list widths, for window-size set 0 or 1.
void FactoryWindowSizes(Settings& record, int set);

int LoadFactorySettings(Settings& record);
int LoadFactorySettingsAudioIn(Settings& record);
int ValidateSettings(Settings& record);
// 0 "0.1.29", 1 "0.1.27", 2 anything else; only the first 6 bytes of the trailer count.
int CheckSettingsVersion(const char* trailer /*16 bytes*/);
void FixSettings_129(FILE* file, Settings& record);

int LoadSettings();
int SaveSettings();
int LoadDefaultSettings(Settings& record);
int SaveSettingsAsDefault(const Settings& record);

// n = 1..5 resets the slot of that file output format; n < 0 all of them and restartstreams.
void ResetFormatSlots(Settings& record, int n);
inline void ResetFormatSlots(int n) { ResetFormatSlots(g_sets, n); }
void CheckFormatSlots(Settings& record);
inline void CheckFormatSlots() { CheckFormatSlots(g_sets); }

// The main thread changes single settings fields while the play thread reads them: such fields
// are read and written as atomic words.
template <typename T>
T LoadSetting(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void StoreSetting(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
