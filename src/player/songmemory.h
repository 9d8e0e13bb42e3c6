// Song memory and batch loading: copying the songs of a batch into memory or onto the virtual
// disk folder, or taking one song to be read from its own file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/batch.h"  // g_songptr

enum BufferMode : int { BUFFER_MEMORY = 0, BUFFER_VDISK = 1, BUFFER_DIRECT = 2 };

// FileToMem and FileToVDisk: the song does not fit into what is left.
constexpr int OV_DOESNOTFIT = -34;

extern unsigned char* g_songmem;
extern unsigned char* g_songmemend;
extern unsigned char* g_songmemwrite;
extern size_t g_songmemsize;  // 0 when not allocated
extern int g_lastmemmb;
extern char g_vdiskdir[260];

int GetSongMem();
void FreeSongMem();
int VDiskFolder();
int ChooseVDiskFolder();
int FillSongBuffer(int mode);
// For each song of the playlist in order: 1 for the first song of its name, 2 for the second...
std::vector<int> SongNameCopies();
// The song's place among the songs of its name in the list, for its output file name (1 the
// first); taken once a run from the playlist.
int OutputNameCopy(int song);
// Chooses the next playlist index for a batch (GetNextSong); the play thread fills it at start-up.
extern int (*g_getnextsong)(int* index, uint16_t* chosen);
int FileToMem(const char* path, unsigned char* dst, size_t room, int64_t* size_out);
int FileToVDisk(const char* path, const char* name, size_t room, int64_t* size_out);
