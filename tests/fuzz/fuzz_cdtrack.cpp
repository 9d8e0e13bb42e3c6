// Audio CD track data through the CD decoder: a folder volume whose table of contents is made
// from the first bytes and whose track files hold the rest.
//   byte 0: bits 0-1 the number of tracks less one, bit 2 repeat, bit 3 a seek before playing
//   then per track a start block and then the leadout (signed 32-bit, little-endian), then
//   the seek target in ms (32-bit, when bit 3), then the track data, the same for every track.
#include <vector>

#include "cdfuzz.h"
#include "decoders/cd/cdiovolume.h"

namespace fs = std::filesystem;
namespace {

bool Take32(const uint8_t*& p, const uint8_t* end, int32_t* v) {
  if (end - p < 4) return false;
  *v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
  p += 4;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  const int tracks = (data[0] & 3) + 1;
  std::vector<int> starts;
  int32_t v = 0;
  for (int t = 0; t < tracks; t++) {
    if (!Take32(p, end, &v)) return 0;
    starts.push_back(v);
  }
  int32_t leadout = 0, seek = -1;
  if (!Take32(p, end, &leadout)) return 0;
  if ((data[0] & 8) && !Take32(p, end, &seek)) return 0;

  fuzz::Reset();
  fuzz::CdSetUp();
  g_repeat = (data[0] & 4) ? 1 : 0;
  const fs::path disc = fuzz::CdRoot() / "Disc";
  fs::create_directories(disc);
  const std::string toc = ovCdTocPlist(starts, std::vector<bool>(starts.size(), false), leadout);
  fuzz::WriteFile(disc / ".TOC.plist", reinterpret_cast<const uint8_t*>(toc.data()), toc.size());
  for (int t = 1; t <= tracks; t++)
    fuzz::WriteFile(disc / (std::to_string(t) + " Audio Track.aiff"), p, static_cast<size_t>(end - p));
  CdaInitCDRom();
  const int d = IsAudioCd("/Disc/Track01.cda");
  fuzz::Check(d > 0, "the folder volume is not found");
  for (int t = 1; t <= tracks; t++) fuzz::PlayCdTrack(d, t, seek);
  g_repeat = 0;
  return 0;
}
