// Folder volumes: a folder directly below a mount root holding ".TOC.plist" and one
// "N Audio Track.aiff" file per track, the way an audio CD is mounted where the system presents
// discs as volumes of track files. The folder's name is the volume's name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "decoders/cd/cdvolumes.h"

namespace {

constexpr off_t OV_MAXTOCBYTES = 1 << 20;  // a table of contents is a few kilobytes

class FolderTrack : public CdTrackFile {
 public:
  explicit FolderTrack(int fd) : fd_(fd) {}
  ~FolderTrack() override { close(fd_); }

  int Read(uint64_t offset, void* buf, int bytes, int* got) override {
    *got = 0;
    while (*got < bytes) {
      ssize_t n = pread(fd_, static_cast<char*>(buf) + *got, static_cast<size_t>(bytes - *got),
                        static_cast<off_t>(offset) + *got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return OV_CDIOERROR;
      if (n == 0) return OV_CDEOF;
      *got += static_cast<int>(n);
    }
    return OV_CDOK;
  }

 private:
  int fd_;
};

class FolderVolume : public CdVolume {
 public:
  FolderVolume(std::string folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}

  const std::string& Name() const override { return name_; }

  int ReadToc(std::string* bytes) override {
    int fd = open((folder_ + "/.TOC.plist").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OV_CDNOFILE;
    struct stat st;
    int rc = OV_CDOK;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > OV_MAXTOCBYTES) {
      rc = OV_CDIOERROR;
    } else {
      bytes->assign(static_cast<size_t>(st.st_size), '\0');
      FolderTrack file(fd);
      fd = -1;
      int got = 0;
      int r = file.Read(0, bytes->data(), static_cast<int>(bytes->size()), &got);
      bytes->resize(static_cast<size_t>(got));
      if (r != OV_CDOK && r != OV_CDEOF) rc = r;
    }
    if (fd >= 0) close(fd);
    return rc;
  }

  int OpenTrack(int track, std::unique_ptr<CdTrackFile>* file) override {
    char name[64];
    snprintf(name, sizeof name, "%d Audio Track.aiff", track);
    int fd = open((folder_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OV_CDNOFILE;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return OV_CDNOFILE;
    }
    *file = std::make_unique<FolderTrack>(fd);
    return OV_CDOK;
  }

  // The folder leaves the list until the next scan; nothing on it changes.
  int Eject() override { return 0; }

 private:
  std::string folder_, name_;
};

bool IsTocFolder(const std::string& folder) {
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         stat((folder + "/.TOC.plist").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void ovCdFindFolders(std::vector<std::unique_ptr<CdVolume>>& out, size_t limit) {
  for (const std::string& root : ovCdMountRoots()) {
    DIR* dir = opendir(root.c_str());
    if (!dir) continue;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (out.size() >= limit) return;
      // Longer names would not fit the drive table's name.
      if (name.size() > 255) continue;
      const std::string folder = root + "/" + name;
      if (IsTocFolder(folder)) out.push_back(std::make_unique<FolderVolume>(folder, name));
    }
  }
}
