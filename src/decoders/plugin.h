// A format as the player sees it: one record of what the format is and can do, and the client a
// decoder plays a song through. A decoder reads its song only through a SongSource and hands its
// samples only to its client: the output chain, the player state's position and the seek and
// repeat words are the client's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "decoders/source.h"

// What the client wants once it has taken a block, or at the end of the data.
struct DecoderCommand {
  enum Kind { kNone, kStop, kSeek };
  Kind kind = kNone;
  uint64_t ms = 0;  // kSeek: the target, never past the song's length
  static DecoderCommand None() { return {}; }
  static DecoderCommand Stop() { return {kStop, 0}; }
  static DecoderCommand SeekTo(uint64_t ms) { return {kSeek, ms}; }
};

class DecoderClient {
 public:
  virtual ~DecoderClient() = default;
  // The stream, once, before the first block: `rate` Hz, 1 or 2 channels, the length (0 when
  // unknown). false: the output did not start; the decoder releases what it holds and returns.
  virtual bool Ready(int rate, int channels, uint64_t lengthms, bool seekable) = 0;
  // `frames` interleaved frames of signed 16-bit samples in native byte order; the chain may work
  // on them in place.
  virtual DecoderCommand Submit(int16_t* pcm, size_t frames) = 0;
  // The song's recorded end padding: played like the rest, unless the next song follows without
  // a gap and takes it back.
  virtual DecoderCommand SubmitTail(int16_t* pcm, size_t frames) = 0;
  // After a kSeek: the decoder now stands at `ms`.
  virtual void SeekDone(uint64_t ms) = 0;
  // The data is over: kStop, or kSeek to play on from there (repeat, the loop start). A song that
  // cannot seek is only ever asked for 0 here, its repeat: it starts again from its first byte.
  virtual DecoderCommand EndOfData() = 0;
  // This song follows the last one's last sample without a gap: a decoder that plays its
  // recorded encoder delay only to keep a lone song's length drops it.
  virtual bool GaplessJoin() const = 0;
};

// The stream facts the song information view keeps, filled by a format's info routine.
struct SongFacts {
  int samplerate = 0;
  int channels = 0;
  uint64_t lengthms = 0;
};
using InfoLineSink = std::function<void(const std::wstring& line)>;
// One tag as stored (key as the format names it, value as raw bytes); the tag reader above
// chooses and cleans the fields it shows.
using TagFieldSink = std::function<void(std::string_view key, std::string_view value)>;

struct FormatPlugin {
  const char* name;         // the format as a user names it ("Opus")
  const wchar_t* entry;     // the name its log lines start with ("ovPlayOpus")
  const char* const* exts;  // its extensions, nullptr-terminated
  // true when the song's first bytes are this format's, whatever its name says.
  bool (*probe)(const unsigned char* head, size_t len);
  int expansion;            // decoded PCM bytes per file byte, about
  bool seekable;
  // Plays the song from its start through `client` until the client says stop.
  void (*decode)(DecoderClient& client, SongSource& song);
  // The format's lines for the song information view; 0 on success.
  int (*info)(SongSource& song, const InfoLineSink& line, SongFacts* facts);
  // Every tag the song carries, keys as the format names them (TITLE, TIT2, NAME, INAM...), values
  // as stored; false when it has none or cannot be read. nullptr: the format has no tags.
  bool (*tags)(SongSource& song, const TagFieldSink& field);
  // Its texts may be Latin-1 where they are no UTF-8 (older chunk formats).
  bool latin1tags = false;
  // The line an output refusal logs (given the block's bytes and the stop bits) where the format's
  // own differs from "<entry> ovOutChain1 failed : len=%d g_state.stop=x%x".
  const wchar_t* outfailed = nullptr;
  // It opens its own input (a CD track, live input), not a byte stream: decode gets an unopened
  // source and finds its song through the player state.
  bool ownsinput = false;
};
