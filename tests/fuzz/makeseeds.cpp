// Writes the seed inputs no encoder makes into FOLDER/<surface>/: settings files of both versions,
// records, playlists and m3u lists naming the listed songs folder, the recent list, a CD table of
// contents and the factory key bindings. Each starts with the byte its target reads first.
#include <fstream>
#include <string>
#include <vector>

#include "fuzzcommon.h"
#include "ui/commandtable.h"
#include "ui/keybindings.h"

namespace {
namespace fs = std::filesystem;

// A negative first writes no leading byte, so the file holds bytes alone; otherwise the low eight
// bits of first go out ahead of them. A seed already there under the same name is overwritten.
void Seed(const fs::path& dir, const std::string& name, int first, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  if (first >= 0) out.put(static_cast<char>(first));
  out << bytes;
}

// Copies raw memory, so numbers land in a seed in the byte order and layout of the machine running
// this.
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_makeseeds FOLDER\n");
    return 2;
  }
  const fs::path root = argv[1];
  fuzz::Reset();

  Settings s{};
  LoadFactorySettings(s);
  const std::string current = Bytes(&s, sizeof s);
  // The older image is the leading part of the same record plus 16 zero bytes for the version. The
  // six characters copied next land at the start of those bytes only while OV_SETTINGSSIZE127 is
  // OV_SETTINGSFIELDS127 plus 16.
  std::string old = current.substr(0, OV_SETTINGSFIELDS127) + std::string(16, '\0');
  memcpy(old.data() + OV_SETTINGSSIZE127 - 16, OV_SETTINGSVERSION127, 6);
  for (int mode = 0; mode < 6; mode++) {
    Seed(root / "settings", "current" + std::to_string(mode), mode, current);
    Seed(root / "settings", "old" + std::to_string(mode), mode, old);
  }

  // The length is passed because the bytes include zeros, at which a plain literal would end. As
  // little-endian 16-bit marks they read 1, 0, 2.
  Seed(root / "records", "three", -1, std::string("\x01\x00\x00\x00\x02\x00", 6));
  Seed(root / "records", "odd", -1, std::string("\x04\x01\x00\x01", 4));

  const std::string songs = fuzz::kSongsMark;
  // Mixes a byte order mark, a comment, an empty line and a commented-out song in among the names.
  const std::string list = "\xEF\xBB\xBF# playlist\n\n" + songs + "/a.mp3\n" + songs + "/b.wav\n#" + songs +
                           "/c.aif\n" + songs + "/missing.mp3\n" + songs + "/d.raw\n";
  Seed(root / "playlist", "open", 0, list);
  Seed(root / "playlist", "copy", 1, list);
  Seed(root / "playlist", "m3u", 2,
       "#EXTM3U\r\n#EXTINF:12,Artist - Title\r\n" + songs + "/a.mp3\r\n../songs/b.wav\r\nc.aif\r\n");
  Seed(root / "playlist", "recent", 3, songs + "/one.ovf\n" + songs + "/two.ovf\n\n");

  Seed(root / "cdtoc", "three", -1,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
       "<key>Sessions</key><array><dict><key>First Track</key><integer>1</integer>"
       "<key>Last Track</key><integer>3</integer><key>Leadout Block</key><integer>40000</integer>"
       "<key>Track Array</key><array>"
       "<dict><key>Point</key><integer>1</integer><key>Start Block</key><integer>0</integer></dict>"
       "<dict><key>Point</key><integer>2</integer><key>Start Block</key><integer>15000</integer></dict>"
       "<dict><key>Point</key><integer>3</integer><key>Start Block</key><integer>30000</integer></dict>"
       "</array></dict></array></dict></plist>\n");

  // Disc images over the target's 40-sector "disc.bin": a cue sheet (first byte 0) and a cdrdao
  // table of contents (1).
  Seed(root / "cuesheet", "two", 0,
       "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    PREGAP 00:00:02\n    INDEX 00 00:00:20\n    INDEX 01 00:00:25\n");
  Seed(root / "cuesheet", "datafirst", 0,
       "REM a data track first\nTITLE \"Disc\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
       "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 01 00:00:10\n");
  Seed(root / "cuesheet", "cdrdao", 1,
       "CD_DA\nTRACK AUDIO\nFILE \"disc.bin\" 0 00:00:20\nTRACK AUDIO\nPREGAP 00:00:02\n"
       "FILE \"disc.bin\" 00:00:20 00:00:20\n");
  // CD track data: one, two and four tracks, with repeat and a seek.
  auto cdtrack = [&](const std::string& name, int flags, const std::vector<int32_t>& blocks, int32_t seek, int sectors) {
    // The flags byte is already part of the string, so Seed gets -1 below. In the calls the low
    // two bits are the track count less one, and blocks has one entry more than there are tracks:
    // 3 | 8 goes with four tracks and five blocks.
    std::string s(1, static_cast<char>(flags));
    for (int32_t b : blocks) s += Bytes(&b, 4);
    if (flags & 8) s += Bytes(&seek, 4);
    for (int i = 0; i < sectors * 2352; i++) s += static_cast<char>(i * 7);
    Seed(root / "cdtrack", name, -1, s);
  };
  cdtrack("one", 0, {0, 3}, 0, 3);
  cdtrack("two", 1 | 4, {0, 2, 4}, 0, 2);
  cdtrack("fourseek", 3 | 8, {150, 152, 153, 154, 156}, 20, 2);

  SetFactoryKeyBindings();
  // SaveKeyBindings takes no path, so the global has to name the temporary file first. The text is
  // read back before that file is removed.
  fuzz::SetPath(g_keybindingspath, root / "keybindings.tmp");
  SaveKeyBindings();
  std::ifstream in(g_keybindingspath, std::ios::binary);
  std::string keys((std::istreambuf_iterator<char>(in)), {});
  fs::remove(g_keybindingspath);
  Seed(root / "keybindings", "factory", -1, keys);
  Seed(root / "keybindings", "short", -1, "\"a\" \"bb\" \"\" \"ccccc\" \"a\"");
  return 0;
}
