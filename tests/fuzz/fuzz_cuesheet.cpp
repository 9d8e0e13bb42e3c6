// Disc images: the bytes after the first are a cue sheet, a cdrdao table of contents or a Nero
// image (first byte) in the images folder, beside a small raw track file "disc.bin". The disc is
// found as a drive, its table of contents read, and its first tracks played into the sink.
#include "cdfuzz.h"

namespace fs = std::filesystem;
namespace {

// 40 sectors of samples, different in every frame, for the sheets that name "disc.bin".
void WriteBin() {
  static const bool once = [] {
    std::string bin(40 * OV_CDSECTOR, '\0');
    uint32_t x = 1;
    for (char& c : bin) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    fuzz::WriteFile(fuzz::CdImages() / "disc.bin", reinterpret_cast<const uint8_t*>(bin.data()), bin.size());
    return true;
  }();
  (void)once;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"disc.cue", "disc.toc", "disc.nrg"};
  fuzz::Reset();
  fuzz::CdSetUp();
  WriteBin();
  const fs::path image = fuzz::CdImages() / kNames[data[0] % 3];
  fuzz::WriteFile(image, data + 1, size - 1);
  CdaInitCDRom();
  for (int d = 1; d <= g_cdcount; d++) {
    const CdDrive& c = g_cd[d];
    fuzz::Check(c.lasttrack >= 0, "negative last track");
    if (c.lasttrack == 0) continue;
    fuzz::Check(c.ptrack && c.lasttrack < c.ptrackcount, "last track beyond the table");
    for (int t = 1; t <= c.lasttrack && t <= 4; t++) fuzz::PlayCdTrack(d, t, -1);
  }
  std::error_code ec;
  fs::remove(image, ec);
  CdaInitCDRom();  // the drive table forgets the image
  return 0;
}
