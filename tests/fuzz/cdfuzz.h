// Shared by the CD targets: the CD layer pointed at the scratch home (its disc images folder and a
// mount root of its own), and playing a track of a drive through the decoder into the sink.
#pragma once
#include <stdlib.h>

#include "decoders/cd/cdaudio.h"
#include "fuzzcommon.h"

namespace fuzz {

inline fs::path CdImages() { return Home().dir / "ovcdimages"; }
inline fs::path CdRoot() { return Home().dir / "cdroot"; }

// The folders exist and the mount roots are only the scratch one.
inline void CdSetUp() {
  static const bool once = [] {
    fs::create_directories(CdImages());
    fs::create_directories(CdRoot());
    setenv("ORVANE_CD_ROOTS", CdRoot().c_str(), 1);
    return true;
  }();
  (void)once;
}

// A track's data may be as long as the table of contents claims (a disc holds 80 minutes);
// a few reads show every path of the play loop.
constexpr uint64_t kCdPlayBytes = 5 * OV_CDREADBLOCKS * OV_CDSECTOR;
// A target offered once the track plays (the first block), as the seek key offers one; -1 none.
inline int64_t g_cdseekms = -1;
inline int CdSinkOut(void* buf, int bytes) {
  const int r = SinkOutChain1(buf, bytes);
  if (g_cdseekms >= 0) {
    SeekSong(FORMAT_CDA, g_cdseekms);
    g_cdseekms = -1;
  }
  if (g_sink.bytes >= kCdPlayBytes) g_state.stop = STOP_REQUEST;
  return r;
}

// Plays "<drive's name>/TrackNN.cda" from start (and from `seekms` after its first block, when not
// negative).
inline void PlayCdTrack(int drive, int track, int64_t seekms) {
  char path[600];
  snprintf(path, sizeof path, "/%s/Track%02d.cda", g_cd[drive].name, track);
  SetPath(g_state.path, path);
  g_state.format = GetFormatCode(g_state.path);
  Check(g_state.format == FORMAT_CDA, "a track path is not a CD track");
  g_state.direct = 1;
  g_state.stop = 0;
  g_state.channels = 0;
  g_state.samplerate = 0;
  g_cdseekms = seekms;
  g_sink = Sink{};
  g_decoderoutput = {SinkIOStart, CdSinkOut, SinkIOEnd};
  ChooseDecoder(g_state.format)();
  Check(g_sink.starts == g_sink.ends, "output left open");
  Check(g_cdbuf == nullptr, "the read buffer outlived the track");
  g_state.stop = 0;
}

}  // namespace fuzz
