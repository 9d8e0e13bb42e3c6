/*
 * Tests a check on the chunk sizes of RIFF and AIFF files, and the guarded libsndfile open that
 * can run that check first. String helpers build whole files in memory, with size fields that may
 * disagree with the bytes that follow, and a callback serves those bytes to ChunkTreeSound as a
 * file would. The second test passes one such file to SfOpenGuarded through virtual I/O, first
 * with the walk and then without. It shortens a global wait between the two opens and reads the
 * log after both.
 */
#include "decoders/chunkwalk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decoders/sndfileopen.h"
#include "decodertest.h"

using namespace dectest;

namespace {
// The braces build the string from four chars, so zero bytes are kept: 400 gives 90 01 00 00 in
// hex.
std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// A chunk whose size field says `size` (its body is what is given, padded to even).
std::string Chunk(const char* id, const std::string& body, bool big = false, int64_t size = -1) {
  // A negative `size` means the body's true length. The parameter is 64 bits wide so that
  // 0xffffffff arrives as 4294967295 and is written as given, not mistaken for -1.
  const uint32_t n = size < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(size);
  // The pad byte follows the real body and is not counted in the size field: "odd" is stored with
  // size 3 but takes 4 bytes.
  return id + (big ? Be32(n) : Le32(n)) + body + (body.size() & 1 ? std::string(1, '\0') : "");
}
// The 4 added is the "WAVE" tag; the 8 bytes of "RIFF" and the size itself are not counted. With
// 432 bytes of chunks the field says 436 and the file has 444.
std::string Riff(const std::string& chunks) { return "RIFF" + Le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks; }
std::string Form(const std::string& chunks) { return "FORM" + Be32(uint32_t(chunks.size() + 4)) + "AIFF" + chunks; }

bool Sound(const std::string& bytes) {
  return ChunkTreeSound(static_cast<int64_t>(bytes.size()), [&](int64_t at, unsigned char* out, int n) -> int64_t {
    // This must come before the subtraction below, which is unsigned and would wrap for an offset
    // past the end.
    if (at < 0 || at >= static_cast<int64_t>(bytes.size())) return 0;
    const size_t got = std::min(static_cast<size_t>(n), bytes.size() - static_cast<size_t>(at));
    memcpy(out, bytes.data() + at, got);
    return static_cast<int64_t>(got);
  });
}
}  // namespace

// Every size within its parent and the file, except where a cut song or trailing bytes are
// expected to run past the end.
TEST(ChunkWalk, SizesMustStayWithinTheirParentAndTheFile) {
  const std::string fmt = Chunk("fmt ", std::string(16, '\1'));
  const std::string data = Chunk("data", std::string(400, '\2'));
  const std::string info = Chunk("LIST", "INFO" + Chunk("INAM", "Title") + Chunk("IART", "Artist"));
  const std::string comm = Chunk("COMM", std::string(18, '\1'), true);
  const std::string ssnd = Chunk("SSND", std::string(408, '\2'), true);
  struct Case {
    const char* what;
    std::string bytes;
    bool sound;
  };
  // Only the sound chunk (data or SSND) may claim more than the file holds; a list, format or COMM
  // chunk that does so fails, even after the sound. Bytes in no known form pass. The size
  // 0xfffffff8 is -8 as a signed number, which would cancel the 8-byte chunk header and leave a
  // reader on the same chunk.
  const Case cases[] = {
      {"plain WAV", Riff(fmt + data), true},
      {"a text list and an odd chunk", Riff(fmt + info + Chunk("JUNK", "odd") + data), true},
      {"a list after the sound", Riff(fmt + data + info), true},
      {"sound cut short", Riff(fmt + Chunk("data", std::string(100, '\2'), false, 400)), true},
      {"sound of a streaming writer", Riff(fmt + Chunk("data", std::string(100, '\2'), false, 0xffffffffu)), true},
      {"trailing bytes after the sound", Riff(fmt + data) + "TAGSong title here", true},
      {"the form's size says nothing", "RIFF" + Le32(0) + "WAVE" + fmt + data, true},
      {"plain AIFF", Form(comm + ssnd), true},
      {"AIFF sound cut short", Form(comm + Chunk("SSND", std::string(50, '\2'), true, 408)), true},
      {"not a chunk file", std::string("ID3\4\0\0\0\0\0\0") + std::string(200, 'x'), true},
      {"the 97 bytes", Hang97(), false},
      {"a list larger than the file", Riff(fmt + Chunk("LIST", "INFO" + Chunk("INAM", "T"), false, 5000) + data), false},
      {"a sub-chunk larger than its list",
       Riff(fmt + Chunk("LIST", "INFO" + Chunk("INAM", "Title", false, 300)) + data), false},
      {"a sub-chunk of a negative size", Riff(fmt + Chunk("LIST", "INFO" + Chunk("INAM", "T", false, 0xfffffff8u)) + data),
       false},
      {"a sub-chunk header cut by its list", Riff(fmt + Chunk("LIST", "INFO" + Chunk("INAM", "Ti") + "ICMT") + data),
       false},
      {"a list cut after the sound", Riff(fmt + data + Chunk("LIST", "INFO", false, 900)), false},
      {"a format chunk larger than the file", Riff(Chunk("fmt ", std::string(16, '\1'), false, 70000) + data), false},
      {"an AIFF chunk larger than the file", Form(Chunk("COMM", std::string(18, '\1'), true, 0x10000000) + ssnd),
       false},
      {"big-endian RIFF", "RIFX" + Be32(200) + "WAVE" + Chunk("fmt ", std::string(16, '\1'), true, 0x7fffffff), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Sound(c.bytes), c.sound) << c.what;
}

// Without the walk, libsndfile spins on the 97 bytes for good: the guarded open gives up on it
// with a message, and its thread no longer reaches the song's handle.
TEST(ChunkWalk, AnOpenThatNeverReturnsIsAbandoned) {
  const fs::path dir = LoggedTestDir();
  struct Mem {
    std::string bytes;
    sf_count_t at = 0;
  } mem{Hang97()};
  // libsndfile takes these by position: length, seek, read, write, tell. They capture nothing, so
  // that they convert to plain function pointers, and reach the bytes and position through the
  // user pointer.
  SF_VIRTUAL_IO vio = {
      [](void* u) -> sf_count_t { return static_cast<sf_count_t>(static_cast<Mem*>(u)->bytes.size()); },
      [](sf_count_t off, int whence, void* u) -> sf_count_t {
        auto* m = static_cast<Mem*>(u);
        m->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->at + off : static_cast<sf_count_t>(m->bytes.size()) + off;
        return m->at;
      },
      [](void* p, sf_count_t n, void* u) -> sf_count_t {
        auto* m = static_cast<Mem*>(u);
        const sf_count_t size = static_cast<sf_count_t>(m->bytes.size());
        // A position at or past the end reads 0 bytes, which is how the end of the file is
        // reported.
        const sf_count_t got = m->at >= size ? 0 : std::min(n, size - m->at);
        if (got > 0) memcpy(p, m->bytes.data() + m->at, static_cast<size_t>(got));
        m->at += got;
        return got;
      },
      [](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
      [](void* u) -> sf_count_t { return static_cast<Mem*>(u)->at; }};
  // Zeroed because libsndfile expects a format of 0 when it opens a file for reading.
  SF_INFO info{};
  EXPECT_EQ(SfOpenGuarded(&vio, &mem, &info, true, "walked.wav"), nullptr);
  const int saved = g_sfopenwaitms;
  // Keeps the test short. The message expected below still says 1 seconds, so the logged figure is
  // not the exact wait.
  g_sfopenwaitms = 300;
  EXPECT_EQ(SfOpenGuarded(&vio, &mem, &info, false, "unwalked.wav"), nullptr);
  g_sfopenwaitms = saved;
  const std::string log = ReadAll(g_logpath);
  EXPECT_NE(log.find("AifOpenFile sf_open_virtual did not return within 1 seconds, song abandoned 'unwalked.wav'"),
            std::string::npos)
      << log;
  // The opening quote matters: without it the search would also match inside 'unwalked.wav', which
  // is in the log.
  EXPECT_EQ(log.find("'walked.wav'"), std::string::npos) << "the walk refuses without a message";
  fs::remove_all(dir);
}
