/*
 * Keeps the one list of volumes, filled by the three finders in turn up to a shared limit and
 * addressed by 1-based index. A scan destroys the old volumes, so pointers from ovCdVolume must
 * not be kept across it.
 */
#include "decoders/cd/cdvolumes.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/homepaths.h"

namespace {
std::vector<std::unique_ptr<CdVolume>> l_volumes;

// Empty parts are dropped: ":/a::/b" gives "/a" and "/b".
void SplitRoots(const char* list, std::vector<std::string>& out) {
  std::string all(list);
  size_t at = 0;
  while (at <= all.size()) {
    size_t colon = all.find(':', at);
    if (colon == std::string::npos) colon = all.size();
    if (colon > at) out.push_back(all.substr(at, colon - at));
    at = colon + 1;
  }
}
}  // namespace

int ovCdScanVolumes() {
  l_volumes.clear();
  ovCdFindDrives(l_volumes, OV_CDMAXVOLUMES);
  ovCdFindImages(l_volumes, OV_CDMAXVOLUMES);
  ovCdFindFolders(l_volumes, OV_CDMAXVOLUMES);
  return static_cast<int>(l_volumes.size());
}

CdVolume* ovCdVolume(int index) {
  if (index < 1 || index > static_cast<int>(l_volumes.size())) return nullptr;
  return l_volumes[index - 1].get();
}

// The slot is emptied, not erased, so the other volumes keep their indexes; ovCdVolume then
// returns nullptr for it.
void ovCdForgetVolume(int index) {
  if (index >= 1 && index <= static_cast<int>(l_volumes.size())) l_volumes[index - 1].reset();
}

std::string ovCdImagesFolder() { return std::string(g_homedir) + "/ovcdimages"; }

std::vector<std::string> ovCdMountRoots() {
  std::vector<std::string> roots;
  // When set, even to nothing, the variable replaces the default roots.
  if (const char* list = getenv("ORVANE_CD_ROOTS")) {
    SplitRoots(list, roots);
    return roots;
  }
  const char* user = getenv("USER");
  if (!user || !*user) {
    const passwd* pw = getpwuid(getuid());
    user = pw ? pw->pw_name : nullptr;
  }
  if (user && *user && std::string(user).find('/') == std::string::npos) {
    roots.push_back(std::string("/media/") + user);
    roots.push_back(std::string("/run/media/") + user);
  }
  roots.push_back("/Volumes");
  return roots;
}
