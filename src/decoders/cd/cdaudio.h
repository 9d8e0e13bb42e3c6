// Audio CD: the drive table, tables of contents, track paths "<volume>/TrackNN.cda", and the
// decoder that plays a track by reading raw sectors from its track file.
#pragma once
#include <cstdint>
#include <memory>

#include "decoders/plugin.h"

constexpr int OV_CDDRIVES = 16;
constexpr int OV_CDSECTOR = 2352;    // 588 stereo frames at 44100 Hz
constexpr int OV_CDREADBLOCKS = 8;   // sectors per read
constexpr int OV_CDSILENTBYTES = 512;

struct CdTrackEntry {
  int startblock = 0;  // absolute sectors
  int endblock = 0;
  char zero[12] = {};
};

struct CdDrive {
  int drivenumber = 0;
  int volume = 0;  // index into the platform's volume list
  int fork = 0;    // 1 while a track file is open
  int ready = 0;
  int hasdisc = 0;
  int lasttrack = 0;
  char name[260] = {};
  std::unique_ptr<CdTrackEntry[]> ptrack;  // lasttrack + 1 entries, entry 0 unused
  int ptrackcount = 0;                     // entries allocated
};

// The play state of a drive.
struct CdPlayState {
  int drivenumber = 0, volume = 0, ready = 0, hasdisc = 0;
  int track = 0, tracklast = 0;
  int blocks = 0, startblock = 0, endblock = 0, lba = 0, seconds = 0;
  char name[256] = {};
};

extern CdDrive g_cd[OV_CDDRIVES + 1];
extern CdPlayState g_cdplay[OV_CDDRIVES + 1];
extern int g_cdcount;
extern int g_cdready;
extern int g_pcdadrive;
extern char* g_cdbuf;
extern int g_cdskip;

// 0 when at least one audio CD is ready, 1 when none.
int CdaInitCDRom();
int CdaGetCDDrives();
int GetCdInfo(int drive);
// Parses the ".TOC.plist" text of `drive` into its track table. 0 ok, 1 error.
int GetTOCData(const char* xml, size_t length, int drive);
// Drive number 1 to 16 whose disc holds the path, or 0.
int IsAudioCd(const char* path);
int CdaEject(int drive);

// Plays a track (its path is the player state's): a CD has no byte stream the source could open.
extern const FormatPlugin g_cdaplugin;
int CdaOpenFile(const char* path);
int CdaDoOpen(const char* path);
int CdaPBOpenFile(int drive);
// Reads the next sectors into g_cdbuf, whole frames only: 0, OV_CDEOF when the track file ended
// (with what came before), or an error.
int CdaReadTrack(int drive, int* bytesread);
// The track's next sectors into g_cdbuf, the track's first 512 bytes silenced: *bytes of whole
// frames, *end when the track (or its file) ends with them. 1 on a read error, logged.
int CdaDecodeStream(int* bytes, bool* end);
void CdaClose(int drive);
int CdaCleanup(int drive);
