/*
 * Appends WAV, raw or AIFF samples to the open g_tempfilefp and completes the headers at the end.
 * For a WAV or AIFF the open call writes headers with 0xFFFFFFFF in the size fields, the write
 * calls add to the 64-bit counters in l_wav or l_aif, and the close call patches the counted sizes
 * in. A WAV past g_chunksizelimit is rebuilt in place as RF64, while an AIFF is cut off at a whole
 * frame. The counters belong to one file at a time, so calls must run open, write, close.
 */
#include "fileout/wavaifwriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/errorlog.h"
#include "engine/playerstate.h"
#include "fileout/fileoutput.h"
#include "platform/text.h"

namespace {

// Counters and header positions of the file being written; -1 = position unknown. The sizes are
// counted in 64 bits: a long song passes what the 32-bit header fields hold.
struct WavState {
  // Offset of the "data" id, 36 in a file started at offset 0; its size field lies 4 bytes
  // further, at 40.
  long wavdatapos = -1;
  uint64_t wavdatasize = 0;
  // Counts what follows the first 8 bytes of the file: 4 + 24 + 8 = 36 before the first sample.
  uint64_t wavriffsize = 0;
};
struct AifState {
  long aifcommpos = -1;
  long aifssndpos = -1;
  uint32_t aifframes = 0;
  uint64_t aifssndsize = 0;
  uint64_t aifformsize = 0;
  bool full = false;  // the FORM size reached the limit: the rest of the song is left out
};
WavState l_wav;
AifState l_aif;

// Byte-swapped copy of an AIF block: the chain's block may be kept for a retry, so it stays as is.
constexpr int OV_AIFCHUNK = 18816;
// The length is even, so a full chunk never splits a 16-bit sample: 18816 bytes are 4704 stereo
// frames.
unsigned char l_aifbuf[OV_AIFCHUNK];

std::wstring TempPath() { return ovWiden(g_tempfilepath); }

// Shifts make the result independent of the host's byte order: 0x12345678 is stored as 78 56 34
// 12.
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
void PutLe64(unsigned char* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// A short write counts as failure. The first errno is kept in g_outfileerrno, so a later follow-on
// error cannot hide the cause.
bool WriteAll(const void* data, size_t n) {
  if (g_tempfilefp && fwrite(data, 1, n, g_tempfilefp) == n) return true;
  if (g_outfileerrno == 0) g_outfileerrno = errno;
  return false;
}

uint32_t SongRate() {
  int rate = g_state.samplerate.load(std::memory_order_relaxed);
  return rate > 0 ? static_cast<uint32_t>(rate) : 0;
}

// Overwrites 4 bytes already in file order, so the file's length stays the same. Both messages
// must take the path as their one '%ls' argument.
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

// Loops because pwrite may take less than asked, and repeats a call that a signal interrupted. The
// stream's own position plays no part.
bool PwriteAll(int fd, const void* data, size_t n, off_t at) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

// A read of 0 bytes means the file ended before n bytes came, which is a failure here.
bool PreadAll(int fd, void* data, size_t n, off_t at) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    at += r;
  }
  return true;
}

// The file grew past what RIFF's 32-bit sizes hold: it becomes RF64 (EBU Tech 3306), which
// keeps the 64-bit sizes in a "ds64" chunk right after "WAVE". Room for that chunk is made by
// moving everything after the first 12 bytes on by its size, from the end backwards; the first
// write lengthens the file, so a full disk fails before anything was moved.
constexpr int OV_DS64 = 8 + 28;
bool MakeRf64() {
  // pread and pwrite bypass the stdio buffer, so samples still held there must reach the file
  // first.
  if (fflush(g_tempfilefp) != 0) return false;
  const int fd = fileno(g_tempfilefp);
  const off_t end = static_cast<off_t>(8 + l_wav.wavriffsize);
  std::vector<char> buf(1 << 20);
  for (off_t to = end; to > 12;) {
    // Going backwards, the shifted copy overwrites only bytes already moved. A file of 2500000
    // bytes is moved in blocks starting at 1451424, 402848 and 12.
    const off_t from = to - static_cast<off_t>(buf.size()) > 12 ? to - static_cast<off_t>(buf.size()) : 12;
    const size_t n = static_cast<size_t>(to - from);
    if (!PreadAll(fd, buf.data(), n, from) || !PwriteAll(fd, buf.data(), n, from + OV_DS64)) return false;
    to = from;
  }
  const uint64_t riffsize = l_wav.wavriffsize + OV_DS64;
  unsigned char head[12 + OV_DS64];
  memcpy(head, "RF64", 4);
  PutLe32(head + 4, 0xFFFFFFFF);
  memcpy(head + 8, "WAVEds64", 8);
  PutLe32(head + 16, 28);
  PutLe64(head + 20, riffsize);
  PutLe64(head + 28, l_wav.wavdatasize);
  PutLe64(head + 36, l_wav.wavdatasize / 4);  // frames of 4 bytes
  PutLe32(head + 44, 0);                       // no table of other chunk sizes
  unsigned char datasize[4];
  PutLe32(datasize, 0xFFFFFFFF);
  // The header goes last, since it covers bytes 12 to 47, which the loop has moved by now. The
  // data size field has moved too, from 40 to 76.
  if (!PwriteAll(fd, head, sizeof head, 0) ||
      !PwriteAll(fd, datasize, 4, static_cast<off_t>(l_wav.wavdatapos + OV_DS64 + 4)))
    return false;
  return fseek(g_tempfilefp, 0, SEEK_END) == 0;
}

}  // namespace

uint64_t g_chunksizelimit = 0xFFFFFFFFu;

// Stores exponent 0x3FFE + m, where m is the rate's bit length, and the rate shifted until its top
// bit is set. 44100 has 16 bits, giving 40 0E AC 44 and six zero bytes.
void ovRateToExtended(uint32_t rate, unsigned char out[10]) {
  memset(out, 0, 10);
  // Zero stays all zero bytes; going on would shift by 32, which is undefined for a 32-bit value.
  if (rate == 0) return;
  int m = 0;
  while (m < 32 && (rate >> m) != 0) m++;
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
  PutLe32(fmt + 16, rate * 4);
  PutLe16(fmt + 20, 4);
  PutLe16(fmt + 22, 16);
  if (!WriteAll(fmt, sizeof fmt)) {
    ovLogf(L"OpenWriteWav fwrite '%ls'", TempPath().c_str());
    return 1;
  }
  l_wav.wavriffsize += 24;
  // Taken before the chunk is written, so it points at its id. If ftell fails it is -1, and
  // closing then leaves the data size unpatched.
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
  // Counted after the whole block was written, so a failed block never enters the sizes in the
  // header.
  l_wav.wavdatasize += static_cast<uint64_t>(bytes);
  l_wav.wavriffsize += static_cast<uint64_t>(bytes);
  return 0;
}

int CloseWriteWav() {
  // RIFF chunks start at even offsets. The pad byte counts in the RIFF size but not in the data
  // size.
  if (l_wav.wavdatasize & 1) {
    if (!g_tempfilefp || fputc(0, g_tempfilefp) == EOF) {
      if (g_outfileerrno == 0) g_outfileerrno = errno;
      ovLogf(L"CloseWriteWav fputc '%ls'", TempPath().c_str());
      return 1;
    }
    l_wav.wavriffsize += 1;
  }
  // With the default limit, 4294967256 data bytes give a RIFF size of 4294967292 and stay RIFF;
  // one more frame gives 4294967296 and becomes RF64.
  if (l_wav.wavriffsize > g_chunksizelimit && l_wav.wavdatapos >= 0) {
    if (MakeRf64()) return 0;
    // A read that hits the end of the file sets no errno, so EIO stands in for it.
    if (g_outfileerrno == 0) g_outfileerrno = errno ? errno : EIO;
    ovLogf(L"CloseWriteWav RF64 header errno=%d '%ls'", g_outfileerrno, TempPath().c_str());
    return 1;
  }
  int rc = 0;
  if (l_wav.wavdatapos >= 0) rc |= patch_int32w(l_wav.wavdatapos + 4, static_cast<uint32_t>(l_wav.wavdatasize));
  rc |= patch_int32w(4, static_cast<uint32_t>(l_wav.wavriffsize));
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
  // lies 10 bytes into the chunk.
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
  unsigned char ssnd[16] = {};
  memcpy(ssnd, "SSND", 4);
  PutBe32(ssnd + 4, 0xFFFFFFFF);
  if (!WriteAll(ssnd, sizeof ssnd)) {
    ovLogf(L"OpenWriteAif fwrite '%ls'", TempPath().c_str());
    return 1;
  }
  l_aif.aifformsize += 16;
  // The SSND size includes the 8 zero bytes of its offset and block size fields, ahead of the
  // samples.
  l_aif.aifssndsize = 8;
  l_aif.aifframes = 0;
  return 0;
}

int WriteAif(const void* block, int frames, int bytes) {
  if (!block || bytes < 0) return 1;
  if (l_aif.full) return 1;
  // AIFF has no 64-bit form: the file ends, valid, with the last whole frame that fits.
  if (l_aif.aifformsize + static_cast<uint64_t>(bytes) > g_chunksizelimit) {
    // With a limit of 1000 and 986 bytes counted, a 40-byte block has 14 bytes of room: 3 frames,
    // 12 bytes, are written.
    const uint64_t room = g_chunksizelimit > l_aif.aifformsize ? g_chunksizelimit - l_aif.aifformsize : 0;
    frames = static_cast<int>(room / 4);
    bytes = frames * 4;
    l_aif.full = true;
    ovLogf(L"WriteAif '%ls' has reached the largest size an AIFF file can have (%llu bytes), the rest of "
           L"the song is not written",
           ovWiden(g_outfilepath).c_str(), static_cast<unsigned long long>(g_chunksizelimit + 8));
  }
  const unsigned char* src = static_cast<const unsigned char*>(block);
  int left = bytes;
  while (left > 0) {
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
  l_aif.aifframes += static_cast<uint32_t>(frames);
  l_aif.aifssndsize += static_cast<uint64_t>(bytes);
  l_aif.aifformsize += static_cast<uint64_t>(bytes);
  // The block that reached the limit also returns 1, although its fitting part was written and
  // counted, so the caller learns that the song stops here.
  return l_aif.full ? 1 : 0;
}

int CloseWriteAif() {
  if (l_aif.aifssndsize & 1) {
    if (!g_tempfilefp || fputc(0, g_tempfilefp) == EOF) {
      if (g_outfileerrno == 0) g_outfileerrno = errno;
      ovLogf(L"CloseWriteAif fputc '%ls'", TempPath().c_str());
      return 1;
    }
    l_aif.aifformsize += 1;
  }
  // The patches are independent: a failed one does not keep the next from being tried, and rc
  // keeps any failure.
  int rc = 0;
  if (l_aif.aifcommpos >= 0) rc |= patch_int32(l_aif.aifcommpos + 10, l_aif.aifframes);
  if (l_aif.aifssndpos >= 0) rc |= patch_int32(l_aif.aifssndpos + 4, static_cast<uint32_t>(l_aif.aifssndsize));
  rc |= patch_int32(4, static_cast<uint32_t>(l_aif.aifformsize));
  return rc;
}
