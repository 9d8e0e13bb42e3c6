// The table of contents of an Audio CD: the bytes are a volume's ".TOC.plist", parsed into the
// track table of drive 1, which must then describe no more tracks than it holds.
#include "decoders/cd/cdaudio.h"
#include "fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reset();
  CdDrive& c = g_cd[1];
  c.ptrack.reset();
  c.ptrackcount = 0;
  c.lasttrack = 0;
  GetTOCData(reinterpret_cast<const char*>(data), size, 1);
  fuzz::Check(c.lasttrack >= 0, "negative last track");
  if (c.lasttrack > 0) fuzz::Check(c.ptrack && c.lasttrack < c.ptrackcount, "last track beyond the table");
  for (int t = 1; t < c.ptrackcount; t++) fuzz::Check(c.ptrack[t].zero[0] == 0, "table entry written past its fields");
  return 0;
}
