#include "decoders/cd/cdiovolume.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int OV_SECTOR = CDIO_CD_FRAMESIZE_RAW;  // 2352

void QuietLog(cdio_log_level_t, const char*) {}
// Paranoia reports its progress through a callback; the player has no use for it.
void QuietProgress(long, paranoia_cb_mode_t) {}

using Handle = std::shared_ptr<CdIo_t>;

// Paranoia state of a drive: the reader and the next sector it will deliver.
struct Paranoia {
  cdrom_drive_t* drive = nullptr;
  cdrom_paranoia_t* reader = nullptr;
  lsn_t next = -1;
  ~Paranoia() {
    // The reader works on the drive, so it goes first. The close call leaves the CdIo_t open,
    // because the shared Handle destroys that.
    if (reader) cdio_paranoia_free(reader);
    if (drive) cdio_cddap_close_no_free_cdio(drive);
  }
};

class CdioTrack : public CdTrackFile {
 public:
  CdioTrack(Handle h, std::shared_ptr<Paranoia> p, lsn_t first, lsn_t last)
      : handle_(std::move(h)), paranoia_(std::move(p)), first_(first), last_(last) {}

  int Read(uint64_t offset, void* buf, int bytes, int* got) override {
    *got = 0;
    char* out = static_cast<char*>(buf);
    const uint64_t size = static_cast<uint64_t>(last_ - first_ + 1) * OV_SECTOR;
    while (*got < bytes) {
      // Offset 5000 falls in the track's sector 2 (bytes 4704 to 7055) with skip 296, so at most
      // 2056 bytes come from that sector and the next pass starts on a sector boundary.
      uint64_t at = offset + static_cast<uint64_t>(*got);
      if (at >= size) return OV_CDEOF;
      lsn_t lsn = first_ + static_cast<lsn_t>(at / OV_SECTOR);
      int skip = static_cast<int>(at % OV_SECTOR);
      int n = std::min(OV_SECTOR - skip, bytes - *got);
      if (skip == 0 && n == OV_SECTOR && !paranoia_) {
        // Whole sectors of an image go straight into the caller's buffer.
        int count = std::min<int>((bytes - *got) / OV_SECTOR, last_ - lsn + 1);
        // With 8 sectors wanted and 3 left in the track, count is 3; the next pass finds `at`
        // equal to size and returns OV_CDEOF with 7056 bytes in `got`.
        if (cdio_read_audio_sectors(handle_.get(), out + *got, lsn, count) != DRIVER_OP_SUCCESS)
          return OV_CDREADFAILED;
        *got += count * OV_SECTOR;
        continue;
      }
      // Parts of sectors, and everything from a drive, come one sector at a time. The pointer
      // holds only until the next ReadSector, hence the copy at once.
      const char* sector = ReadSector(lsn);
      if (!sector) return OV_CDREADFAILED;
      memcpy(out + *got, sector + skip, n);
      *got += n;
    }
    return OV_CDOK;
  }

 private:
  const char* ReadSector(lsn_t lsn) {
    if (!paranoia_) {
      if (cdio_read_audio_sectors(handle_.get(), one_, lsn, 1) != DRIVER_OP_SUCCESS) return nullptr;
      return one_;
    }
    Paranoia& p = *paranoia_;
    // Reading on in sequence needs no seek; only a jump, the first read or a read after a failure
    // moves the reader.
    if (p.next != lsn) {
      cdio_paranoia_seek(p.reader, lsn, SEEK_SET);
      p.next = lsn;
    }
    int16_t* data = cdio_paranoia_read_limited(p.reader, QuietProgress, 10);
    if (!data) {
      // The reader's position is not relied on after a failure, so the next read seeks again.
      p.next = -1;
      return nullptr;
    }
    p.next++;
    return reinterpret_cast<const char*>(data);
  }

  // Members are destroyed in reverse order: paranoia_ must stay declared after handle_, so that
  // the drive is closed before the handle can be destroyed.
  Handle handle_;
  std::shared_ptr<Paranoia> paranoia_;
  lsn_t first_, last_;
  char one_[OV_SECTOR];
};

class CdioVolume : public CdVolume {
 public:
  CdioVolume(Handle h, std::string name, std::string device, bool paranoia)
      : handle_(std::move(h)), name_(std::move(name)), device_(std::move(device)), paranoia_(paranoia) {}

  const std::string& Name() const override { return name_; }

  int ReadToc(std::string* bytes) override {
    CdIo_t* p = handle_.get();
    const track_t last = cdio_get_last_track_num(p);
    // The invalid value is 255, the largest track_t; the loop below would never end with it.
    if (last == CDIO_INVALID_TRACK) return OV_CDIOERROR;
    std::vector<int> starts;
    std::vector<bool> data;
    for (track_t t = 1; t <= last; t++) {
      lsn_t lsn = cdio_get_track_lsn(p, t);
      // An unknown start is entered as 0 rather than left out, since a track's number is its
      // position in the list plus one.
      starts.push_back(lsn == CDIO_INVALID_LSN ? 0 : lsn);
      data.push_back(cdio_get_track_format(p, t) != TRACK_FORMAT_AUDIO);
    }
    *bytes = ovCdTocPlist(starts, data, cdio_get_track_lsn(p, CDIO_CDROM_LEADOUT_TRACK));
    return OV_CDOK;
  }

  int OpenTrack(int track, std::unique_ptr<CdTrackFile>* file) override {
    CdIo_t* p = handle_.get();
    // The range is checked on the int, before the casts to the one-byte track_t could turn 257
    // into 1.
    if (track < 1 || track > cdio_get_last_track_num(p) || track < cdio_get_first_track_num(p))
      return OV_CDNOFILE;
    // A data track has no audio file.
    if (cdio_get_track_format(p, static_cast<track_t>(track)) != TRACK_FORMAT_AUDIO) return OV_CDNOFILE;
    lsn_t first = cdio_get_track_lsn(p, static_cast<track_t>(track));
    lsn_t last = cdio_get_track_last_lsn(p, static_cast<track_t>(track));
    if (first == CDIO_INVALID_LSN || last == CDIO_INVALID_LSN || last < first) return OV_CDNOFILE;
    std::shared_ptr<Paranoia> reader;
    if (paranoia_) {
      reader = std::make_shared<Paranoia>();
      // Each opened track gets a paranoia state of its own over the volume's handle. On a failure
      // below, the destructor frees whatever was set up so far.
      reader->drive = cdio_cddap_identify_cdio(p, CDDA_MESSAGE_FORGETIT, nullptr);
      if (!reader->drive || cdio_cddap_open(reader->drive) != 0) return OV_CDIOERROR;
      reader->reader = cdio_paranoia_init(reader->drive);
      if (!reader->reader) return OV_CDIOERROR;
      // Full correction with the never-skip bit cleared: the reader may give up on a bad spot
      // after its retries instead of staying there.
      cdio_paranoia_modeset(reader->reader, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    }
    *file = std::make_unique<CdioTrack>(handle_, std::move(reader), first, last);
    return OV_CDOK;
  }

  // The reset gives up only this volume's share: a track still open keeps the drive open, so
  // tracks must be closed before ejecting.
  int Eject() override {
    if (device_.empty()) return 0;  // an image leaves the list; the file stays as it is
    // The drive is released first: a drive held open by this program will not open its tray.
    handle_.reset();
    return cdio_eject_media_drive(device_.c_str()) == DRIVER_OP_SUCCESS ? 0 : 1;
  }

 private:
  Handle handle_;
  std::string name_, device_;
  bool paranoia_;
};

bool HasAudioTrack(CdIo_t* p) {
  const track_t first = cdio_get_first_track_num(p), last = cdio_get_last_track_num(p);
  if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK) return false;
  for (track_t t = first; t <= last; t++)
    if (cdio_get_track_format(p, t) == TRACK_FORMAT_AUDIO) return true;
  return false;
}

// A name becomes part of playlist lines and paths: no control characters in it.
std::string CleanName(const char* text) {
  std::string name(text ? text : "");
  // The cast keeps bytes from 128 up, as in UTF-8 names, from counting as negative and being
  // blanked.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  // 255 bytes and the terminator just fill the 256-byte name in CdPlayState.
  if (name.size() > 255) name.resize(255);
  return name;
}

}  // namespace

void ovCdQuietLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    cdio_log_set_handler(QuietLog);
    cdio_loglevel_default = CDIO_LOG_ASSERT;
  });
}

// Builds root, "Sessions", one session, "Track Array". Setting or appending a node hands it to its
// parent, so freeing the root frees the whole tree.
std::string ovCdTocPlist(const std::vector<int>& starts, const std::vector<bool>& data, int leadout) {
  plist_t root = plist_new_dict();
  plist_t session = plist_new_dict();
  plist_dict_set_item(session, "First Track", plist_new_uint(1));
  plist_dict_set_item(session, "Last Track", plist_new_uint(starts.size()));
  plist_dict_set_item(session, "Leadout Block", plist_new_uint(static_cast<uint64_t>(leadout)));
  plist_t tracks = plist_new_array();
  for (size_t i = 0; i < starts.size(); i++) {
    plist_t t = plist_new_dict();
    plist_dict_set_item(t, "Point", plist_new_uint(i + 1));
    plist_dict_set_item(t, "Start Block", plist_new_uint(static_cast<uint64_t>(starts[i])));
    // Tracks beyond the end of `data` count as audio.
    plist_dict_set_item(t, "Data", plist_new_bool(i < data.size() && data[i]));
    plist_array_append_item(tracks, t);
  }
  plist_dict_set_item(session, "Track Array", tracks);
  plist_t sessions = plist_new_array();
  plist_array_append_item(sessions, session);
  plist_dict_set_item(root, "Sessions", sessions);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  std::string text = xml ? std::string(xml, length) : std::string();
  if (xml) plist_to_xml_free(xml);
  plist_free(root);
  return text;
}

std::unique_ptr<CdVolume> ovCdMakeCdioVolume(CdIo_t* handle, const std::string& name,
                                             const std::string& device, bool paranoia) {
  if (!handle) return nullptr;
  // Wrapped before the audio check, so that a refused handle is destroyed on return.
  Handle h(handle, cdio_destroy);
  if (!HasAudioTrack(handle)) return nullptr;
  return std::make_unique<CdioVolume>(std::move(h), CleanName(name.c_str()), device, paranoia);
}

namespace {
// Every CD drive registers with the kernel's CD-ROM layer, which then lists it under
// /proc/sys/dev/cdrom: without that folder (where /proc is there to tell) no drive can answer,
// and the library's probing of device names is spared.
bool NoDriveRegistered() {
  struct stat st {};
  return stat("/proc/sys/dev", &st) == 0 && stat("/proc/sys/dev/cdrom", &st) != 0 && errno == ENOENT;
}
}  // namespace

void ovCdFindDrives(std::vector<std::unique_ptr<CdVolume>>& out, size_t limit) {
  if (NoDriveRegistered()) return;
  ovCdQuietLibrary();
  char** devices = cdio_get_devices(DRIVER_DEVICE);
  if (!devices) return;
  for (char** d = devices; *d && out.size() < limit; d++) {
    CdIo_t* p = cdio_open(*d, DRIVER_DEVICE);
    if (!p) continue;
    std::string name;
    if (cdtext_t* text = cdio_get_cdtext(p))
      if (const char* title = cdtext_get_const(text, CDTEXT_FIELD_TITLE, 0)) name = CleanName(title);
    // A title of blanks names nothing.
    if (name.find_first_not_of(' ') == std::string::npos)
      name = "Audio CD " + std::to_string(out.size() + 1);
    if (auto v = ovCdMakeCdioVolume(p, name, *d, true)) out.push_back(std::move(v));
  }
  cdio_free_device_list(devices);
}
