// Shared by the decoder tests: a scratch folder with the error log, fixtures made with sox, and a
// recorder in place of the output chain.
#pragma once
#include <gtest/gtest.h>

#include "testdir.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "decoders/plugin.h"
#include "decoders/source.h"
#include "decoders/decodercontract.h"
#include "decoders/formats.h"
#include "engine/batch.h"
#include "engine/playerstate.h"
#include "player/chainclient.h"
#include "player/songmemory.h"
#include "persist/settings.h"

namespace dectest {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// 97 bytes of a WAV whose LIST chunk claims 117 MB: libsndfile's open never returned from them.
inline std::string Hang97() {
  const char* hex =
      "5249464652080000574156454c49535432070707f9f8f8f8f8ffffff001a2a00070707070707070707070707070707"
      "070707070707070707070707070707070707466d000000000000000000000000000000cc013000005741564566d7d7"
      "d7d774";
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return out;
}

// What the decoder handed to the output chain.
struct Recorded {
  int iostarts = 0;
  int ioends = 0;
  std::vector<int> blocks;  // byte count of each block
  std::string pcm;
  int ioresult = 1;                          // what ovIOStart answers
  std::function<int(int block)> onblock;     // runs after each block is recorded; its result is returned
};
inline Recorded* g_rec = nullptr;

inline int FakeIOStart() {
  g_rec->iostarts++;
  return g_rec->ioresult;
}
inline int FakeOutChain1(void* buf, int bytes) {
  g_rec->blocks.push_back(bytes);
  g_rec->pcm.append(static_cast<const char*>(buf), static_cast<size_t>(bytes));
  return g_rec->onblock ? g_rec->onblock(static_cast<int>(g_rec->blocks.size()) - 1) : 0;
}
inline void FakeIOEnd() { g_rec->ioends++; }

// What a plugin hands its client, and the client's scripted answers.
struct RecordingClient : DecoderClient {
  bool answerready = true;
  int readies = 0, rate = 0, channels = 0;
  uint64_t lengthms = 0;
  bool seekable = false;
  std::vector<int16_t> pcm;
  size_t blocks = 0, ends = 0;
  std::vector<uint64_t> seeksdone;
  std::vector<size_t> seekat;  // pcm.size() at each SeekDone
  std::function<DecoderCommand(size_t block)> onblock;
  std::function<DecoderCommand(size_t end)> onend;

  bool Ready(int r, int ch, uint64_t len, bool seek) override {
    readies++;
    rate = r, channels = ch, lengthms = len, seekable = seek;
    return answerready;
  }
  DecoderCommand Submit(int16_t* p, size_t frames) override {
    pcm.insert(pcm.end(), p, p + frames * static_cast<size_t>(channels));
    return onblock ? onblock(blocks++) : (blocks++, DecoderCommand::None());
  }
  DecoderCommand SubmitTail(int16_t* p, size_t frames) override { return Submit(p, frames); }
  void SeekDone(uint64_t ms) override {
    seeksdone.push_back(ms);
    seekat.push_back(pcm.size());
  }
  DecoderCommand EndOfData() override { return onend ? onend(ends++) : (ends++, DecoderCommand::Stop()); }
  bool GaplessJoin() const override { return false; }
};

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = LoggedTestDir();
    saved_ = g_decoderoutput;
    g_decoderoutput = {FakeIOStart, FakeOutChain1, FakeIOEnd};
    g_rec = &rec_;
    g_state.stop = 0;
    g_skip = 0;
    g_repeat = 0;
    g_loopstart = 0;
    g_loopstarton = 0;
    g_loopendon = 0;
  }
  void TearDown() override {
    g_decoderoutput = saved_;
    g_rec = nullptr;
    g_state.stop = 0;
    g_repeat = 0;
    g_batchcount = 0;
    if (!HasFailure()) fs::remove_all(dir_);
  }
  // Runs sox with the arguments; paths are relative to the scratch folder.
  void Sox(const std::string& args) {
    std::string cmd = "cd '" + dir_.string() + "' && sox -D " + args + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // The file's samples as 16-bit little-endian interleaved, decoded by sox.
  std::string SoxPcm(const std::string& name, const std::string& inopts = "") {
    std::string out = name + ".pcm";
    Sox(inopts + " " + name + " -t raw -e signed -b 16 -L " + out);
    return ReadAll(dir_ / out);
  }
  std::string Log() const { return ReadAll(g_logpath); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  // Makes `bytes` (the file's own when none are given) the one song of the batch in song memory,
  // under `path`.
  void LoadIntoSongMemory(const std::string& path, const std::string& bytes) {
    song_ = bytes;
    song_.push_back('\0');  // song memory may be empty; keep a valid pointer
    g_songptr[0] = reinterpret_cast<unsigned char*>(song_.data());
    g_songptr[1] = g_songptr[0] + song_.size() - 1;
    snprintf(g_batchpaths[0], 260, "%s", path.c_str());
    g_batchcount = 1;
  }
  void LoadIntoSongMemory(const std::string& path) { LoadIntoSongMemory(path, ReadAll(path)); }

  // A 60 s song at 44.1 kHz stereo (`want`: its samples) played by `plugin` into a client of its
  // own, from memory and from the file: a seek to 30 s answered after the first block (of
  // `firstblock` samples) and one to 59 s answered at the end of the data land on their samples.
  void ExpectSeeksLandOnTheirSamples(const FormatPlugin& plugin, const std::string& path, const std::string& want,
                                     size_t firstblock) {
    LoadIntoSongMemory(path);
    for (int direct = 0; direct < 2; direct++) {
      SCOPED_TRACE(direct);
      SongSource song(path.c_str(), direct);
      ASSERT_TRUE(song.IsOpen());
      RecordingClient client;
      client.onblock = [](size_t block) { return block == 0 ? DecoderCommand::SeekTo(30000) : DecoderCommand::None(); };
      client.onend = [](size_t end) { return end == 0 ? DecoderCommand::SeekTo(59000) : DecoderCommand::Stop(); };
      plugin.decode(client, song);
      EXPECT_EQ(client.readies, 1);
      EXPECT_EQ(client.rate, 44100);
      EXPECT_EQ(client.channels, 2);
      EXPECT_EQ(client.lengthms, 60000u);
      EXPECT_TRUE(client.seekable);
      EXPECT_EQ(client.ends, 2u);
      EXPECT_EQ(client.seeksdone, (std::vector<uint64_t>{30000, 59000}));
      ASSERT_EQ(client.seekat.size(), 2u);
      ASSERT_EQ(client.seekat[0], firstblock);
      const std::string got(reinterpret_cast<const char*>(client.pcm.data()), client.pcm.size() * 2);
      // From sample 1,323,000 to the end, then from sample 2,601,900 (59 s of 60) to the end again.
      const size_t first = firstblock * 2, half = (2646000u - 1323000u) * 4, tail = (2646000u - 2601900u) * 4;
      ASSERT_EQ(got.size(), first + half + tail);
      EXPECT_TRUE(got.substr(first, half) == want.substr(1323000u * 4));
      EXPECT_TRUE(got.substr(first + half) == want.substr(2601900u * 4));
    }
  }

  // Plays a file of the scratch folder from song memory (direct 0) or from the file (1), with the
  // decoder its extension chooses.
  void Play(const std::string& name, int direct) {
    std::string path = (dir_ / name).string();
    if (!direct) LoadIntoSongMemory(path);
    snprintf(g_state.path, sizeof g_state.path, "%s", path.c_str());
    g_state.format = GetFormatCode(g_state.path);
    g_state.direct = direct;
    DecoderEntry entry = ChooseDecoder(g_state.format);
    ASSERT_NE(entry, nullptr);
    entry();
  }

  fs::path dir_;
  std::string song_;
  Recorded rec_;
  DecoderOutput saved_{};
};

}  // namespace dectest
