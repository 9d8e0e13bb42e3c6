/*
 * Writes 16-bit stereo samples to g_tempfilefp as WAV, as AIF or without a header. An open call
 * writes the headers with placeholder sizes and notes where they stand, the write calls append
 * samples and count bytes, and the close call pads odd data and patches the final sizes in. The
 * counts live in l_wav and l_aif, one record per format, so one file of each kind can be in
 * progress at a time. Error numbers go to g_outfileerrno, where the first one stays.
 */
#include "fileout/wavaifwriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errorlog.h"
#include "engine/playerstate.h"
#include "fileout/fileoutput.h"
#include "platform/text.h"

namespace {

// Counters and header positions of the file being written; -1 = position unknown.
struct WavState {
  long wavdatapos = -1;
  // Sample bytes alone, without the pad byte that may follow them.
  uint32_t wavdatasize = 0;
  // Everything behind the first 8 bytes of the file: the WAVE tag, both chunk headers, the format
  // fields, the samples and a pad byte.
  uint32_t wavriffsize = 0;
};
struct AifState {
  long aifcommpos = -1;
  long aifssndpos = -1;
  uint32_t aifframes = 0;
  // Includes the 8 bytes of offset and block size that precede the samples inside the chunk.
  uint32_t aifssndsize = 0;
  uint32_t aifformsize = 0;
};
WavState l_wav;
AifState l_aif;

// Byte-swapped copy of an AIF block: the chain's block may be kept for a retry, so it stays as is.
constexpr int OV_AIFCHUNK = 18816;
unsigned char l_aifbuf[OV_AIFCHUNK];

std::wstring TempPath() { return ovWiden(g_tempfilepath); }

void PutLe32(unsigned char* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
  p[3] = (v >> 24) & 0xFF;
}
void PutLe16(unsigned char* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}
void PutBe32(unsigned char* p, uint32_t v) {
  p[0] = (v >> 24) & 0xFF;
  p[1] = (v >> 16) & 0xFF;
  p[2] = (v >> 8) & 0xFF;
  p[3] = v & 0xFF;
}
void PutBe16(unsigned char* p, uint32_t v) {
  p[0] = (v >> 8) & 0xFF;
  p[1] = v & 0xFF;
}

// Writing 0 bytes to an open file counts as success, so an empty block is no error for the
// callers.
bool WriteAll(const void* data, size_t n) {
  if (g_tempfilefp && fwrite(data, 1, n, g_tempfilefp) == n) return true;
  if (g_outfileerrno == 0) g_outfileerrno = errno;
  return false;
}

uint32_t SongRate() {
  int rate = g_state.samplerate.load(std::memory_order_relaxed);
  return rate > 0 ? static_cast<uint32_t>(rate) : 0;
}

// Overwrites 4 bytes inside the file and returns to its end. The caller has already put the bytes
// in the order its format needs.
int Patch(long offset, const unsigned char bytes[4], const wchar_t* fseekmsg, const wchar_t* fwritemsg) {
  if (!g_tempfilefp || fseek(g_tempfilefp, offset, SEEK_SET) != 0) {
    if (g_outfileerrno == 0) g_outfileerrno = errno;
    ovLogf(fseekmsg, TempPath().c_str());
    return 1;
  }
  int rc = 0;
  if (fwrite(bytes, 1, 4, g_tempfilefp) != 4) {
    if (g_outfileerrno == 0) g_outfileerrno = errno;
    ovLogf(fwritemsg, TempPath().c_str());
    rc = 1;
  }
  // Later writes (a pad byte, the next patch) must land at the end again.
  if (fseek(g_tempfilefp, 0, SEEK_END) != 0 && rc == 0) {
    if (g_outfileerrno == 0) g_outfileerrno = errno;
    ovLogf(fseekmsg, TempPath().c_str());
    rc = 1;
  }
  return rc;
}

}  // namespace

void ovRateToExtended(uint32_t rate, unsigned char out[10]) {
  memset(out, 0, 10);
  if (rate == 0) return;
  int m = 0;
  while (m < 32 && (rate >> m) != 0) m++;
  // A rate with m significant bits is stored as exponent 0x3FFE + m and a mantissa moved up until
  // its top bit is set. For 44100, m is 16, which gives 0x400E and 0xAC440000; the low 32 mantissa
  // bits stay zero.
  PutBe16(out, 0x3FFE + m);
  PutBe32(out + 2, rate << (32 - m));
}

int patch_int32(long offset, uint32_t value) {
  unsigned char b[4];
  PutBe32(b, value);
  return Patch(offset, b, L"patch_int32 fseek '%ls'", L"patch_int32 fwrite '%ls'");
}

int patch_int32w(long offset, uint32_t value) {
  unsigned char b[4];
  PutLe32(b, value);
  return Patch(offset, b, L"patch_int32w fseek '%ls'", L"patch_int32w fwrite '%ls'");
}

int OpenWriteWav(int mode) {
  if (mode != 0) return 0;  // raw: the samples alone
  l_wav = WavState{};
  unsigned char riff[12];
  memcpy(riff, "RIFF", 4);
  // Placeholder; CloseWriteWav puts the real size here at offset 4.
  PutLe32(riff + 4, 0xFFFFFFFF);
  memcpy(riff + 8, "WAVE", 4);
  if (!WriteAll(riff, sizeof riff)) {
    ovLogf(L"OpenWriteWav fwrite '%ls'", TempPath().c_str());
    return 1;
  }
  l_wav.wavriffsize = 4;
  const uint32_t rate = SongRate();
  unsigned char fmt[24];
  memcpy(fmt, "fmt ", 4);
  PutLe32(fmt + 4, 16);
  PutLe16(fmt + 8, 1);
  PutLe16(fmt + 10, 2);
  PutLe32(fmt + 12, rate);
  // Bytes per second: 2 channels of 2 bytes make 4 bytes a frame, so 44100 gives 176400.
  PutLe32(fmt + 16, rate * 4);
  PutLe16(fmt + 20, 4);
  PutLe16(fmt + 22, 16);
  if (!WriteAll(fmt, sizeof fmt)) {
    ovLogf(L"OpenWriteWav fwrite '%ls'", TempPath().c_str());
    return 1;
  }
  l_wav.wavriffsize += 24;
  // Taken before the chunk header is written, so the size field lies 4 bytes further on. When
  // ftell fails the value is -1 and the close skips this patch.
  l_wav.wavdatapos = ftell(g_tempfilefp);
  unsigned char data[8];
  memcpy(data, "data", 4);
  PutLe32(data + 4, 0xFFFFFFFF);
  if (!WriteAll(data, sizeof data)) {
    ovLogf(L"OpenWriteWav fwrite '%ls'", TempPath().c_str());
    return 1;
  }
  l_wav.wavriffsize += 8;
  l_wav.wavdatasize = 0;
  return 0;
}

int WriteWav(const void* block, int bytes) {
  if (!block || bytes < 0) return 1;
  if (!WriteAll(block, static_cast<size_t>(bytes))) {
    ovLog(L"WriteWav fwrite error");
    return 1;
  }
  l_wav.wavdatasize += static_cast<uint32_t>(bytes);
  l_wav.wavriffsize += static_cast<uint32_t>(bytes);
  return 0;
}

int CloseWriteWav() {
  // Chunks start on even offsets. The pad byte counts in the RIFF size but not in the data size: 5
  // sample bytes give a data size of 5 and a RIFF size of 36 + 5 + 1 = 42.
  if (l_wav.wavdatasize & 1) {
    if (!g_tempfilefp || fputc(0, g_tempfilefp) == EOF) {
      if (g_outfileerrno == 0) g_outfileerrno = errno;
      ovLogf(L"CloseWriteWav fputc '%ls'", TempPath().c_str());
      return 1;
    }
    l_wav.wavriffsize += 1;
  }
  int rc = 0;
  if (l_wav.wavdatapos >= 0) rc |= patch_int32w(l_wav.wavdatapos + 4, l_wav.wavdatasize);
  // Attempted even when the patch before it failed; either failure makes the result 1.
  rc |= patch_int32w(4, l_wav.wavriffsize);
  return rc;
}

int OpenWriteAif() {
  l_aif = AifState{};
  unsigned char form[12];
  memcpy(form, "FORM", 4);
  PutBe32(form + 4, 0xFFFFFFFF);
  memcpy(form + 8, "AIFF", 4);
  if (!WriteAll(form, sizeof form)) return 1;
  l_aif.aifformsize = 4;
  l_aif.aifcommpos = ftell(g_tempfilefp);
  unsigned char comm[26];
  memcpy(comm, "COMM", 4);
  // The 18 bytes are channels (2), frame count (4), sample size (2) and rate (10). The frame count
  // at offset 10 of the chunk is unknown until the close.
  PutBe32(comm + 4, 18);
  PutBe16(comm + 8, 2);
  PutBe32(comm + 10, 0xFFFFFFFF);
  PutBe16(comm + 14, 16);
  ovRateToExtended(SongRate(), comm + 16);
  if (!WriteAll(comm, sizeof comm)) {
    ovLogf(L"OpenWriteAif fwrite '%ls'", TempPath().c_str());
    return 1;
  }
  l_aif.aifformsize += 26;
  l_aif.aifssndpos = ftell(g_tempfilefp);
  // The zeroed tail stands for offset 0 and block size 0, so the samples follow the header
  // directly.
  unsigned char ssnd[16] = {};
  memcpy(ssnd, "SSND", 4);
  PutBe32(ssnd + 4, 0xFFFFFFFF);
  if (!WriteAll(ssnd, sizeof ssnd)) {
    ovLogf(L"OpenWriteAif fwrite '%ls'", TempPath().c_str());
    return 1;
  }
  l_aif.aifformsize += 16;
  l_aif.aifssndsize = 8;
  l_aif.aifframes = 0;
  return 0;
}

int WriteAif(const void* block, int frames, int bytes) {
  if (!block || bytes < 0) return 1;
  const unsigned char* src = static_cast<const unsigned char*>(block);
  int left = bytes;
  while (left > 0) {
    // The chunk size is even, so a two-byte sample is not split between rounds: 40000 bytes go out
    // as 18816, 18816 and 2368.
    const int n = left < OV_AIFCHUNK ? left : OV_AIFCHUNK;
    int i = 0;
    for (; i + 1 < n; i += 2) {
      l_aifbuf[i] = src[i + 1];
      l_aifbuf[i + 1] = src[i];
    }
    if (i < n) l_aifbuf[i] = src[i];  // an odd last byte has no partner
    if (!WriteAll(l_aifbuf, static_cast<size_t>(n))) {
      ovLog(L"WriteAif fwrite error");
      return 1;
    }
    src += n;
    left -= n;
  }
  // Counted only after the whole block was written. The frame count is the caller's figure and is
  // not checked against bytes.
  l_aif.aifframes += static_cast<uint32_t>(frames);
  l_aif.aifssndsize += static_cast<uint32_t>(bytes);
  l_aif.aifformsize += static_cast<uint32_t>(bytes);
  return 0;
}

int CloseWriteAif() {
  // The 8 extra bytes counted in aifssndsize are even, so this tests whether the samples have an
  // odd length.
  if (l_aif.aifssndsize & 1) {
    if (!g_tempfilefp || fputc(0, g_tempfilefp) == EOF) {
      if (g_outfileerrno == 0) g_outfileerrno = errno;
      ovLogf(L"CloseWriteAif fputc '%ls'", TempPath().c_str());
      return 1;
    }
    l_aif.aifformsize += 1;
  }
  int rc = 0;
  if (l_aif.aifcommpos >= 0) rc |= patch_int32(l_aif.aifcommpos + 10, l_aif.aifframes);
  if (l_aif.aifssndpos >= 0) rc |= patch_int32(l_aif.aifssndpos + 4, l_aif.aifssndsize);
  rc |= patch_int32(4, l_aif.aifformsize);
  return rc;
}
