// Format codes by file extension, song presence tests and the decoder chosen for each code.
#pragma once
#include <cstdint>

#include "decoders/plugin.h"
#include "engine/playerstate.h"

// The index of an extension in g_exttable is the format code stored in g_state.format.
enum FormatCode : int {
  FORMAT_MP1, FORMAT_MP2, FORMAT_MP3, FORMAT_OGG, FORMAT_WMA,
  FORMAT_AIF, FORMAT_AIFF, FORMAT_WAV, FORMAT_RAW,
  FORMAT_AAC, FORMAT_M2A, FORMAT_M4A, FORMAT_MP4, FORMAT_FLA, FORMAT_FLAC,
  FORMAT_OVA, FORMAT_OVF, FORMAT_OVS, FORMAT_OVR, FORMAT_M3U, FORMAT_CDA,
  FORMAT_OPUS,  // formats added later follow the table above; no file stores a format code
};
constexpr int OV_EXTCOUNT = 22;
constexpr int OV_PLAYABLECOUNT = 16;  // codes 0..15, live input included, then FORMAT_OPUS
static_assert(FORMAT_NONE == OV_EXTCOUNT);

extern const char* const g_exttable[OV_EXTCOUNT];

int IsPlayableExt(const char* path);
int GetFormatCode(const char* path);
int SongIsPresent(const char* path);
int FileIsPlayable(const char* path);
// 1 for a sound file of a format no reader here plays (.opus, .caf...): worth naming when a
// folder's listing leaves it out.
int IsOtherSoundExt(const char* path);

// The test of a path on an Audio CD: the CD layer's (no path lies on one until it found a disc).
extern int (*g_isaudiocdhook)(const char* path);

// The decoder entry of a format code, nullptr for playlists, settings, records, m3u, formats
// played through a plugin, and FORMAT_NONE.
DecoderEntry DecoderForFormat(int code);
// The plugin record of a format code (decoders/plugin.h), nullptr for a format with an entry.
const FormatPlugin* PluginForFormat(int code);
// Expected ratio of decoded PCM bytes to file bytes (g_state.expansion).
int ExpansionForFormat(int code);
// 1 when a song of `code` can seek (raw AAC streams, WMA and live input cannot).
int FormatCanSeek(int code);
// Hands a seek target (already clamped to lengthms) to the family of `code`. Returns 0 when the
// family has no seek setter, or its slot still holds a target not yet taken (which it keeps), so
// the caller clears g_seekbusy at once and may offer it again.
int SeekForFormat(int code, int64_t ms, uint64_t lengthms);
