// Disc images: every cue sheet, cdrdao table of contents or Nero image in the images folder is a
// disc in a drive of its own, named by the file's name without its extension.
#include <cdio/cdio.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errorlog.h"
#include "decoders/cd/cdiovolume.h"
#include "decoders/cd/cdvolumes.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

driver_id_t ImageDriver(const std::string& name) {
  auto ends = [&](const char* ext) { return EndsWithExt(name.c_str(), ext) != 0; };
  if (ends(".cue")) return DRIVER_BINCUE;
  if (ends(".toc")) return DRIVER_CDRDAO;
  if (ends(".nrg")) return DRIVER_NRG;
  return DRIVER_UNKNOWN;
}

// libcdio's cue sheet parser reads before its track table when the sheet's first track is not
// track 1 (from about track 69 on it faults): such a sheet, which no disc makes, is refused
// before the library sees it. So is a file too large to be a cue sheet.
bool CueSheetStartsAtTrackOne(const std::string& path) {
  constexpr long kMaxSheet = 1 << 20;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  int first = -1;
  long total = 0;
  char line[4096];
  while (first < 0 && total <= kMaxSheet && fgets(line, sizeof line, f)) {
    total += static_cast<long>(strlen(line));
    const char* p = line + strspn(line, " \t\r");
    if (strcspn(p, " \t\r\n") == 5 && strncasecmp(p, "TRACK", 5) == 0) first = atoi(p + 5);
  }
  fclose(f);
  return first == 1 && total <= kMaxSheet;
}

}  // namespace

void ovCdFindImages(std::vector<std::unique_ptr<CdVolume>>& out, size_t limit) {
  const std::string folder = ovCdImagesFolder();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.' && ImageDriver(e->d_name) != DRIVER_UNKNOWN) names.push_back(e->d_name);
  closedir(dir);
  // The folder's listing order is the file system's; drives are numbered in name order.
  std::sort(names.begin(), names.end());
  ovCdQuietLibrary();
  for (const std::string& name : names) {
    if (out.size() >= limit) break;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const driver_id_t driver = ImageDriver(name);
    CdIo_t* p = driver != DRIVER_BINCUE || CueSheetStartsAtTrackOne(path) ? cdio_open(path.c_str(), driver) : nullptr;
    if (!p) {
      ovLogf(L"CdaGetCDDrives unreadable disc image '%ls'", ovWiden(path.c_str()).c_str());
      continue;
    }
    std::string volume = name.substr(0, name.rfind('.'));
    if (auto v = ovCdMakeCdioVolume(p, volume, std::string(), false)) out.push_back(std::move(v));
  }
}
