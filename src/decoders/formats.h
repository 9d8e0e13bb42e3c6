// The format table: each format code with its extension and the plugin that plays it, and the
// song presence tests.
#pragma once
#include <array>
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
static_assert(FORMAT_NONE == OV_EXTCOUNT);

// The extension of each code: the first column of the format table.
extern const std::array<const char*, OV_EXTCOUNT> g_exttable;

// 1 for a song's extension: a format a plugin plays (other names of it too, .oga, .aifc), CD
// tracks aside.
int IsPlayableExt(const char* path);
int GetFormatCode(const char* path);
int SongIsPresent(const char* path);
int FileIsPlayable(const char* path);
// 1 for a sound file of a format no reader here plays (.caf, .ape...): worth naming when a
// folder's listing leaves it out.
int IsOtherSoundExt(const char* path);

// Until the CD layer registers its test, no path lies on an Audio CD.
extern int (*g_isaudiocdhook)(const char* path);

// The plugin that plays songs of a format code; nullptr for playlists, settings, records, m3u and
// FORMAT_NONE.
const FormatPlugin* PluginForFormat(int code);
// Expected ratio of decoded PCM bytes to file bytes (g_state.expansion).
int ExpansionForFormat(int code);
// 1 when a song of `code` can seek (raw AAC streams, WMA and live input cannot).
int FormatCanSeek(int code);
