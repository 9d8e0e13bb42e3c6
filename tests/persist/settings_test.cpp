// Settings record, settings files and the window-size operations, against files in a private
// temporary folder.
#include "persist/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "base/homepaths.h"
#include "base/registry.h"
#include "persist/windowsizes.h"
#include "persist/currentlist.h"

namespace fs = std::filesystem;

namespace {

// Takes the whole record as it lies in memory, which is also its form on disk, so a file read back
// can be compared with it directly.
std::string Bytes(const Settings& s) { return std::string(reinterpret_cast<const char*>(&s), sizeof s); }

// Compares byte images and names the first offset that differs instead of dumping 10 KB.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // When one image is a prefix of the other, the scan stops at the shorter length and that length
  // is the offset reported.
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                       << ", first difference at offset " << i;
}

// The result depends on globals: the format slots take their folder from g_fileoutdir, and
// g_playlistpath equal to the CD list's path gives the CD variant. Call it again after changing
// either one.
Settings Factory() {
  Settings s{};
  LoadFactorySettings(s);
  return s;
}

// Writes at most 259 characters and a NUL; a longer path is cut short without any error.
void SetPath(char* dst, const fs::path& p) { snprintf(dst, 260, "%s", p.c_str()); }

// Replaces whatever the file held before, so a test can write several contents to one path in
// turn.
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here. Tests that care about the difference ask fs::exists.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the 16 bytes that end a settings file: the version text, then zeros. "0.1.27" fills six
// bytes and leaves ten zeros. The text must not be longer than 16 characters.
std::string Trailer(const char* version) {
  std::string t(16, '\0');
  memcpy(t.data(), version, strlen(version));
  return t;
}

// A record that is recognisably not the factory one.
Settings Marked() {
  // The volume is the tell-tale for the load tests: 777 means this record was read, 1000 means the
  // factory settings took its place, and 700 means those of the live input did.
  Settings s = Factory();
  s.volumeleft = 777;
  s.eqpreset = 5;
  s.separatestreams = 1;
  snprintf(s.outputdevice, sizeof s.outputdevice, "Speakers");
  return s;
}

// A settings file of `length` bytes: the start of `record`, padded, ending in `version`'s trailer.
std::string FileOfLength(size_t length, const Settings& record, const char* version) {
  // The string is first grown if need be and then cut to length, so one path serves both short and
  // long files. With 20000 bytes the record fills the first 10328, padding follows, and the
  // trailer sits at 19984. With 10328 the trailer falls exactly on the record's own version field.
  // With 16 only the trailer is left.
  std::string bytes = Bytes(record);
  bytes.resize(std::max(length, bytes.size()), '\x5a');
  bytes.resize(length);
  if (length >= 16) bytes.replace(length - 16, 16, Trailer(version));
  return bytes;
}

// Points the path globals used by the settings code into a fresh folder and resets the shared
// records, so that each test starts with no settings files on disk. The tests work on globals, so
// they cannot run side by side in one process.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/orvane-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "fileout");
    SetPath(g_fileoutdir, dir_ / "fileout");
    SetPath(g_defaultsetspath, dir_ / "ovdefault.ovs");
    SetPath(g_cdsetspath, dir_ / "ovcda.ovs");
    SetPath(g_dropsetspath, dir_ / "ovdrop.ovs");
    SetPath(g_audioinsetspath, dir_ / "ovaudioin.ovs");
    SetPath(g_cdlistpath, dir_ / "ovcda.ovf");
    SetPath(g_droplistpath, dir_ / "ovdrop.ovf");
    SetPath(g_audioinlistpath, dir_ / "ovaudioin.ovf");
    SetPath(g_playlistpath, dir_ / "mylist.ovf");
    // The current settings file is the one beside the ordinary playlist; tests of the drop, CD and
    // live input files put another path here first.
    SetPath(g_settingspath, playlistsets());
    SetPath(g_logpath, dir_ / "ovlog.txt");
    // LoadSettings skips a special file whose name is still recorded here, so a name left by an
    // earlier test could suppress a read.
    g_lastsettingsread[0] = 0;
    g_songsnum = 3;
    g_instance = 0;  // keeps the shared instance registry out of these tests
    g_sets = Settings{};
    g_setssaved = Settings{};
    // The counts of logged lines are global too, so they start at zero and lines from earlier
    // tests do not add to them.
    g_logtotal = g_lograte = 0;
  }
  void TearDown() override {
    // Empties the paths before the folder goes, so that no later code in the process finds a name
    // inside a folder that no longer exists.
    for (char* p : {g_fileoutdir, g_defaultsetspath, g_cdsetspath, g_dropsetspath, g_audioinsetspath,
                    g_cdlistpath, g_droplistpath, g_audioinlistpath, g_playlistpath, g_settingspath,
                    g_logpath, g_lastsettingsread})
      p[0] = 0;
    std::error_code ec;
    // The error code overload does not throw, so a folder that cannot be deleted does not fail the
    // test.
    fs::remove_all(dir_, ec);
  }

  fs::path playlistsets() const { return dir_ / "mylist.ovs"; }
  std::string Log() const { return ReadFile(dir_ / "ovlog.txt"); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
  // Logging stays on whatever a test loads into g_sets.
  void KeepLogOn() { g_sets.logflags = 0; }

  fs::path dir_;
};

// ---- record layout and factory values

TEST_F(SettingsFiles, SaveWritesTheSavedImageByteForByte) {
  // SaveSettings writes g_setssaved, not the live g_sets. The two are made different here, so
  // writing the wrong one would show in the comparison below.
  g_setssaved = Marked();
  RestartStreams(g_setssaved) = 7;
  // Filling the field with a visible character shows how much of it the save overwrites: seven
  // bytes change and nine keep their x.
  memset(g_setssaved.version, 'x', sizeof g_setssaved.version);
  g_sets = Factory();  // not what gets written
  ASSERT_EQ(SaveSettings(), 0);

  const std::string file = ReadFile(playlistsets());
  ASSERT_EQ(file.size(), 10328u);
  // The version was x characters before the call, so equality here also means that the save
  // stamped the version into g_setssaved itself and not just into the file.
  EXPECT_TRUE(SameBytes(file, Bytes(g_setssaved)));
  int32_t word;
  memcpy(&word, file.data() + 2944, 4);
  // RestartStreams refers to a word inside format slot 0, so the flag is stored at offset 2944 and
  // has no field of its own in the record.
  EXPECT_EQ(word, 7) << "restartstreams is the mono word of slot 0";
  memcpy(&word, file.data() + 52, 4);
  EXPECT_EQ(word, 777);
  EXPECT_EQ(file.compare(10312, 7, std::string("0.1.29\0", 7)), 0);
  EXPECT_EQ(file.substr(10319), std::string(9, 'x')) << "only the version text and its NUL are set";
  EXPECT_STREQ(g_sets.version, "0.1.29");
  // Nothing but the settings file is left in the folder.
  int entries = 0;
  // The fileout folder is not a regular file and is not counted. A temporary file left behind by
  // the save would make this 2.
  for (auto& e : fs::directory_iterator(dir_)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

// The values are widened to 64 bits so that one table can hold signed and unsigned fields without
// a conversion changing them.
TEST_F(SettingsFiles, FactoryMainFields) {
  const Settings s = Factory();
  struct Case {
    const char* name;
    int64_t value, expected;
  } cases[] = {
      {"autoplay", s.autoplay, 0},         {"random", s.random, 0},
      {"repeatplayed", s.repeatplayed, 0}, {"looploaded", s.looploaded, 0},
      {"looplist", s.looplist, 1},         {"inputmonitor", s.inputmonitor, 1},
      {"effectflags", s.effectflags, 14},  {"gainmode", s.gainmode, 6},
      {"volumeunlinked", s.volumeunlinked, 0}, {"outputflags", s.outputflags, 0},
      {"invertright", s.invertright, 0},   {"eqflags", s.eqflags, 109},
      {"eqpreset", s.eqpreset, 0},         {"volumeleft", s.volumeleft, 1000},
      {"volumeright", s.volumeright, 1000}, {"separation", s.separation, 100},
      {"pan", s.pan, 50},                  {"gain", s.gain, 40},
      {"pitchsemitones", s.pitchsemitones, 24}, {"pitchfine", s.pitchfine, 50},
      {"tempo", s.tempo, 26},              {"speed", s.speed, 26},
      {"buffermode", s.buffermode, 0},     {"fileoutformat", s.fileoutformat, 0},
      {"songmem", s.songmem, 16},          {"titlemode", s.titlemode, 0},
      {"windowsizeset", s.windowsizeset, 0}, {"singleplay", s.singleplay, 0},
      {"logflags", s.logflags, 6},         {"logmaxtotal", s.logmaxtotal, 1000},
      {"logburstcount", s.logburstcount, 100}, {"logburstseconds", s.logburstseconds, 3},
      {"multipleinstances", s.multipleinstances, 1}, {"keyshortcuts", s.keyshortcuts, 1},
      {"displayoption", s.displayoption, 1}, {"folderm3u", s.folderm3u, 0},
      {"appendlist", s.appendlist, 0},     {"listboxmode", s.listboxmode, 168},
      {"endquit", s.endquit, 0},           {"separatestreams", s.separatestreams, 0},
      {"restartstreams", RestartStreams(s), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
  // Compares all 16 bytes, so the zeros after the version text are checked as well.
  EXPECT_EQ(std::string(s.version, 16), Trailer("0.1.29"));
  for (const char* text : {s.vdiskfolder, s.inputhost, s.outputhost, s.inputdevice, s.outputdevice, s.reserved2})
    EXPECT_STREQ(text, "");
  for (int id = 0; id < OV_WINDOWS; ++id) EXPECT_EQ(s.windows[id].open, id >= 2 && id <= 4) << "window " << id;
}

// A preset has 31 bands from 0 to 64, with 32 as the flat middle. Rock is a fixed table, Up and
// Down are computed ramps, and the other thirteen are flat.
TEST_F(SettingsFiles, FactoryPresets) {
  const Settings s = Factory();
  const std::vector<int32_t> rock = {48, 48, 48, 46, 46, 44, 41, 37, 33, 29, 25, 23, 19, 15, 12, 13,
                                     16, 18, 24, 27, 34, 37, 40, 44, 44, 44, 43, 43, 43, 43, 43};
  EXPECT_EQ(std::vector<int32_t>(s.eqleft[0].bands, s.eqleft[0].bands + 31), rock);
  EXPECT_STREQ(s.eqleft[0].name, "Rock");
  EXPECT_EQ(s.eqleft[0].preamp, 4);
  EXPECT_STREQ(s.eqleft[1].name, "Up");
  EXPECT_STREQ(s.eqleft[2].name, "Down");
  for (int b : {0, 1, 15, 29, 30}) {
    // The ramp uses integer division, which rounds down: band 1 is 64 / 30 = 2, band 15 is 32,
    // band 29 is 1856 / 30 = 61 and band 30 is 64. Down is the same ramp read from the other end.
    EXPECT_EQ(s.eqleft[1].bands[b], 64 * b / 30) << b;
    EXPECT_EQ(s.eqleft[2].bands[b], s.eqleft[1].bands[30 - b]) << b;
  }
  EXPECT_EQ(s.eqleft[1].bands[1], 2);
  EXPECT_EQ(s.eqleft[1].bands[29], 61);
  EXPECT_EQ(s.eqleft[1].bands[30], 64);
  for (int p = 3; p < 16; ++p) {
    // The names count from one while the array counts from zero, so index 3 is Preset4 and index
    // 15 is Preset16.
    EXPECT_EQ(s.eqleft[p].name, "Preset" + std::to_string(p + 1));
    EXPECT_EQ(s.eqleft[p].preamp, 0);
    for (int32_t band : s.eqleft[p].bands) EXPECT_EQ(band, 32);
  }
  EXPECT_EQ(memcmp(s.eqleft, s.eqright, sizeof s.eqleft), 0) << "the right set is a copy, names included";
}

// Each entry of g_fileoutslots names the slot it owns and the code that slot must carry. Slot 0
// belongs to no format: its code is -1, and its mono word holds the restart flag.
TEST_F(SettingsFiles, FactoryFormatSlotsAndWindows) {
  const Settings s = Factory();
  for (const FileOutSlotInfo& info : g_fileoutslots) {
    const FormatSlot& slot = s.formats[info.slot];
    EXPECT_EQ(slot.code, info.code) << info.ext;
    EXPECT_EQ(slot.bitrateindex, 8);
    EXPECT_EQ(slot.option2, 5);
    EXPECT_EQ(slot.mono, 0);
    EXPECT_EQ(slot.option4, 7);
    EXPECT_STREQ(slot.folder, g_fileoutdir);
  }
  EXPECT_EQ(s.formats[0].code, -1);
  EXPECT_EQ(FileOutSlotFor(2)->slot, 3);
  EXPECT_STREQ(FileOutSlotFor(5)->ext, ".raw");
  // A number without a slot gives a null pointer, so a caller has to check before it reads the
  // slot or extension.
  EXPECT_EQ(FileOutSlotFor(0), nullptr);
  EXPECT_EQ(FileOutSlotFor(6), nullptr);

  // The factory geometry fits the assumed screen as it is.
  for (int set = 0; set < 2; ++set)
    for (int id = 1; id < OV_WINDOWS; ++id) {
      const WindowRecord& r = s.windows[id];
      EXPECT_EQ(r.x[set], g_factorywindows[id].x) << id;
      EXPECT_EQ(r.y[set], g_factorywindows[id].y) << id;
      EXPECT_EQ(r.w[set], g_factorywindows[id].w) << id;
      // Window 2 is the one exception between the two size sets: its height in the second set is
      // 90 and not the table's value.
      EXPECT_EQ(r.h[set], id == 2 && set == 1 ? 90 : g_factorywindows[id].h) << id;
    }
  for (int32_t lw : s.listwidths) EXPECT_EQ(lw, 402);

  // Factory settings pass validation untouched.
  Settings v = s;
  // Validation must leave the factory record alone; otherwise a newly written file would differ
  // from the settings in use as soon as it was loaded.
  ValidateSettings(v);
  EXPECT_TRUE(SameBytes(Bytes(v), Bytes(s)));
}

// The live input has a loader of its own, while the CD values come out of the ordinary loader once
// the CD playlist is the current one.
TEST_F(SettingsFiles, FactoryVariants) {
  Settings audioin{};
  ASSERT_EQ(LoadFactorySettingsAudioIn(audioin), 0);
  EXPECT_EQ(audioin.listboxmode, 162u);
  EXPECT_EQ(audioin.eqflags, 96u);
  EXPECT_EQ(audioin.gainmode, 0);
  EXPECT_EQ(audioin.gain, 32);
  EXPECT_EQ(audioin.volumeleft, 700);
  EXPECT_EQ(audioin.volumeright, 700);
  EXPECT_EQ(audioin.buffermode, 2);

  snprintf(g_playlistpath, 260, "%s", g_cdlistpath);
  const Settings cd = Factory();
  EXPECT_EQ(cd.titlemode, 1);
  EXPECT_EQ(cd.repeatplayed, 1);
  EXPECT_EQ(cd.gainmode, 0);
  EXPECT_EQ(cd.buffermode, 2);
  EXPECT_EQ(cd.listboxmode, 164u);
}

// ---- validation

TEST_F(SettingsFiles, ValidationRules) {
  // A value out of range is replaced by a fixed one, not clamped to the nearest limit: songmem
  // 5000 becomes 16, although 2047 is accepted. The replacement need not be the factory value
  // either: separation 101 becomes 50 where the factory has 100, and gain 65 becomes 32 where it
  // has 40. Several cases sit on the limit itself, to show that the limit still passes.
  struct Case {
    const char* what;
    std::function<void(Settings&)> set;
    std::function<bool(const Settings&)> ok;
  };
  // The volume limit depends on volumeunlinked: 1001 is refused while the channels are linked, but
  // 2000 passes when they are not. For listboxmode, 1 and 32 gain the bit of value 2, while 17,
  // which has 16 set, stays. List widths are 20 less than window 3: a width of 600 gives 580, as
  // the factory's 422 gives 402.
  const std::vector<Case> cases = {
      {"eqpreset 16", [](Settings& s) { s.eqpreset = 16; }, [](const Settings& s) { return s.eqpreset == 0; }},
      {"eqpreset -1", [](Settings& s) { s.eqpreset = -1; }, [](const Settings& s) { return s.eqpreset == 0; }},
      {"eqpreset 15", [](Settings& s) { s.eqpreset = 15; }, [](const Settings& s) { return s.eqpreset == 15; }},
      {"buffermode 3", [](Settings& s) { s.buffermode = 3; }, [](const Settings& s) { return s.buffermode == 0; }},
      {"buffermode 2", [](Settings& s) { s.buffermode = 2; }, [](const Settings& s) { return s.buffermode == 2; }},
      {"songmem 5000", [](Settings& s) { s.songmem = 5000; }, [](const Settings& s) { return s.songmem == 16; }},
      {"songmem 2047", [](Settings& s) { s.songmem = 2047; }, [](const Settings& s) { return s.songmem == 2047; }},
      {"fileoutformat 6", [](Settings& s) { s.fileoutformat = 6; }, [](const Settings& s) { return s.fileoutformat == 0; }},
      {"separation 101", [](Settings& s) { s.separation = 101; }, [](const Settings& s) { return s.separation == 50; }},
      {"pan -1", [](Settings& s) { s.pan = -1; }, [](const Settings& s) { return s.pan == 50; }},
      {"gain 65", [](Settings& s) { s.gain = 65; }, [](const Settings& s) { return s.gain == 32; }},
      {"gain 64", [](Settings& s) { s.gain = 64; }, [](const Settings& s) { return s.gain == 64; }},
      {"windowsizeset 2", [](Settings& s) { s.windowsizeset = 2; }, [](const Settings& s) { return s.windowsizeset == 0; }},
      {"listboxmode 1", [](Settings& s) { s.listboxmode = 1; }, [](const Settings& s) { return s.listboxmode == 3; }},
      {"listboxmode 32", [](Settings& s) { s.listboxmode = 32; }, [](const Settings& s) { return s.listboxmode == 34; }},
      {"listboxmode 17", [](Settings& s) { s.listboxmode = 17; }, [](const Settings& s) { return s.listboxmode == 17; }},
      {"band 200", [](Settings& s) { s.eqleft[3].bands[7] = 200; }, [](const Settings& s) { return s.eqleft[3].bands[7] == 32; }},
      {"band -1 right", [](Settings& s) { s.eqright[15].bands[30] = -1; }, [](const Settings& s) { return s.eqright[15].bands[30] == 32; }},
      {"band 64", [](Settings& s) { s.eqleft[0].bands[0] = 64; }, [](const Settings& s) { return s.eqleft[0].bands[0] == 64; }},
      {"preamp 99", [](Settings& s) { s.eqleft[2].preamp = 99; }, [](const Settings& s) { return s.eqleft[2].preamp == 0; }},
      {"preamp -17 right", [](Settings& s) { s.eqright[0].preamp = -17; }, [](const Settings& s) { return s.eqright[0].preamp == 0; }},
      {"preamp -16", [](Settings& s) { s.eqleft[2].preamp = -16; }, [](const Settings& s) { return s.eqleft[2].preamp == -16; }},
      {"linked volume 1001", [](Settings& s) { s.volumeleft = 1001; }, [](const Settings& s) { return s.volumeleft == 500; }},
      {"linked volume -1", [](Settings& s) { s.volumeright = -1; }, [](const Settings& s) { return s.volumeright == 500; }},
      {"unlinked volume 1500",
       [](Settings& s) { s.volumeunlinked = 1; s.volumeleft = 1500; s.volumeright = 2000; },
       [](const Settings& s) { return s.volumeleft == 1500 && s.volumeright == 2000; }},
      {"unlinked volume 2001",
       [](Settings& s) { s.volumeunlinked = 1; s.volumeright = 2001; },
       [](const Settings& s) { return s.volumeright == 500; }},
      {"keyshortcuts 0", [](Settings& s) { s.keyshortcuts = 0; }, [](const Settings& s) { return s.keyshortcuts == 1; }},
      {"long preset name",
       [](Settings& s) { memset(s.eqleft[4].name, 'A', 32); },
       [](const Settings& s) { return std::string(s.eqleft[4].name) == std::string(31, 'A'); }},
      {"unterminated device",
       [](Settings& s) { memset(s.inputdevice, 'D', 260); memset(s.reserved2, 'R', 260); },
       [](const Settings& s) { return strlen(s.inputdevice) == 259 && strlen(s.reserved2) == 259; }},
      {"wrong slot code",
       [](Settings& s) { s.formats[7].code = 3; s.formats[7].bitrateindex = 1; s.formats[2].bitrateindex = 11; },
       [](const Settings& s) {
         // A wrong code resets the whole slot, so slot 7 also loses its bitrate index of 1 and
         // gets 8. Slot 2 has the right code, and its index of 11 is kept.
         return s.formats[7].code == 7 && s.formats[7].bitrateindex == 8 && s.formats[2].bitrateindex == 11;
       }},
      {"window 2 off screen",
       [](Settings& s) { s.windows[2].x[1] = 5000; s.windows[2].h[1] = 5; },
       [](const Settings& s) { return s.windows[2].x[1] == 20 && s.windows[2].h[1] == 90; }},
      {"window 9 too small in the current set",
       [](Settings& s) { s.windowsizeset = 1; s.windows[9].w[1] = 3; s.windows[9].x[1] = -7; s.windows[9].x[0] = -7; },
       [](const Settings& s) { return s.windows[9].w[1] == 530 && s.windows[9].x[1] == 671 && s.windows[9].x[0] == -7; }},
      {"extreme geometry",
       [](Settings& s) { s.windows[4].x[0] = INT32_MIN; s.windows[4].w[0] = INT32_MAX; s.windows[3].w[0] = INT32_MIN; },
       [](const Settings& s) { return s.windows[4].x[0] == 20 && s.windows[4].w[0] == 743 && s.windows[3].w[0] == 422; }},
      {"list widths follow window 3",
       [](Settings& s) { s.windows[3].w[0] = 600; s.listwidths[1] = 100; s.listwidths[5] = 100; },
       [](const Settings& s) { return s.listwidths[1] == 580 && s.listwidths[0] == 580 && s.listwidths[5] == 402; }},
  };
  // Every case starts from a new factory record, so none depends on another. The return value is 0
  // even when something was corrected. Window 9 is checked in the current size set only, which is
  // why its x of -7 survives in set 0; window 2 is corrected in set 1 while set 0 is current.
  for (const Case& c : cases) {
    Settings s = Factory();
    c.set(s);
    EXPECT_EQ(ValidateSettings(s), 0);
    EXPECT_TRUE(c.ok(s)) << c.what;
  }
}

// The argument is a format number and not a slot index: 2 resets slot 3. The numbers 0 and -1 are
// special, and a number without a slot changes nothing.
TEST_F(SettingsFiles, FormatSlotResets) {
  Settings s = Factory();
  s.formats[3].bitrateindex = 1;
  s.formats[8].bitrateindex = 1;
  // The flag lives in slot 0, so it survives the reset of format 2 and is cleared by the reset of
  // 0.
  RestartStreams(s) = 1;
  ResetFormatSlots(s, 2);
  EXPECT_EQ(s.formats[3].bitrateindex, 8);
  EXPECT_EQ(s.formats[8].bitrateindex, 1) << "only the slot of FLAC";
  EXPECT_EQ(RestartStreams(s), 1);
  ResetFormatSlots(s, 0);
  EXPECT_EQ(RestartStreams(s), 0);
  EXPECT_EQ(s.formats[8].bitrateindex, 1);
  ResetFormatSlots(s, 9);  // no such format: nothing happens
  // -1 takes in the slots that the earlier calls passed over, slot 8 among them.
  ResetFormatSlots(s, -1);
  EXPECT_EQ(s.formats[8].bitrateindex, 8);
}

// The result is 0 for the current version, 1 for 0.1.27, which can be upgraded, and 2 for anything
// else. Text after the sixth character is ignored, so "0.1.29X" still counts as current. "0.1.2"
// does not, because its sixth byte is a zero.
TEST(SettingsVersion, ComparesSixBytes) {
  struct Case {
    std::string trailer;
    int expected;
  } cases[] = {
      {Trailer("0.1.29"), 0},      {Trailer("0.1.29X"), 0},      {Trailer("0.1.27"), 1},
      {Trailer("0.1.27 beta"), 1}, {Trailer("0.1.28"), 2},       {Trailer("0.1.2"), 2},
      {std::string(16, '\0'), 2},  {std::string(16, '\xff'), 2}, {Trailer("1.1.29"), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckSettingsVersion(c.trailer.data()), c.expected) << c.trailer;
}

// ---- loading a playlist's settings

TEST_F(SettingsFiles, NewPlaylistGetsFactorySettingsFile) {
  // With neither a playlist file nor a default file, the load succeeds and writes the factory
  // record as the playlist's file.
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_TRUE(SameBytes(ReadFile(playlistsets()), Bytes(Factory())));
  EXPECT_FALSE(fs::exists(g_defaultsetspath)) << "a missing default file stays missing";
  EXPECT_STREQ(g_lastsettingsread, g_settingspath);
  EXPECT_TRUE(SameBytes(Bytes(g_sets), Bytes(Factory())));
}

TEST_F(SettingsFiles, NewPlaylistGetsTheDefaults) {
  Settings defaults = Marked();
  // The default file is copied into the playlist's own file, so a later change of the defaults
  // does not reach this playlist.
  WriteFile(g_defaultsetspath, Bytes(defaults));
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.volumeleft, 777);
  EXPECT_TRUE(SameBytes(ReadFile(playlistsets()), Bytes(defaults)));
}

TEST_F(SettingsFiles, LiveInputGetsItsFactorySettings) {
  // A default file is present on purpose: the live input must pass over it and take its own
  // factory values, hence 700 and not 777.
  WriteFile(g_defaultsetspath, Bytes(Marked()));
  snprintf(g_settingspath, 260, "%s", g_audioinsetspath);
  ASSERT_EQ(LoadSettings(), 0);
  Settings audioin{};
  LoadFactorySettingsAudioIn(audioin);
  EXPECT_TRUE(SameBytes(ReadFile(g_audioinsetspath), Bytes(audioin)));
  EXPECT_EQ(g_sets.volumeleft, 700);
}

// An ordinary playlist's file has to be exactly 10328 bytes long and end in the current version. A
// current version on 9024 bytes, the length of an old file, is refused too. In each refused case
// the load still returns 0, and the file on disk is overwritten.
TEST_F(SettingsFiles, PlaylistFileLengths) {
  const Settings marked = Marked();
  struct Case {
    const char* what;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"empty", "", false},
      {"trailer only", FileOfLength(16, marked, "0.1.29"), false},
      {"9024 bytes of the current version", FileOfLength(9024, marked, "0.1.29"), false},
      {"10000 bytes", FileOfLength(10000, marked, "0.1.29"), false},
      {"exact record", Bytes(marked), true},
      {"20000 bytes", FileOfLength(20000, marked, "0.1.29"), false},
      {"garbage", std::string(10328, '\xa7'), false},
      {"record of an unknown version", FileOfLength(10328, marked, "0.2.00"), false},
  };
  for (const Case& c : cases) {
    // Clearing the live record makes sure that a volume of 777 comes from this case's file and not
    // from the case before.
    g_sets = Settings{};
    g_lastsettingsread[0] = 0;
    WriteFile(playlistsets(), c.bytes);
    ASSERT_EQ(LoadSettings(), 0) << c.what;
    if (c.loads) {
      EXPECT_EQ(g_sets.volumeleft, 777) << c.what;
      EXPECT_TRUE(SameBytes(ReadFile(playlistsets()), c.bytes)) << c.what << ": a loaded file is not rewritten";
      EXPECT_TRUE(SameBytes(Bytes(g_setssaved), c.bytes)) << c.what;
    } else {
      EXPECT_EQ(g_sets.volumeleft, 1000) << c.what;
      EXPECT_TRUE(SameBytes(ReadFile(playlistsets()), Bytes(Factory()))) << c.what << ": replaced by the defaults";
    }
    EXPECT_EQ(g_sets.keyshortcuts, 1);
    EXPECT_STREQ(g_lastsettingsread, g_settingspath);
  }
}

TEST_F(SettingsFiles, LoadMessages) {
  KeepLogOn();
  WriteFile(playlistsets(), std::string(10328, '\xa7'));
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_TRUE(Logged("LoadSettings '" + playlistsets().string() +
                     "' unable to determine if previous settings version is 0.1.29"))
      << Log();

  // The load above put the factory logflags of 6 into g_sets, so the flags have to be cleared
  // again before the next messages are expected.
  KeepLogOn();
  WriteFile(playlistsets(), "");
  ASSERT_EQ(LoadSettings(), 0);
  // The trailer is sought 16 bytes back from the end. In an empty file that lies before the start,
  // which fseek refuses with EINVAL, 22.
  EXPECT_TRUE(Logged("LoadSettings fseek errno=22")) << Log();
  EXPECT_TRUE(Logged("LoadSettings fread errno=")) << Log();

  // Without a path the load stops early with 2, and the live settings must come through unchanged.
  const Settings before = g_sets;
  g_settingspath[0] = 0;
  EXPECT_EQ(LoadSettings(), 2);
  EXPECT_TRUE(Logged("LoadSettings cannot load settings, no file name"));
  EXPECT_TRUE(SameBytes(Bytes(g_sets), Bytes(before)));
}

TEST_F(SettingsFiles, LoadedValuesAreValidated) {
  Settings s = Marked();
  s.eqpreset = 16;
  s.buffermode = 3;
  s.songmem = 5000;
  s.listboxmode = 1;
  s.keyshortcuts = 0;
  // The file has a valid length and version, so the load accepts it and repairs the bad fields one
  // by one. The repairs go into g_sets only.
  WriteFile(playlistsets(), Bytes(s));
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.eqpreset, 0);
  EXPECT_EQ(g_sets.buffermode, 0);
  EXPECT_EQ(g_sets.songmem, 16);
  EXPECT_EQ(g_sets.listboxmode, 3u);
  EXPECT_EQ(g_sets.keyshortcuts, 1);
  EXPECT_EQ(g_setssaved.songmem, 5000) << "the saved image is the file as read";
}

TEST_F(SettingsFiles, SongCountOfAnEmptyList) {
  // A negative count is raised to 0 for an ordinary playlist. What exempts the CD list is
  // g_playlistpath; the settings path is the same in both halves.
  g_songsnum = -4;
  LoadSettings();
  EXPECT_EQ(g_songsnum, 0);
  snprintf(g_playlistpath, 260, "%s", g_cdlistpath);
  g_songsnum = -4;
  LoadSettings();
  EXPECT_EQ(g_songsnum, -4) << "the CD playlist keeps its count";
}

// An old file is the first 9008 bytes of today's record plus a 16-byte trailer. The upgrade keeps
// those fields except inputmonitor, zeroes the newer ones, stamps the version and writes the
// longer file back.
TEST_F(SettingsFiles, UpgradeFrom127) {
  KeepLogOn();
  Settings old = Marked();
  old.inputmonitor = 0;
  old.volumeright = 321;
  memset(old.reserved1, 0x11, sizeof old.reserved1);
  std::string bytes = Bytes(old).substr(0, 9008) + Trailer("0.1.27");
  ASSERT_EQ(bytes.size(), 9024u);
  WriteFile(playlistsets(), bytes);
  g_sets = Marked();  // what the previous playlist left must not survive in the new fields

  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.inputmonitor, 1);
  // Marked sets this field and the output device in the part past byte 9008. The old file has
  // neither, so they must come out empty and not keep what g_sets held before.
  EXPECT_EQ(g_sets.separatestreams, 0);
  EXPECT_STREQ(g_sets.outputdevice, "");
  EXPECT_EQ(g_sets.volumeleft, 777);
  EXPECT_EQ(g_sets.volumeright, 321);
  EXPECT_EQ(g_sets.eqpreset, 5);
  EXPECT_EQ(std::string(g_sets.reserved1, 28), std::string(28, '\x11'));

  const std::string file = ReadFile(playlistsets());
  ASSERT_EQ(file.size(), 10328u);
  // The comparison leaves out bytes 20 to 23, which are inputmonitor: the old file has 0 there and
  // the upgrade stores 1. The 1304 bytes from 9008 to 10312 are the new fields, all zero.
  EXPECT_TRUE(SameBytes(file.substr(0, 20), bytes.substr(0, 20)));
  EXPECT_TRUE(SameBytes(file.substr(24, 9008 - 24), bytes.substr(24, 9008 - 24))) << "all but inputmonitor kept";
  EXPECT_TRUE(SameBytes(file.substr(9008, 10312 - 9008), std::string(10312 - 9008, '\0')));
  EXPECT_EQ(file.substr(10312), Trailer("0.1.29"));
  EXPECT_TRUE(Logged("LoadSettings updated '" + playlistsets().string() + "' to settings version 0.1.29"))
      << Log();

  // A 0.1.27 trailer on a file of another length is not an old settings file.
  WriteFile(playlistsets(), Bytes(old).substr(0, 9500) + Trailer("0.1.27"));
  // This file is 9500 + 16 = 9516 bytes long, not 9024, so it is replaced by the defaults and the
  // volume is back at 1000.
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.volumeleft, 1000);
}

// ---- the special files of the drop and CD playlists

TEST_F(SettingsFiles, DropSettingsHaveNoLengthCheck) {
  snprintf(g_settingspath, 260, "%s", g_dropsetspath);
  // Longer than a record: its first 10328 bytes are the record.
  WriteFile(g_dropsetspath, FileOfLength(20000, Marked(), "0.1.29"));
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.volumeleft, 777);

  // Shorter: the record cannot be read, so the defaults replace it.
  g_lastsettingsread[0] = 0;
  WriteFile(g_dropsetspath, FileOfLength(10000, Marked(), "0.1.29"));
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.volumeleft, 1000);
  // The drop list's own factory value: songs named on the command line play at once.
  Settings dropfactory = Factory();
  // Factory() does not set this here, because g_playlistpath still names the ordinary list. The
  // loader goes by the settings path, so the expected record gets autoplay by hand.
  dropfactory.autoplay = 1;
  EXPECT_TRUE(SameBytes(ReadFile(g_dropsetspath), Bytes(dropfactory)));

  // The same drop file as a plain playlist's settings has to be exactly one record.
  snprintf(g_settingspath, 260, "%s", playlistsets().c_str());
  WriteFile(playlistsets(), FileOfLength(20000, Marked(), "0.1.29"));
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.volumeleft, 1000);
}

TEST_F(SettingsFiles, SpecialFileInMemoryIsNotReadAgain) {
  snprintf(g_settingspath, 260, "%s", g_dropsetspath);
  WriteFile(g_dropsetspath, Bytes(Marked()));
  ASSERT_EQ(LoadSettings(), 0);
  // The change is only in memory. Reading the file again would lose it, so pan and volume together
  // show that the second load left g_sets alone.
  g_sets.pan = 10;  // a change made by a command
  Settings other = Marked();
  other.volumeleft = 5;
  WriteFile(g_dropsetspath, Bytes(other));
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.pan, 10);
  EXPECT_EQ(g_sets.volumeleft, 777);

  // An ordinary playlist's file is read every time.
  snprintf(g_settingspath, 260, "%s", playlistsets().c_str());
  WriteFile(playlistsets(), Bytes(Marked()));
  ASSERT_EQ(LoadSettings(), 0);
  WriteFile(playlistsets(), Bytes(other));
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.volumeleft, 5);
}

TEST_F(SettingsFiles, CdSettingsAreSpecialOnlyWithTheCdPlaylist) {
  const std::string longfile = FileOfLength(20000, Marked(), "0.1.29");  // titlemode 0
  snprintf(g_playlistpath, 260, "%s", g_cdlistpath);
  snprintf(g_settingspath, 260, "%s", g_cdsetspath);
  WriteFile(g_cdsetspath, longfile);
  // A file of 20000 bytes loads only under the special rule, so its length shows which rule was
  // applied. The same bytes serve for the drop file below, where they are refused.
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.volumeleft, 777);

  // With the CD playlist current the drop file is an ordinary one.
  snprintf(g_settingspath, 260, "%s", g_dropsetspath);
  WriteFile(g_dropsetspath, longfile);
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.volumeleft, 1000);
  EXPECT_EQ(g_sets.titlemode, 1) << "factory settings of the CD playlist";
}

// ---- the default settings file

TEST_F(SettingsFiles, DefaultFileLengths) {
  const Settings marked = Marked();
  struct Case {
    const char* what;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"empty", "", false},
      {"trailer only", FileOfLength(16, marked, "0.1.29"), false},
      {"10000 bytes", FileOfLength(10000, marked, "0.1.29"), false},
      {"exact record", Bytes(marked), true},
      {"20000 bytes", FileOfLength(20000, marked, "0.1.29"), true},
      {"garbage", std::string(10328, '\xa7'), false},
  };
  for (const Case& c : cases) {
    WriteFile(g_defaultsetspath, c.bytes);
    Settings s{};
    // The return value is 0 whether the file was used or replaced, so the volume and the file's
    // contents have to tell the two apart. Unlike an ordinary playlist's file, one that is too
    // long is accepted here and stays as it is on disk.
    ASSERT_EQ(LoadDefaultSettings(s), 0) << c.what;
    EXPECT_EQ(s.volumeleft, c.loads ? 777 : 1000) << c.what;
    EXPECT_TRUE(SameBytes(ReadFile(g_defaultsetspath), c.loads ? c.bytes : Bytes(Factory())))
        << c.what << (c.loads ? ": left alone" : ": replaced by factory settings");
  }
}

TEST_F(SettingsFiles, DefaultFileMessages) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {"LoadDefaultSettings fseek errno=22",
            "LoadDefaultSettings failed, saving factory settings as defaults"}},
      {FileOfLength(10000, Marked(), "0.1.29"),
       {"LoadDefaultSettings fread errno=", "LoadDefaultSettings failed, saving factory settings as defaults"}},
      {std::string(300, 'g'), {"LoadDefaultSettings unknown settings version, saving factory settings as defaults"}},
  };
  // The cases fail at different steps. The empty file has no trailer to seek to; the one of 10000
  // bytes has a good trailer but is too short for a record; the 300 letters end in no known
  // version.
  for (const Case& c : cases) {
    // The log is appended to, so a line from the case before could otherwise satisfy this one.
    fs::remove(dir_ / "ovlog.txt");
    KeepLogOn();
    WriteFile(g_defaultsetspath, c.bytes);
    Settings s{};
    LoadDefaultSettings(s);
    for (const std::string& line : c.lines) EXPECT_TRUE(Logged(line)) << line << "\n" << Log();
  }
}

TEST_F(SettingsFiles, DefaultFileUpgradeFrom127) {
  KeepLogOn();
  Settings old = Marked();
  old.inputmonitor = 0;
  // The file is 9008 + 16 = 9024 bytes, the same old form as for a playlist, and it is likewise
  // rewritten in place at full length.
  WriteFile(g_defaultsetspath, Bytes(old).substr(0, 9008) + Trailer("0.1.27"));
  Settings s{};
  ASSERT_EQ(LoadDefaultSettings(s), 0);
  EXPECT_EQ(s.volumeleft, 777);
  EXPECT_EQ(s.inputmonitor, 1);
  EXPECT_STREQ(s.outputdevice, "");
  const std::string file = ReadFile(g_defaultsetspath);
  ASSERT_EQ(file.size(), 10328u);
  EXPECT_EQ(file.substr(10312), Trailer("0.1.29"));
  EXPECT_TRUE(Logged("LoadDefaultSettings updated default settings to settings version 0.1.29")) << Log();
}

// Saving as default writes the record exactly as given. The version is not stamped, in contrast to
// SaveSettings, so the caller is responsible for passing one that can be loaded again.
TEST_F(SettingsFiles, SaveAsDefaultKeepsTheRecordVersion) {
  Settings s = Factory();
  memcpy(s.version, "0.0.99", 7);
  ASSERT_EQ(SaveSettingsAsDefault(s), 0);
  EXPECT_TRUE(SameBytes(ReadFile(g_defaultsetspath), Bytes(s)));
  EXPECT_STREQ(s.version, "0.0.99");
}

// Keys change g_sets; only a change is written, and then whole, over the loaded file.
TEST_F(SettingsFiles, ChangedSettingsAreSavedAndUnchangedOnesLeftAlone) {
  SetPath(g_settingspath, playlistsets());
  WriteFile(playlistsets(), Bytes(Marked()));
  ASSERT_EQ(LoadSettings(), 0);
  const fs::file_time_type when = fs::last_write_time(playlistsets());
  // Moves the time back an hour, so that even a write within the file system's clock step would
  // show as a change.
  fs::last_write_time(playlistsets(), when - std::chrono::hours(1));
  EXPECT_EQ(SaveSettingsIfChanged(), 0);
  EXPECT_EQ(fs::last_write_time(playlistsets()), when - std::chrono::hours(1)) << "not written";
  StoreSetting(g_sets.random, 1 - g_sets.random);
  StoreSetting(g_sets.volumeleft, 450);
  EXPECT_EQ(SaveSettingsIfChanged(), 0);
  Settings expected = g_sets;
  // Saving stamps the version, so the expected image has to carry it as well.
  memcpy(expected.version, "0.1.29", 7);
  EXPECT_TRUE(SameBytes(ReadFile(playlistsets()), Bytes(expected)));
  g_lastsettingsread[0] = 0;
  ASSERT_EQ(LoadSettings(), 0);
  EXPECT_EQ(g_sets.volumeleft, 450);
}

TEST_F(SettingsFiles, SaveFailures) {
  KeepLogOn();
  g_settingspath[0] = 0;
  EXPECT_EQ(SaveSettings(), 6);
  EXPECT_TRUE(Logged("SaveSettings failed, null settings path"));

  // The parent folder does not exist, so opening fails even for root, which ignores permission
  // bits.
  const fs::path nowhere = dir_ / "missing" / "x.ovs";
  SetPath(g_settingspath, nowhere);
  EXPECT_EQ(SaveSettings(), 3);
  EXPECT_TRUE(Logged("SaveSettings ovfopen failed on '" + nowhere.string() + "'"));
  // There is nothing to load at this path, so the load falls back to the defaults and tries to
  // save them there. That save fails, and the load reports 6.
  EXPECT_EQ(LoadSettings(), 6) << "the fall-back defaults cannot be written";

  SetPath(g_defaultsetspath, nowhere);
  EXPECT_EQ(SaveSettingsAsDefault(Factory()), 1);
  EXPECT_TRUE(Logged("SaveSettingsAsDefault error ovfopen '" + nowhere.string() + "'"));
}

// ---- window sizes

TEST_F(SettingsFiles, AltSizesTwiceReturns) {
  // The call flips between the two size sets and leaves no third state, so calling it twice brings
  // back the first.
  g_sets = Factory();
  WindowAltSizes();
  EXPECT_EQ(g_sets.windowsizeset, 1);
  WindowAltSizes();
  EXPECT_EQ(g_sets.windowsizeset, 0);
}

TEST_F(SettingsFiles, SavedSizesWithoutFilesAreFactory) {
  g_sets = Factory();
  // Spoils a position in the first set and a height in the second, so that both sets must be
  // restored. Window 0 is left out, as in the other geometry tests.
  for (int id = 1; id < OV_WINDOWS; ++id) g_sets.windows[id].x[0] = g_sets.windows[id].h[1] = 1;
  g_sets.listwidths[6] = 3;
  g_settingspath[0] = 0;
  EXPECT_EQ(DoSavedSize(), 0);
  EXPECT_TRUE(SameBytes(Bytes(g_sets), Bytes(Factory())));
}

TEST_F(SettingsFiles, SavedSizesComeFromTheFile) {
  KeepLogOn();
  g_sets = Factory();
  Settings saved = Factory();
  saved.windowsizeset = 1;
  saved.windows[7].x[1] = 800;
  saved.windows[7].open = 1;
  saved.volumeleft = 1;
  // The record is the end of the file, whatever comes before it.
  WriteFile(playlistsets(), std::string(100, 'p') + Bytes(saved));
  EXPECT_EQ(DoSavedSize(), 0);
  EXPECT_EQ(g_sets.windowsizeset, 1);
  EXPECT_EQ(g_sets.windows[7].x[1], 800);
  EXPECT_EQ(g_sets.windows[7].open, 0) << "open flags are not sizes";
  // The saved volume is 1, so 1000 shows that only the sizes were taken from the file.
  EXPECT_EQ(g_sets.volumeleft, 1000);

  // With no playlist the default file is used.
  g_settingspath[0] = 0;
  saved.windows[7].x[1] = 900;
  saved.windowsizeset = 7;  // out of range: the first set
  WriteFile(g_defaultsetspath, Bytes(saved));
  EXPECT_EQ(DoSavedSize(), 0);
  EXPECT_EQ(g_sets.windows[7].x[1], 900);
  EXPECT_EQ(g_sets.windowsizeset, 0);

  const Settings before = g_sets;
  WriteFile(g_defaultsetspath, "short");
  EXPECT_EQ(DoSavedSize(), 2);
  EXPECT_TRUE(Logged(std::string("DoSavedSize fread failed on '") + g_defaultsetspath + "'")) << Log();
  // A playlist path that is set but names no file is an error, 1; the default file is not tried in
  // its place. Neither failure may leave half-applied sizes in g_sets.
  SetPath(g_settingspath, dir_ / "none.ovs");
  EXPECT_EQ(DoSavedSize(), 1);
  EXPECT_TRUE(Logged(std::string("DoSavedSize ovfopen failed on '") + g_settingspath + "'")) << Log();
  EXPECT_TRUE(SameBytes(Bytes(g_sets), Bytes(before)));
}

// Both calls replace the geometry and keep the windows' open flags. They differ in the current
// set: the default sizes bring theirs along, so 0 becomes 1, while the factory sizes leave that 1
// in place.
TEST_F(SettingsFiles, DefaultAndFactorySizes) {
  g_sets = Factory();
  Settings defaults = Factory();
  defaults.windowsizeset = 1;
  defaults.windows[3].w[0] = 500;
  defaults.windows[3].open = 0;
  WriteFile(g_defaultsetspath, Bytes(defaults));
  WindowDefaultSizes();
  EXPECT_EQ(g_sets.windowsizeset, 1);
  EXPECT_EQ(g_sets.windows[3].w[0], 500);
  EXPECT_EQ(g_sets.windows[3].open, 1);

  WindowFactorySizes();
  EXPECT_EQ(g_sets.windows[3].w[0], 422);
  EXPECT_EQ(g_sets.windowsizeset, 1) << "the factory sizes keep the current set";
}

}  // namespace
