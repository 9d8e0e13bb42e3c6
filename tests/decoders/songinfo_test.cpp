#include "decoders/songinfo.h"

#include <cerrno>
#include <cstring>

#include "decodertest.h"
#include "decoders/id3tags.h"
#include "engine/memfile.h"
#include "player/songmemory.h"
#include "platform/text.h"

using namespace dectest;

namespace {

std::vector<std::wstring> g_lines;
void CaptureLine(const std::wstring& text) { g_lines.push_back(text); }

// ID3v2.4 tags by hand, for what no encoder writes: several strings in a frame, other encodings,
// oversized claims.
std::string SyncSafe(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>((v >> (21 - 7 * i)) & 0x7f);
  return s;
}
std::string Frame(const char* id, const std::string& body) { return id + SyncSafe(uint32_t(body.size())) + std::string(2, '\0') + body; }
std::string Text(const char* id, const std::string& latin1) { return Frame(id, std::string(1, '\0') + latin1); }
std::string Comment(const std::string& desc, const std::string& text) {
  return Frame("COMM", std::string(1, '\0') + "eng" + desc + std::string(1, '\0') + text);
}
std::string Tag(const std::string& frames) { return std::string("ID3\x04\x00\x00", 6) + SyncSafe(uint32_t(frames.size())) + frames; }

class SongInfoTest : public DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    saved_view_ = g_infoviewline;
    g_infoviewline = CaptureLine;
    g_lines.clear();
  }
  void TearDown() override {
    g_infoviewline = saved_view_;
    DecoderTest::TearDown();
  }
  void Run(const std::string& cmd) {
    std::string full = "cd '" + dir_.string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  std::string PathOf(const std::string& name) { return (dir_ / name).string(); }
  // The lines for a song from disk (direct 1) or from song memory (0).
  std::vector<std::wstring> Info(const std::string& name, int direct, uint64_t* size = nullptr) {
    std::string path = PathOf(name);
    if (!direct) {
      LoadIntoSongMemory(path);
    }
    g_lines.clear();
    uint64_t got = DumpSongInfo(path.c_str(), nullptr, direct);
    if (size) *size = got;
    return g_lines;
  }
  // The lines after "id3 tag:".
  std::vector<std::wstring> TagLines(const std::string& name, int direct) {
    std::vector<std::wstring> all = Info(name, direct);
    auto at = std::find(all.begin(), all.end(), L"id3 tag:");
    if (at == all.end()) return {};
    return std::vector<std::wstring>(at + 1, all.end());
  }
  void (*saved_view_)(const std::wstring&) = nullptr;
  std::string song_;
};

std::string Describe(const std::vector<std::wstring>& lines) {
  std::string s;
  for (const auto& l : lines) s += ovNarrow(l) + "|\n";
  return s;
}

}  // namespace

// The whole listing of a tagged MP3, the same from disk and from song memory.
TEST_F(SongInfoTest, Mp3LinesWithTheirId3Frames) {
  Sox("-n -r 44100 -c 2 -b 16 base.wav synth 2 sine 440");
  Run("lame --quiet -b 128 -t --id3v2-only --tt Song --ta Band --tg Rock --tc 'Nice one' base.wav song.mp3");
  const uint64_t bytes = fs::file_size(dir_ / "song.mp3");
  ASSERT_GE(bytes, 1000u);
  ASSERT_LT(bytes, 1000000u);
  const uint64_t ms = bytes * 8 / 128;
  const std::vector<std::wstring> want = {
      ovFormat(L"Size : %d,%03d bytes", int(bytes / 1000), int(bytes % 1000)),
      ovFormat(L"Duration : %ls", ovFormatMs(ms).c_str()),
      L"Layer : 3",
      L"Mode : joint (MS/intensity) stereo",
      L"Bitrate : 128000",
      L"Samplerate : 44100",
      L"id3 tag:",
      L"     Title: Song",
      L"    Artist: Band",
      L"     Genre: Rock",
      L"   Comment: Nice one",
  };
  for (int direct = 1; direct >= 0; direct--) {
    SCOPED_TRACE(direct);
    uint64_t size = 0;
    std::vector<std::wstring> got = Info("song.mp3", direct, &size);
    EXPECT_EQ(size, bytes);
    // lame may add frames of its own (encoder settings), which the table does not list.
    EXPECT_EQ(got, want) << Describe(got);
  }
}

// A VBR file shows its Xing lines and the average bitrate they give (its frames each have their
// own); mono and layer II name their mode and layer.
TEST_F(SongInfoTest, XingLinesLayerAndMode) {
  Sox("-n -r 44100 -c 2 -b 16 base.wav synth 2 sine 440");
  Run("lame --quiet -V 4 base.wav vbr.mp3");
  Run("lame --quiet -m m -b 64 base.wav mono.mp3");
  Run("ffmpeg -v quiet -i base.wav -c:a mp2 -b:a 192k -f mp2 song.mp2");
  std::vector<std::wstring> vbr = Info("vbr.mp3", 1);
  ASSERT_GE(vbr.size(), 9u) << Describe(vbr);
  EXPECT_EQ(vbr[2], L"Xing:");
  EXPECT_EQ(vbr[3].rfind(L"Frames : ", 0), 0u);
  EXPECT_EQ(vbr[4], ovFormat(L"Bytes : %lu", static_cast<unsigned long>(fs::file_size(dir_ / "vbr.mp3"))));
  EXPECT_EQ(vbr[5], L"Layer : 3");
  const uint64_t frames = std::stoul(vbr[3].substr(9)), bytes = fs::file_size(dir_ / "vbr.mp3");
  const uint64_t average = (bytes * 8 * 44100 + frames * 1152 / 2) / (frames * 1152);
  EXPECT_NE(std::find(vbr.begin(), vbr.end(), ovFormat(L"Bitrate : %ld", static_cast<long>(average))), vbr.end())
      << Describe(vbr);
  std::vector<std::wstring> mono = Info("mono.mp3", 1);
  EXPECT_NE(std::find(mono.begin(), mono.end(), L"Mode : single channel"), mono.end()) << Describe(mono);
  std::vector<std::wstring> mp2 = Info("song.mp2", 1);
  EXPECT_NE(std::find(mp2.begin(), mp2.end(), L"Layer : 2"), mp2.end()) << Describe(mp2);
  EXPECT_NE(std::find(mp2.begin(), mp2.end(), L"no id3 tag"), mp2.end()) << Describe(mp2);
}

// Labels, extra strings, notices, encodings, the comment broken at 66 characters, cut lines.
TEST_F(SongInfoTest, Id3FramesAsTheTableLaysThemOut) {
  Sox("-n -r 44100 -c 2 -b 16 base.wav synth 1 sine 440");
  Run("lame --quiet -b 128 -t base.wav audio.mp3");
  std::string comment;
  for (int i = 0; comment.size() < 150; i++) comment += "word" + std::to_string(i) + " ";
  comment.resize(150);
  const std::string longtext(2000, 'x');
  // UTF-16 with BOM: "Ж" has no Latin-1 form, "é" has one.
  const std::string utf16 = std::string("\x01\xff\xfe", 3) + std::string("\x16\x04\xe9\x00!\x00", 6);
  const std::string frames = Text("TPE1", std::string("Band\0Crew", 9)) + Text("TIT2", "Caf\xe9") +
                             Frame("TIT3", utf16) + Text("TCOP", "2024 Someone") + Text("TCON", "17") +
                             Text("TALB", longtext) + Comment("iTunNORM", "skip me") +
                             Comment("", comment);
  WriteAll(dir_ / "tagged.mp3", Tag(frames) + ReadAll(dir_ / "audio.mp3"));
  const std::string ten(10, ' ');
  std::vector<std::wstring> disk = TagLines("tagged.mp3", 1);
  std::vector<std::wstring> mem = TagLines("tagged.mp3", 0);
  EXPECT_EQ(disk, mem);
  ASSERT_GE(disk.size(), 9u) << Describe(disk);
  size_t i = 0;
  EXPECT_EQ(disk[i++], L"     Title: Caf\u00e9");
  EXPECT_EQ(ovNarrow(disk[i]).substr(0, 11), ten + "\t");  // TIT3: no label
  EXPECT_NE(disk[i++].find(L"\u00e9!"), std::wstring::npos);
  EXPECT_EQ(disk[i++], ovWiden(ten + "\tCopyright (C) 2024 Someone\n"));
  EXPECT_EQ(disk[i++], L"    Artist: Band");
  EXPECT_EQ(disk[i++], ovWiden(ten + "\tCrew"));
  // The album line is cut to 511 bytes: "     Album: " is 12 of them.
  EXPECT_EQ(disk[i++], L"     Album: " + std::wstring(511 - 12, L'x'));
  EXPECT_EQ(disk[i++], L"     Genre: Rock");
  // 150 characters in lines of at most 66, broken at spaces, the first labelled.
  std::string joined;
  ASSERT_EQ(disk[i].rfind(L"   Comment: ", 0), 0u);
  ASSERT_EQ(disk.size() - i, 3u) << Describe(disk);
  for (size_t k = i; k < disk.size(); k++) {
    std::string body = ovNarrow(disk[k]).substr(k == i ? 12 : 11);
    if (k > i) {
      EXPECT_EQ(ovNarrow(disk[k]).substr(0, 11), ten + "\t");
    }
    EXPECT_LE(body.size(), 66u);
    joined += (k == i ? "" : " ") + body;
  }
  EXPECT_EQ(joined, comment);
}

// Damaged tags: claims beyond the file or of 256 MB, a truncated frame, an ID3v1 tag at the end.
TEST_F(SongInfoTest, DamagedAndOldTagsListWhatTheyCan) {
  Sox("-n -r 44100 -c 2 -b 16 base.wav synth 1 sine 440");
  Run("lame --quiet -b 128 -t base.wav audio.mp3");
  Run("lame --quiet -b 128 -t --id3v1-only --tt Old --ta Timer base.wav v1.mp3");
  const std::string audio = ReadAll(dir_ / "audio.mp3");
  std::string huge = std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + Text("TIT2", "Lost");
  std::string badframe = Tag(std::string("TIT2\x7f\x7f\x7f\x7f\x00\x00\x00Lost", 15));
  WriteAll(dir_ / "huge.mp3", huge + audio);
  WriteAll(dir_ / "badframe.mp3", badframe + audio);
  for (const char* name : {"huge.mp3", "badframe.mp3"}) {
    SCOPED_TRACE(name);
    for (int direct = 0; direct < 2; direct++) {
      std::vector<std::wstring> lines = Info(name, direct);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(std::find(lines.begin(), lines.end(), L"     Title: Lost"), lines.end()) << Describe(lines);
    }
  }
  for (int direct = 0; direct < 2; direct++) {
    std::vector<std::wstring> v1 = TagLines("v1.mp3", direct);
    ASSERT_GE(v1.size(), 2u) << Describe(v1);
    EXPECT_EQ(v1[0], L"     Title: Old");
    EXPECT_EQ(v1[1], L"    Artist: Timer");
  }
}

// A compressed frame (ID3v2.4, with its data length) is listed; one claiming to inflate to far
// more than its bytes can is a lie the library would allocate for: its tag is not listed.
TEST_F(SongInfoTest, CompressedFramesAreListedUnlessTheirClaimIsALie) {
  Sox("-n -r 44100 -c 2 -b 16 base.wav synth 0.2 sine 440");
  Run("lame --quiet -b 128 -t base.wav audio.mp3");
  const std::string audio = ReadAll(dir_ / "audio.mp3");
  const std::string packed("\x78\x9c\x63\x70\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x01\x00\x16\x00\x04\x16", 19);
  auto compressed = [&](uint32_t claim) {
    const std::string body = SyncSafe(claim) + packed;
    return std::string("TIT2") + SyncSafe(uint32_t(body.size())) + std::string("\x00\x09", 2) + body;
  };
  WriteAll(dir_ / "packed.mp3", Tag(compressed(11) + Text("TPE1", "Band")) + audio);
  WriteAll(dir_ / "lie.mp3", Tag(compressed(0x0fffffff) + Text("TPE1", "Band")) + audio);
  for (int direct = 0; direct < 2; direct++) {
    std::vector<std::wstring> lines = TagLines("packed.mp3", direct);
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"     Title: Compressed"), lines.end()) << Describe(lines);
    lines = Info("lie.mp3", direct);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), L"    Artist: Band"), lines.end()) << Describe(lines);
  }
}

// The size line's separators, the dispatch by extension, unreadable songs.
TEST_F(SongInfoTest, SizeLineAndDispatch) {
  struct Case {
    const char* name;
    uint64_t size;
    std::vector<std::wstring> lines;
  };
  const std::vector<Case> cases = {
      {"a.raw", 4567890, {L"Size : 4,567,890 bytes"}},
      {"b.raw", 12005, {L"Size : 12,005 bytes"}},
      {"c.raw", 999, {L"Size : 999 bytes"}},
      {"d.raw", 1000000, {L"Size : 1,000,000 bytes"}},
      {"e.ova", 0, {L"Size : 0 bytes"}},
      {"f.ogg", 10, {L"Size : 10 bytes", L"DumpInfoOgg failed"}},
      {"g.flac", 10, {L"Size : 10 bytes", L"flac comments:", L"DumpInfoFlac failed"}},
      {"h.m4a", 10, {L"Size : 10 bytes", L"DumpInfoMp4 failed"}},
      {"i.mp3", 5000, {L"Size : 5,000 bytes", L"DumpInfoMp3 failed"}},  // zeros: no frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir_ / c.name, std::string(c.size, '\0'));
    for (int direct = 0; direct < 2; direct++) {
      uint64_t size = 1;
      EXPECT_EQ(Info(c.name, direct, &size), c.lines);
      EXPECT_EQ(size, c.size);
    }
  }
  EXPECT_TRUE(Logged("Mp3GetHeaderInfo madscanheader failed on '" + PathOf("i.mp3") + "'"));
  // The AIF/WAV reader gives its own lines.
  Sox("-n -r 22050 -c 1 -b 16 tone.wav synth 2 sine 440");
  std::vector<std::wstring> wav = Info("tone.wav", 1);
  std::vector<std::wstring> want = {L"Channels : 1", L"SampleRate : 22050", ovFormat(L"Duration : %ls", ovFormatMs(2000).c_str())};
  ASSERT_EQ(wav.size(), 4u) << Describe(wav);
  EXPECT_EQ(std::vector<std::wstring>(wav.begin() + 1, wav.end()), want);
  // Not a song, or not there: nothing printed, size 0.
  WriteAll(dir_ / "notes.txt", "hello");
  uint64_t size = 1;
  EXPECT_TRUE(Info("notes.txt", 1, &size).empty());
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(Info("missing.mp3", 1, &size).empty());
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(Logged("DumpSongInfo 2 ovfopen '" + PathOf("missing.mp3") + "'"));
  g_batchcount = 0;
  g_lines.clear();
  EXPECT_EQ(DumpSongInfo(PathOf("missing.mp3").c_str(), nullptr, 0), 0u);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_TRUE(Logged("DumpSongInfo"));
}

// To a text file: UTF-8, one line feed each, cut at 520 characters; empty texts write nothing.
TEST_F(SongInfoTest, InfoLineToAFile) {
  FILE* f = fopen((dir_ / "info.txt").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  InfoLine(f, L"Title: Caf\u00e9");
  InfoLine(f, L"");
  InfoLine(f, std::wstring(600, L'y'));
  fclose(f);
  EXPECT_EQ(ReadAll(dir_ / "info.txt"), "Title: Caf\xc3\xa9\n" + std::string(520, 'y') + "\n");
  g_lines.clear();
  InfoLine(nullptr, L"");
  InfoLine(nullptr, L"shown");
  EXPECT_EQ(g_lines, std::vector<std::wstring>{L"shown"});
}
