// The song records reader: the bytes are a playlist's records file, read for a playlist of as
// many songs as the file holds marks (or of the first byte's count when the length is odd), then
// written back.
#include "fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Reset();
  fuzz::Scratch& home = fuzz::Home();
  fuzz::SetPath(g_playlistpath, home.dir / "ovplaylists" / "list.ovf");
  fuzz::SetPath(g_recordspath, home.dir / "ovrecords" / "list.ovr");
  fuzz::WriteFile(g_recordspath, data, size);
  g_songsnum = size % 2 == 0 ? static_cast<int>(size / 2) : data[0];
  if (LoadRecords() == 0 && g_played) {
    int played = 0;
    for (int i = 0; i < g_songsnum; i++) played += g_played[i] != 0;
    fuzz::Check(played == g_playedcount, "played count differs from the marks");
  }
  SaveRecords();
  FreePlayedMarks();
  return 0;
}
