// MP4 tracks, samples and meta items as the AAC decoder uses them, read with libavformat's MP4
// demuxer over the song source. Tracks and samples are counted from 0; a sample is one
// access unit of the track, found through the demuxer's index (byte position and size).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decoders/source.h"

struct Mp4Reader;

enum Mp4TrackType { MP4_TRACK_UNKNOWN = 0, MP4_TRACK_AUDIO = 1, MP4_TRACK_VIDEO = 2, MP4_TRACK_SYSTEM = 3 };

// Reads `song` from its first byte; the song stays open while the reader is, and after.
// nullptr when the data is no MP4 the demuxer can read.
Mp4Reader* Mp4ReaderOpen(SongSource& song);
void Mp4ReaderClose(Mp4Reader* r);

int Mp4TotalTracks(const Mp4Reader* r);
// The track's AudioSpecificConfig; false when the track carries no MPEG-4 audio configuration.
bool Mp4GetDecoderConfig(const Mp4Reader* r, int track, std::vector<unsigned char>* config);
uint32_t Mp4TimeScale(const Mp4Reader* r, int track);
int32_t Mp4NumSamples(const Mp4Reader* r, int track);
// In time-scale units; -1 for a sample that does not exist.
int32_t Mp4SampleDuration(const Mp4Reader* r, int track, int sample);
// false when the sample does not exist or cannot be read whole.
bool Mp4ReadSample(Mp4Reader* r, int track, int sample, std::vector<unsigned char>* data);
// The values of the sample description and the decoder configuration; -1 for a bad track.
int32_t Mp4SampleRate(const Mp4Reader* r, int track);
int32_t Mp4ChannelCount(const Mp4Reader* r, int track);
int32_t Mp4AvgBitrate(const Mp4Reader* r, int track);
int32_t Mp4MaxBitrate(const Mp4Reader* r, int track);
int32_t Mp4TrackKind(const Mp4Reader* r, int track);  // Mp4TrackType
// The object type of the track's elementary stream descriptor (0x40 MPEG-4 audio), 0 when none.
int32_t Mp4AudioType(const Mp4Reader* r, int track);

// The file's tags (title, artist, album, date, genre, track, comment, tool, ...).
int Mp4MetaNumItems(const Mp4Reader* r);
bool Mp4MetaByIndex(const Mp4Reader* r, int index, std::string* name, std::string* value);
