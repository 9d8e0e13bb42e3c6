/*
 * Plays audio CD tracks from the files of mounted volumes. CdaInitCDRom scans the volumes and
 * fills g_cd with each disc's table of contents, parsed from a property list, and copies the
 * basics to g_cdplay; it has to run before a path can be matched to a drive. DecodeCda then opens
 * a track with CdaOpenFile, loops over CdaDecodeStream, which reads sectors into the shared
 * g_cdbuf, hands them to the client, and finishes with CdaClose. The play position is the lba in
 * g_cdplay, so a seek just moves it. Drives are numbered from 1, and 0 means none.
 */
#include "decoders/cd/cdaudio.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errorlog.h"
#include "decoders/cd/cdvolumes.h"
#include "engine/playerstate.h"
#include "platform/text.h"

CdDrive g_cd[OV_CDDRIVES + 1];
CdPlayState g_cdplay[OV_CDDRIVES + 1];
int g_cdcount;
int g_cdready;
// Set by CdaDoOpen and put back to 0 by a refused open, but not by CdaClose; CdaDecodeStream
// therefore checks g_cdbuf as well.
int g_pcdadrive;
// One read's worth of sectors, allocated by CdaDoOpen and freed by CdaClose.
char* g_cdbuf;
// Bytes still to be silenced at the start of a track; may span several reads.
int g_cdskip;

namespace {

constexpr int OV_CDBUFSIZE = OV_CDREADBLOCKS * OV_CDSECTOR;
// 44100 frames of 4 bytes are 176,400 bytes a second, or 75 sectors of 2352 bytes.
constexpr int OV_CDSECTORSPERSECOND = 75;
// Far beyond any disc (99 minutes are 445,500 sectors), and far enough from INT_MAX that block
// arithmetic stays in range: a table of contents naming blocks beyond it is refused.
constexpr int OV_CDMAXBLOCK = 1 << 30;
constexpr int OV_CDFRAME = 4;  // 16-bit stereo

// The open track file of each drive.
std::unique_ptr<CdTrackFile> l_forks[OV_CDDRIVES + 1];

bool ValidDrive(int drive) { return drive >= 1 && drive <= OV_CDDRIVES; }

std::wstring W(const char* s) { return ovWiden(s ? s : ""); }

// The property list's integers are read as signed 32-bit numbers.
bool IntItem(plist_t dict, const char* key, int* value) {
  // A missing or non-integer item leaves *value alone, so the caller's initial 0 stands.
  plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
  if (!node || plist_get_node_type(node) != PLIST_UINT) return false;
  uint64_t v = 0;
  plist_get_uint_val(node, &v);
  *value = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

// The node returned still belongs to the tree it came from and must not be freed by itself.
plist_t TypedItem(plist_t dict, const char* key, plist_type type) {
  plist_t node = dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
  return node && plist_get_node_type(node) == type ? node : nullptr;
}

// Empties the slot in all three arrays. GetTOCData returns early on an unusable table, which would
// otherwise leave the former disc's tracks in place.
void ClearDrive(int d) {
  l_forks[d].reset();
  CdDrive& c = g_cd[d];
  c.ptrack.reset();
  c.ptrackcount = 0;
  c.drivenumber = c.volume = c.fork = c.ready = c.hasdisc = c.lasttrack = 0;
  memset(c.name, 0, sizeof c.name);
  g_cdplay[d] = CdPlayState{};
}

}  // namespace

// Returns 0 when at least one drive has a disc. The slots are cleared first because CdaGetCDDrives
// fills them.
int CdaInitCDRom() {
  for (int d = 1; d <= OV_CDDRIVES; d++) ClearDrive(d);
  g_cdready = 0;
  g_cdcount = CdaGetCDDrives();
  if (g_cdcount == 0) return 1;
  if (g_cdcount > OV_CDDRIVES) g_cdcount = OV_CDDRIVES;
  bool any = false;
  for (int d = 1; d <= g_cdcount; d++) {
    CdPlayState& p = g_cdplay[d];
    const CdDrive& c = g_cd[d];
    p.drivenumber = c.drivenumber;
    p.volume = c.volume;
    p.ready = c.ready;
    p.hasdisc = c.hasdisc;
    // Lets CdaDecodeStream recognise the disc's last track, where read errors near the end are
    // tolerated.
    p.tracklast = c.lasttrack;
    ovCopyText(p.name, sizeof p.name, c.name);
    any = any || (c.ready && c.hasdisc);
  }
  if (!any) return 1;
  g_cdready = 1;
  return 0;
}

int CdaGetCDDrives() {
  const int found = ovCdScanVolumes();
  int count = 0;
  for (int v = 1; v <= found && count < OV_CDDRIVES; v++) {
    CdVolume* volume = ovCdVolume(v);
    if (!volume) continue;
    const int d = ++count;
    CdDrive& c = g_cd[d];
    c.ready = 1;
    c.hasdisc = 1;
    c.drivenumber = d;
    c.volume = v;
    ovCopyText(c.name, sizeof c.name, volume->Name().c_str());
    // The result is ignored: a disc with no readable table stays listed with ptrackcount 0, and
    // CdaDoOpen refuses its tracks.
    GetCdInfo(d);
  }
  return count;
}

int GetCdInfo(int drive) {
  CdVolume* volume = ValidDrive(drive) ? ovCdVolume(g_cd[drive].volume) : nullptr;
  if (!volume) {
    ovLogf(L"GetCdInfo FSGetVolumeInfo error %d", OV_CDNOVOLUME);
    return 1;
  }
  std::string toc;
  const int r = volume->ReadToc(&toc);
  if (r != OV_CDOK) {
    ovLogf(L"GetCdInfo PBMakeFSRefUnicodeSync error %d", r);
    return 1;
  }
  // The parser's result is dropped, so 0 from here means the text was read, not that it held
  // tracks.
  GetTOCData(toc.data(), toc.size(), drive);
  return 0;
}

int GetTOCData(const char* xml, size_t length, int drive) {
  if (!ValidDrive(drive)) return 1;
  if (!xml || length == 0 || length > UINT32_MAX) {
    ovLog(L"GetTOCData error opening data fork");
    return 1;
  }
  plist_t root = nullptr;
  plist_from_xml(xml, static_cast<uint32_t>(length), &root);
  // Text of an unexpected shape is no error: the function returns 0 and the drive keeps no tracks.
  // 1 is for bad arguments or lack of memory.
  if (!root) return 0;
  struct Release {
    plist_t p;
    ~Release() { plist_free(p); }
  } release{root};
  if (plist_get_node_type(root) != PLIST_DICT) return 0;

  plist_t sessions = TypedItem(root, "Sessions", PLIST_ARRAY);
  if (!sessions || plist_array_get_size(sessions) == 0) return 0;
  if (plist_array_get_size(sessions) > 1) ovLog(L"GetTOCData multiple sessions on this CD, using first session");
  plist_t session = plist_array_get_item(sessions, 0);
  if (plist_get_node_type(session) != PLIST_DICT) return 0;
  CdDrive& c = g_cd[drive];
  int last = 0, leadout = 0;
  const bool haslast = IntItem(session, "Last Track", &last);
  IntItem(session, "Leadout Block", &leadout);
  plist_t tracks = TypedItem(session, "Track Array", PLIST_ARRAY);
  const int n = tracks ? static_cast<int>(plist_array_get_size(tracks)) : 0;
  // Tracks beyond the array have no sectors: the disc names only as many as it lists.
  if (haslast) c.lasttrack = last < 0 ? 0 : (last > n ? n : last);
  // Indexed by track number, so entry 0 is unused; the entries start zeroed.
  c.ptrack.reset(new (std::nothrow) CdTrackEntry[n + 1]());
  if (!c.ptrack) {
    c.ptrackcount = 0;
    return 1;
  }
  c.ptrackcount = n + 1;
  // A track ends one block before the next one starts. Starts of 150 and 20150 with a lead-out of
  // 50150 give track 1 blocks 150 to 20149 and track 2 blocks 20150 to 50149.
  for (int i = 0; i < n; i++) {
    int s = 0;
    if (!IntItem(plist_array_get_item(tracks, i), "Start Block", &s)) continue;
    c.ptrack[i + 1].startblock = s;
    // INT_MIN - 1 would wrap; such a track is refused when opened.
    if (i >= 1) c.ptrack[i].endblock = s > INT32_MIN ? s - 1 : s;
    // A missing lead-out is 0 here and gives an end of -1, which CdaDoOpen refuses.
    if (i + 1 == n) c.ptrack[i + 1].endblock = leadout > INT32_MIN ? leadout - 1 : leadout;
  }
  return 0;
}

// Returns the drive number, or 0. The path's first component is compared with each disc name,
// itself cut at its first slash; of two discs with equal names the lower drive wins.
int IsAudioCd(const char* path) {
  if (!path || !*path) {
    ovLog(L"IsAudioCd null fname");
    return 0;
  }
  if (*path == '/') path++;
  const char* slash = strchr(path, '/');
  const size_t len = slash ? static_cast<size_t>(slash - path) : strlen(path);
  for (int d = 1; d <= g_cdcount && d <= OV_CDDRIVES; d++) {
    const char* name = g_cd[d].name;
    const char* nslash = strchr(name, '/');
    const size_t nlen = nslash ? static_cast<size_t>(nslash - name) : strlen(name);
    if (nlen == len && memcmp(name, path, len) == 0 && g_cd[d].hasdisc) return d;
  }
  return 0;
}

int CdaEject(int drive) {
  if (!ValidDrive(drive)) return 1;
  CdVolume* volume = ovCdVolume(g_cd[drive].volume);
  if (!volume) return 1;
  // Closed before the eject, since an open file can keep a volume busy. It stays closed even if
  // the eject fails.
  l_forks[drive].reset();
  const int r = volume->Eject();
  if (r == 0) {
    // The drive stays listed, without its disc, until the next scan.
    ovCdForgetVolume(g_cd[drive].volume);
    g_cd[drive].ready = g_cd[drive].hasdisc = 0;
    g_cdplay[drive].ready = g_cdplay[drive].hasdisc = 0;
    g_cdready = 0;
    for (int d = 1; d <= g_cdcount; d++) g_cdready |= g_cd[d].ready && g_cd[d].hasdisc;
  }
  return r;
}

int CdaOpenFile(const char* path) {
  if (CdaDoOpen(path) != 0) {
    ovLogf(L"CdaOpenFile CdaDoOpen failed on '%ls'", W(path).c_str());
    return 1;
  }
  CdPlayState& p = g_cdplay[g_pcdadrive];
  // Whole seconds, rounded down: 20000 blocks give 266.
  p.seconds = p.blocks / OV_CDSECTORSPERSECOND;
  if (CdaPBOpenFile(g_pcdadrive) != 0) {
    // The buffer from CdaDoOpen is still allocated; the caller's CdaClose frees it, even for drive
    // 0.
    g_pcdadrive = 0;
    ovLogf(L"CdaOpenFile CdaPBOpenFile failed on '%ls'", W(path).c_str());
    return 1;
  }
  return 0;
}

int CdaDoOpen(const char* path) {
  if (!path || !*path) {
    ovLog(L"CdaDoOpen null playpath");
    return 1;
  }
  g_pcdadrive = IsAudioCd(path);
  if (g_pcdadrive == 0) {
    ovLogf(L"CdaDoOpen IsAudioCd '%ls' not found", W(path).c_str());
    return 1;
  }
  const size_t len = strlen(path);
  // The two digits must stand right before a four-character extension: "Track 07.cda" gives 7.
  // Without them the -1 is refused below.
  int track = -1;
  if (len >= 6 && path[len - 6] >= '0' && path[len - 6] <= '9' && path[len - 5] >= '0' && path[len - 5] <= '9')
    track = (path[len - 6] - '0') * 10 + (path[len - 5] - '0');
  const int d = g_pcdadrive;
  auto refuse = [&](const wchar_t* format) {
    char name[260] = "";
    const char* slash = strrchr(path, '/');
    ovCopyText(name, sizeof name, slash ? slash + 1 : path);
    ovLogf(format, track, W(g_cd[d].name).c_str(), W(name).c_str());
    CdaCleanup(d);
    g_pcdadrive = 0;
    return 1;
  };
  // A track the table of contents does not hold is refused like a bad number.
  if (track < 1 || track > 99 || track >= g_cd[d].ptrackcount) return refuse(L"CdaDoOpen bad track num %d '%ls' '%ls'");
  CdPlayState& p = g_cdplay[d];
  p.track = track;
  p.startblock = g_cd[d].ptrack[track].startblock;
  p.endblock = g_cd[d].ptrack[track].endblock;
  // Tracks out of order in the table of contents end before they start.
  if (p.endblock < p.startblock || p.startblock < 0 || p.endblock > OV_CDMAXBLOCK)
    return refuse(L"CdaDoOpen bad track range %d '%ls' '%ls'");
  p.lba = p.startblock;
  // Both ends are inclusive: 150 to 20149 is 20000 blocks.
  p.blocks = p.endblock - p.startblock + 1;
  // Drops the buffer of an earlier open that was not closed.
  free(g_cdbuf);
  g_cdbuf = static_cast<char*>(malloc(OV_CDBUFSIZE));
  if (!g_cdbuf) {
    ovLogf(L"CdaDoOpen OVMALLOC failed for %d bytes", OV_CDBUFSIZE);
    CdaCleanup(d);
    g_pcdadrive = 0;
    return 1;
  }
  return 0;
}

// Needs the track number CdaDoOpen stored in g_cdplay.
int CdaPBOpenFile(int drive) {
  if (!ValidDrive(drive)) return 1;
  CdVolume* volume = ovCdVolume(g_cd[drive].volume);
  if (!volume) {
    ovLogf(L"CdaPBOpenFile FSGetVolumeInfo error %d", OV_CDNOVOLUME);
    return 1;
  }
  const int r = volume->OpenTrack(g_cdplay[drive].track, &l_forks[drive]);
  if (r != OV_CDOK) {
    ovLogf(L"CdaPBOpenFile FSOpenFork error %d", r);
    return 1;
  }
  g_cd[drive].fork = 1;
  return 0;
}

// Reads at lba without moving it; CdaDecodeStream advances it. Past the last sector it returns 0
// with no bytes.
int CdaReadTrack(int drive, int* bytesread) {
  *bytesread = 0;
  if (!ValidDrive(drive) || !g_cdbuf || !l_forks[drive]) return 1;
  const CdPlayState& p = g_cdplay[drive];
  // Never past the track's last sector, even when its file holds more.
  int blocks = p.endblock - p.lba + 1;
  if (blocks <= 0) return 0;
  if (blocks > OV_CDREADBLOCKS) blocks = OV_CDREADBLOCKS;
  // The file begins at the track's first sector: lba 170 in a track starting at 150 is 20 sectors
  // in.
  const uint64_t offset = static_cast<uint64_t>(p.lba - p.startblock) * OV_CDSECTOR;
  int got = 0;
  const int r = l_forks[drive]->Read(offset, g_cdbuf, blocks * OV_CDSECTOR, &got);
  if (r == OV_CDOK || r == OV_CDEOF) {
    // A track file cut in a frame plays its whole frames.
    *bytesread = got - got % OV_CDFRAME;
    return r;
  }
  return r;
}

int CdaDecodeStream(int* bytes, bool* end) {
  *bytes = 0;
  *end = false;
  if (!g_cdbuf || !ValidDrive(g_pcdadrive)) {
    ovLog(L"CdaDecodeStream null g_pcdadrive or buf");
    return 1;
  }
  CdPlayState& p = g_cdplay[g_pcdadrive];
  int n = 0;
  const int r = CdaReadTrack(g_pcdadrive, &n);
  // A track file shorter than its table of contents entry ends where the file ends.
  *end = r == OV_CDEOF;
  // A failed read in the last 200 blocks of the disc's last track counts as its end. With endblock
  // 50149, a failure at lba 49950 ends the track, one at 49949 is an error.
  if (r != 0 && r != OV_CDEOF) {
    if (r == OV_CDREADFAILED && p.track == p.tracklast && p.endblock - p.lba < 200) {
      n = 0;
      *end = true;
    } else {
      ovLogf(L"CdaDecodeStream CdaReadTrack error=%d drive=%d track=%d tracklast=%d lba=%d numblocks=%d lbalast=%d",
             r, g_pcdadrive, p.track, p.tracklast, p.lba, OV_CDREADBLOCKS, p.endblock);
      return 1;
    }
  }
  // Also true after a seek back to the start, so the silence is applied again.
  if (p.lba == p.startblock) g_cdskip = OV_CDSILENTBYTES;
  if (g_cdskip > 0) {
    // Limited to the bytes read; what is left carries over to the next read.
    const int z = g_cdskip < n ? g_cdskip : n;
    memset(g_cdbuf, 0, static_cast<size_t>(z));
    g_cdskip -= z;
  }
  // Moves by a full read even when fewer sectors were left, which takes lba past endblock after
  // the last one.
  p.lba += OV_CDREADBLOCKS;
  // The next read would start past the last sector (a last read of one sector still happens).
  *end = *end || p.lba > p.endblock;
  *bytes = n;
  return 0;
}

namespace {

void DecodeCda(DecoderClient& client, SongSource&) {
  const std::string path = g_state.path;  // a track path: no byte stream the source could open
  if (CdaOpenFile(path.c_str()) != 0) {
    ovLogf(L"ovPlayCda CdaOpenFile failed on '%ls'", W(path.c_str()).c_str());
    // The drive is 0 after a failed open, but the call still frees the buffer.
    CdaClose(g_pcdadrive);
    return;
  }
  const int drive = g_pcdadrive;
  CdPlayState& p = g_cdplay[drive];
  if (!client.Ready(44100, 2, static_cast<uint64_t>(p.seconds) * 1000, true)) {
    CdaClose(drive);
    return;
  }
  for (;;) {
    int n = 0;
    bool end = false;
    if (CdaDecodeStream(&n, &end) != 0) break;
    // An empty read still asks the client, which may stop or seek.
    DecoderCommand next = client.Submit(n > 0 ? reinterpret_cast<int16_t*>(g_cdbuf) : nullptr,
                                        static_cast<size_t>(n / OV_CDFRAME));
    // A stop or seek answered to the last piece takes precedence over the end.
    if (next.kind == DecoderCommand::kNone && end) next = client.EndOfData();
    if (next.kind == DecoderCommand::kStop) break;
    if (next.kind == DecoderCommand::kSeek) {
      // A target past the track's end ends it.
      const double lba = std::floor(static_cast<double>(next.ms) * OV_CDSECTORSPERSECOND / 1000.0 + p.startblock);
      // Compared as doubles before the cast, so a huge target cannot overflow the int. With
      // startblock 150, 1234 ms gives 242.55, floored to sector 242; SeekDone then reports the
      // 1226 ms really reached.
      p.lba = lba > p.endblock ? p.endblock + 1 : lba < p.startblock ? p.startblock : static_cast<int>(lba);
      client.SeekDone(static_cast<uint64_t>(
          std::floor((p.lba - p.startblock) / static_cast<double>(OV_CDSECTORSPERSECOND) * 1000.0)));
    }
  }
  CdaClose(drive);
}

const char* const l_exts[] = {".cda", nullptr};

}  // namespace

const FormatPlugin g_cdaplugin = {
    "Cda", L"ovPlayCda", l_exts, nullptr, 0, true, DecodeCda, nullptr, nullptr, false, L"CdaDecodeStream ovOutChain1 failed : len=%d g_state.stop=x%x", true,
};

// The buffer goes whatever the drive number, and the null pointer makes later reads refuse and a
// second close harmless.
void CdaClose(int drive) {
  if (ValidDrive(drive)) {
    l_forks[drive].reset();
    g_cd[drive].fork = 0;
  }
  CdaCleanup(drive);
  free(g_cdbuf);
  g_cdbuf = nullptr;
}

// Clears only what belongs to the open track; the drive's name, volume, disc flags and tracklast
// stay for the next open.
int CdaCleanup(int drive) {
  if (!ValidDrive(drive)) return 1;
  CdPlayState& p = g_cdplay[drive];
  p.track = p.blocks = p.startblock = p.endblock = p.lba = p.seconds = 0;
  g_cdskip = 0;
  return 0;
}
