// The platform side of Audio CD: the volumes that hold an audio disc, each with a table of
// contents in the form of a ".TOC.plist" property list and one raw track file per track, read by
// byte offset. Three kinds are found, in this order: real drives (libcdio), disc images in the
// images folder (libcdio's image drivers) and folder volumes below the mount roots.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Result codes of the volume operations, in the values the CD logic expects of them.
constexpr int OV_CDOK = 0;
constexpr int OV_CDNOVOLUME = -35;   // no such volume
constexpr int OV_CDEOF = -39;        // the read passed the end of the track file
constexpr int OV_CDREADFAILED = -17; // the drive could not read the sectors
constexpr int OV_CDIOERROR = -36;    // any other read error
constexpr int OV_CDNOFILE = -43;     // no such file on the volume

// One open track file.
class CdTrackFile {
 public:
  virtual ~CdTrackFile() = default;
  // Reads up to `bytes` at byte `offset`; `got` receives what was read. OV_CDOK, OV_CDEOF when
  // the request passes the end (with what came before it), or an error code.
  virtual int Read(uint64_t offset, void* buf, int bytes, int* got) = 0;
};

// One audio CD volume.
class CdVolume {
 public:
  virtual ~CdVolume() = default;
  virtual const std::string& Name() const = 0;
  // The bytes of the volume's ".TOC.plist"; an error code when it cannot be had.
  virtual int ReadToc(std::string* bytes) = 0;
  // Opens the file "%d Audio Track.aiff" of `track`.
  virtual int OpenTrack(int track, std::unique_ptr<CdTrackFile>* file) = 0;
  // 0 ejected, else an error code.
  virtual int Eject() = 0;
};

constexpr int OV_CDMAXVOLUMES = 16;

// Rebuilds the list of volumes (at most 16). Returns their number.
int ovCdScanVolumes();
// Volume `index` (1 to the count of the last scan), or nullptr.
CdVolume* ovCdVolume(int index);
// Takes a volume out of the list until the next scan (an ejected image or folder).
void ovCdForgetVolume(int index);

// The finders behind the scan, each appending what it finds (up to the limit).
void ovCdFindDrives(std::vector<std::unique_ptr<CdVolume>>& out, size_t limit);
void ovCdFindImages(std::vector<std::unique_ptr<CdVolume>>& out, size_t limit);
void ovCdFindFolders(std::vector<std::unique_ptr<CdVolume>>& out, size_t limit);

// The folder of disc images (H/ovcdimages) and the mount roots searched for folder volumes.
std::string ovCdImagesFolder();
std::vector<std::string> ovCdMountRoots();
