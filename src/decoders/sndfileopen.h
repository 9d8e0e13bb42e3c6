// libsndfile's open, guarded against files it would never return from: the chunk tree is walked
// first, and the open itself runs on a thread of its own that the caller waits for a bounded time.
#pragma once
#include <sndfile.h>

// How long an open may take before its song is abandoned (a header read takes milliseconds).
extern int g_sfopenwaitms;

// sf_open_virtual in read mode. `walk`: refuse a RIFF or AIFF file whose chunk tree is unsound
// (ChunkTreeSound) without showing it to the library. An open that does not return in time is
// logged, left running on its own (its I/O cut off from `user`) and answered with nullptr, so the
// caller may close what `user` holds; *abandoned then says so (the library's own state, its log
// among it, is the abandoned open's until it returns).
SNDFILE* SfOpenGuarded(SF_VIRTUAL_IO* vio, void* user, SF_INFO* info, bool walk, const char* path,
                       bool* abandoned = nullptr);
