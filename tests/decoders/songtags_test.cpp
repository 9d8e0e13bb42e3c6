// Title, artist and album of every format that has tags, from fixtures the real encoders write,
// and what damaged or hostile tags become.
#include "decoders/songtags.h"

#include "avtest.h"

namespace dectest {
namespace {

class SongTagsTest : public AvTest {
 protected:
  // A short tone for the encoders to start from.
  void SetUp() override {
    AvTest::SetUp();
    Sox("-n -r 44100 -c 2 -b 16 tone.wav synth 0.3 sine 440");
  }
  // Runs an encoder with UTF-8 arguments kept as they are.
  void Enc(const std::string& cmd) { Run("LC_ALL=C.UTF-8 " + cmd); }
  SongTags Read(const std::string& name, int direct = 1) {
    if (!direct) LoadSong(name);
    const std::string path = (dir_ / name).string();
    SongTags t;
    ReadSongTags(path.c_str(), GetFormatCode(path.c_str()), &t, direct);
    return t;
  }
  // Changes `from` in the file to `to` of the same length (a FLAC comment has no checksum).
  void Patch(const std::string& name, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    std::string bytes = ReadAll(dir_ / name);
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
    WriteAll(dir_ / name, bytes);
  }
  static bool Showable(const std::string& s) {
    bool invalid = false;
    ovWiden(s, &invalid);
    for (unsigned char c : s)
      if (c < 0x20 || c == 0x7F) return false;
    return !invalid && s.size() <= OV_SONGTAGFIELD;
  }
};

TEST_F(SongTagsTest, EveryTaggedFormatFromFileAndSongMemory) {
  const struct {
    const char* name;
    std::string make;
    const char *title, *artist, *album;
  } cases[] = {
      {"id3v2.mp3", "lame --quiet --add-id3v2 --tt 'Mp3 Title' --ta 'Mp3 Artist' --tl 'Mp3 Album' tone.wav id3v2.mp3",
       "Mp3 Title", "Mp3 Artist", "Mp3 Album"},
      {"id3v1.mp3", "lame --quiet --id3v1-only --tt 'Old Title' --ta 'Old Artist' tone.wav id3v1.mp3", "Old Title",
       "Old Artist", ""},
      {"song.ogg", "oggenc -Q -t 'Ogg Tïtle' -a 'Ogg Ärtist' -l 'Ogg Album' -o song.ogg tone.wav", "Ogg Tïtle",
       "Ogg Ärtist", "Ogg Album"},
      // Keys in any case; the first of repeated fields.
      {"song.flac", "flac -s -T tItLe=Flac\\ Titel -T ARTIST=Één -T artist=Second -T Album=Flac\\ Album -o song.flac tone.wav",
       "Flac Titel", "Één", "Flac Album"},
      {"song.fla", "flac -s -T TITLE=Fla -o song.fla tone.wav", "Fla", "", ""},
      {"song.m4a", "ffmpeg -nostdin -v error -i tone.wav -c:a aac -b:a 64k -metadata title='M4a ©' -metadata artist=M4aArtist -metadata album=M4aAlbum song.m4a",
       "M4a ©", "M4aArtist", "M4aAlbum"},
      {"song.wma", "ffmpeg -nostdin -v error -i tone.wav -c:a wmav2 -b:a 64k -metadata title='Wma ♪' -metadata artist=WmaArtist -metadata album=WmaAlbum song.wma",
       "Wma ♪", "WmaArtist", "WmaAlbum"},
      {"song.aac", "ffmpeg -nostdin -v error -i tone.wav -c:a aac -b:a 64k -f adts -write_id3v2 1 -metadata title=AacTitle -metadata artist=AacArtist song.aac",
       "AacTitle", "AacArtist", ""},
      {"song.wav", "ffmpeg -nostdin -v error -i tone.wav -metadata title=WavTitle -metadata artist=WavArtist -metadata album=WavAlbum song.wav",
       "WavTitle", "WavArtist", "WavAlbum"},
      {"song.aiff", "ffmpeg -nostdin -v error -i tone.wav -metadata title=AifTitle -metadata author=AifAuthor song.aiff",
       "AifTitle", "AifAuthor", ""},
  };
  for (const auto& c : cases) {
    Enc(c.make);
    for (int direct : {1, 0}) {
      const SongTags t = Read(c.name, direct);
      EXPECT_EQ(t.title, c.title) << c.name << " direct " << direct;
      EXPECT_EQ(t.artist, c.artist) << c.name << " direct " << direct;
      EXPECT_EQ(t.album, c.album) << c.name << " direct " << direct;
    }
  }
}

// No tags: nothing, so the caller falls back to the file name.
TEST_F(SongTagsTest, UntaggedAndUntaggableSongsGiveNothing) {
  Enc("lame --quiet tone.wav plain.mp3");
  Enc("oggenc -Q -o plain.ogg tone.wav");
  Enc("flac -s -o plain.flac tone.wav");
  Ffmpeg("-i tone.wav -c:a aac -b:a 64k plain.m4a");
  Sox("tone.wav -t raw plain.raw");
  for (const char* name : {"plain.mp3", "plain.ogg", "plain.flac", "plain.m4a", "tone.wav", "plain.raw", "gone.flac"}) {
    const std::string path = (dir_ / name).string();
    SongTags t{"x", "y", "z"};
    EXPECT_FALSE(ReadSongTags(path.c_str(), GetFormatCode(path.c_str()), &t)) << name;
    EXPECT_EQ(t.title + t.artist + t.album, "") << name;
  }
}

// Invalid UTF-8 and control characters in a tag reach nobody; each becomes U+FFFD or a space.
TEST_F(SongTagsTest, InvalidTextIsReplaced) {
  Enc("flac -s -T TITLE=AAAAAAAAAAAA -T ARTIST=BBBBBBBB -o bad.flac tone.wav");
  Patch("bad.flac", "AAAAAAAAAAAA", std::string("a\xff" "b\xc0\xaf" "c\xed\xa0\x80" "d\x1b" "e", 12));
  Patch("bad.flac", "BBBBBBBB", std::string("\xe2\x82" "x\tyz\x7f ", 8));
  const SongTags t = Read("bad.flac");
  EXPECT_EQ(t.title, "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFDd e");
  EXPECT_EQ(t.artist, "\uFFFD\uFFFDx yz");
}

// Oversized and damaged tags: cut to the field size, or refused; never a crash or a hang.
TEST_F(SongTagsTest, OversizedAndDamagedTagsAreBounded) {
  const std::string longtitle(5000, 'T');
  Enc("lame --quiet --add-id3v2 --tt " + longtitle + " --ta Artist tone.wav long.mp3");
  SongTags t = Read("long.mp3");
  EXPECT_EQ(t.title, longtitle.substr(0, OV_SONGTAGFIELD));
  EXPECT_EQ(t.artist, "Artist");

  // A comment whose length claims 4 GB.
  Enc("flac -s -T TITLE=Claim -o claim.flac tone.wav");
  Patch("claim.flac", std::string("\x0b\0\0\0TITLE=", 10), std::string("\xf0\xff\xff\xffTITLE=", 10));
  t = Read("claim.flac");
  EXPECT_TRUE(Showable(t.title) && Showable(t.artist)) << t.title;

  // An ID3v2 header that claims far more than the file has.
  std::string id3("ID3\x04\0\0\x7f\x7f\x7f\x7fTIT2\0\0\0\x05\0\0\x03" "abcd", 25);
  WriteAll(dir_ / "claim.mp3", id3 + ReadAll(dir_ / "long.mp3"));
  t = Read("claim.mp3");
  EXPECT_TRUE(Showable(t.title)) << t.title;

  // Every tagged fixture cut short, at a few lengths.
  Enc("oggenc -Q -t OggTitle -o cut.ogg tone.wav");
  Enc("flac -s -T TITLE=Cut -o cut.flac tone.wav");
  Ffmpeg("-i tone.wav -c:a aac -b:a 64k -metadata title=Cut cut.m4a");
  Ffmpeg("-i tone.wav -c:a wmav2 -b:a 64k -metadata title=Cut cut.wma");
  Ffmpeg("-i tone.wav -metadata title=Cut cut.wav");
  for (const char* name : {"long.mp3", "cut.ogg", "cut.flac", "cut.m4a", "cut.wma", "cut.wav"}) {
    const std::string whole = ReadAll(dir_ / name);
    for (size_t len : {size_t{0}, size_t{4}, size_t{40}, size_t{200}, whole.size() / 2}) {
      const std::string cut = std::string("cut") + std::to_string(len) + "_" + name;
      WriteAll(dir_ / cut, whole.substr(0, len));
      for (int direct : {1, 0}) {
        t = Read(cut, direct);
        EXPECT_TRUE(Showable(t.title) && Showable(t.artist) && Showable(t.album)) << cut;
      }
    }
  }
}

// WAV INFO text behind the samples: odd lengths padded, Latin-1 read as such, and sizes that claim
// more than the file (libsndfile loops forever on the second one) end the walk.
TEST_F(SongTagsTest, WavInfoChunksAreWalkedWithinTheFile) {
  auto le = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto list = [&](const std::string& body) { return "LIST" + le(uint32_t(body.size() + 4)) + "INFO" + body; };
  const std::string wav = ReadAll(dir_ / "tone.wav");
  WriteAll(dir_ / "info.wav", wav + list("INAM" + le(5) + "Odd\xe9 " + '\0' + "IART" + le(4) + "Abcd"));
  SongTags t = Read("info.wav");
  EXPECT_EQ(t.title, "Odd\xc3\xa9");
  EXPECT_EQ(t.artist, "Abcd");
  WriteAll(dir_ / "claim.wav", wav + list("li\x82\xab" + le(0xfffff8ff) + "INAM" + le(4) + "Lost"));
  t = Read("claim.wav");
  EXPECT_EQ(t.title, "");
  WriteAll(dir_ / "claim2.wav", wav + "LIST" + le(0xfffffff0) + "INFO" + "INAM" + le(0xffffff00) + "Cut");
  t = Read("claim2.wav");
  EXPECT_EQ(t.title, "Cut");
}

TEST_F(SongTagsTest, TagTextIsValidBoundedAndTrimmed) {
  const std::string e_acute = "\xc3\xa9";
  const struct {
    std::string raw;
    bool eightbit;
    std::string want;
  } cases[] = {
      {"  Plain title \n", false, "Plain title"},
      {std::string("cut\0after", 9), false, "cut"},
      {"caf\xe9", false, "caf\uFFFD"},
      {"caf\xe9", true, "caf" + e_acute},           // Latin-1 in an old chunk
      {"caf" + e_acute, true, "caf" + e_acute},     // UTF-8 stays UTF-8
      {"\xf4\x90\x80\x80|\xe0\x80\xaf|\xc2\x85", false, "\uFFFD\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|"},
      {std::string(OV_SONGTAGFIELD - 1, 'x') + e_acute, false, std::string(OV_SONGTAGFIELD - 1, 'x')},
      {std::string(OV_SONGTAGFIELD - 2, 'x') + e_acute + "y", false, std::string(OV_SONGTAGFIELD - 2, 'x') + e_acute},
      {std::string(100000, ' ') + "late", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SongTagText(c.raw, c.eightbit), c.want) << c.raw.substr(0, 40);
}

}  // namespace
}  // namespace dectest
