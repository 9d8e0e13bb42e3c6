// Playlist and m3u reading. The first byte chooses what the rest is: a playlist opened as the
// current one, a playlist or an m3u list copied into a new playlist, or the recent list.
#include <string>

#include "fuzzcommon.h"
#include "playlist/openplaylist.h"
#include "playlist/playlistfile.h"

namespace {
// A list may name folders, which are then scanned like dropped ones: a line naming "/" would walk
// the whole disk. Only the listed songs folder and the scratch home may be scanned here.
bool NamesOutsideFolder(const uint8_t* data, size_t size, const std::filesystem::path& listdir) {
  namespace fs = std::filesystem;
  const fs::path songs = fuzz::SongsDir(), home = fuzz::Home().dir;
  std::string line;
  for (size_t i = 0; i <= size; i++) {
    const char c = i < size ? static_cast<char>(data[i]) : '\n';
    if (c != '\n' && c != '\r' && c != 0) {
      line += c;
      continue;
    }
    for (size_t cut = 0; cut <= 4 && cut <= line.size(); cut++) {  // a mark or spaces before the path
      std::error_code ec;
      const std::string name = line.substr(cut);
      for (const fs::path& p : {fs::path(name), listdir / name}) {
        if (name.empty() || !fs::is_directory(p, ec)) continue;
        const std::string real = fs::weakly_canonical(p, ec).string() + "/";
        if (real.rfind(songs.string() + "/", 0) != 0 && real.rfind(home.string() + "/", 0) != 0) return true;
      }
    }
    line.clear();
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Reset();
  fuzz::Scratch& home = fuzz::Home();
  const int mode = data[0] % 4;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string songs = fuzz::SongsDir().string();
  for (size_t at = 0; (at = input.find(fuzz::kSongsMark, at)) != std::string::npos; at += songs.size())
    input.replace(at, strlen(fuzz::kSongsMark), songs);
  data = reinterpret_cast<const uint8_t*>(input.data());
  size = input.size();
  const std::filesystem::path list = home.dir / "ovplaylists" / (mode == 2 ? "list.m3u" : "list.ovf");
  const std::filesystem::path made = home.dir / "made.ovf";
  g_scanstop = 0;
  if (NamesOutsideFolder(data, size, list.parent_path())) return 0;
  if (mode == 0) {
    fuzz::WriteFile(list, data, size);
    fuzz::SetPath(g_playlistpath, list);
    OpenPlaylist();
    FreePlayedMarks();
    FreePlaylistText();
  } else if (mode == 1 || mode == 2) {
    fuzz::WriteFile(list, data, size);
    FILE* out = fopen(made.c_str(), "wb");
    int songs = 0, listsongs = 0;
    if (mode == 1) ovPlaylistAddFromPlaylist(out, list.c_str(), listsongs);
    else ovPlaylistAddFromPlaylistm3u(out, list.c_str(), songs, listsongs);
    fclose(out);
  } else {
    fuzz::WriteFile(g_recentlistpath, data, size);
    char recent[OV_RECENTMAX][260];
    GetRecent(recent);
    for (auto& r : recent) fuzz::Check(memchr(r, 0, 260) != nullptr, "recent entry unterminated");
    GetRecentPlaylistName();
    fuzz::Check(memchr(g_playlistpath, 0, 260) != nullptr, "playlist path unterminated");
  }
  g_songsnum = 0;
  return 0;
}
