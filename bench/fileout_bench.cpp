// Converts a 16-bit stereo WAV through the file output (name, open, one write per chain block,
// format close, close) the way the play engine drives it, for the file output benchmark.
// Usage: fileout_bench FORMAT IN.wav OUTDIR   (FORMAT 1 Ogg, 2 FLAC, 3 WAV, 4 AIF, 5 raw)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errorlog.h"
#include "base/registry.h"
#include "engine/playerstate.h"
#include "fileout/fileoutput.h"
#include "persist/settings.h"

namespace {

uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The sample data and rate of a plain PCM WAV; false when it is not one.
bool ReadWav(const char* path, std::vector<char>& data, int& rate) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  unsigned char head[12];
  bool ok = fread(head, 1, 12, f) == 12 && !memcmp(head, "RIFF", 4) && !memcmp(head + 8, "WAVE", 4);
  while (ok) {
    unsigned char chunk[8];
    if (fread(chunk, 1, 8, f) != 8) { ok = false; break; }
    uint32_t size = Le32(chunk + 4);
    if (!memcmp(chunk, "fmt ", 4)) {
      unsigned char fmt[16];
      if (size < 16 || fread(fmt, 1, 16, f) != 16) { ok = false; break; }
      rate = static_cast<int>(Le32(fmt + 4));
      ok = fmt[0] == 1 && fmt[2] == 2 && fmt[14] == 16 && fseek(f, size - 16 + (size & 1), SEEK_CUR) == 0;
    } else if (!memcmp(chunk, "data", 4)) {
      data.resize(size);
      ok = fread(data.data(), 1, size, f) == size;
      break;
    } else {
      ok = fseek(f, size + (size & 1), SEEK_CUR) == 0;
    }
  }
  fclose(f);
  return ok && rate > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: fileout_bench FORMAT IN.wav OUTDIR\n");
    return 2;
  }
  const int format = atoi(argv[1]);
  const FileOutSlotInfo* info = FileOutSlotFor(format);
  std::vector<char> data;
  int rate = 0;
  if (!info || !ReadWav(argv[2], data, rate)) {
    fprintf(stderr, "fileout_bench: bad format or not a 16-bit stereo WAV\n");
    return 2;
  }
  snprintf(g_logpath, sizeof g_logpath, "%s/ovLog.txt", argv[3]);
  g_sets.logflags = 6;
  g_sets.logmaxtotal = 1000;
  g_sets.logburstcount = 100;
  g_instance = 200000 + static_cast<int>(getpid() % 100000);
  FormatSlot& slot = g_sets.formats[info->slot];
  slot.code = info->code;
  slot.bitrateindex = 8;  // 128000 bit/s
  slot.mono = 0;
  snprintf(slot.folder, sizeof slot.folder, "%s", argv[3]);
  g_sets.fileoutformat = format;
  g_state.samplerate = rate;
  g_state.channels = 2;

  if (MakeOutputFileNameFor("bench") != 0 || ovOpenOutputFile() != 0) return 1;
  int rc = 0;
  // Blocks of the chain's size, each in a buffer of its own as the block FIFO hands them on.
  std::vector<char> block(18816);
  for (size_t at = 0; at < data.size() && rc == 0; at += block.size()) {
    const int bytes = static_cast<int>(std::min(block.size(), data.size() - at)) & ~3;
    if (bytes == 0) break;
    memcpy(block.data(), data.data() + at, static_cast<size_t>(bytes));
    rc = ovOutputToFile(block.data(), bytes / 4, bytes);
  }
  if (ovCloseWriteFormat(format) != 0) rc = 1;
  if (ovCloseOutputFile() != 0) rc = 1;
  return rc;
}
