// Shared by the plugin fuzz targets: a client that checks a format plugin's promises while it
// asks for one seek after the first block and for one repeat at the end, as the input chooses.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "decoders/plugin.h"
#include "decoders/source.h"
#include "fuzzcommon.h"

namespace fuzz {

class CheckingClient : public DecoderClient {
 public:
  // `rate`: the one rate the format decodes at, 0 any; `maxframes`: the largest block it hands on.
  CheckingClient(bool seek, uint64_t target, bool repeat, int rate = 0, size_t maxframes = SIZE_MAX)
      : seek_(seek), target_(target), repeat_(repeat), rate_(rate), maxframes_(maxframes) {}

  bool Ready(int rate, int channels, uint64_t lengthms, bool seekable) override {
    Check(!ready_, "Ready twice");
    Check(rate_ ? rate == rate_ : rate > 0, "Ready with a wrong sample rate");
    Check(channels == 1 || channels == 2, "not mono or stereo");
    ready_ = true;
    channels_ = channels;
    lengthms_ = lengthms;
    seekable_ = seekable;
    return true;
  }
  DecoderCommand Submit(int16_t* pcm, size_t frames) override {
    Check(ready_, "a block before Ready");
    Check(!stopped_, "a block after the client said stop");
    Check(!seeking_, "a block before the seek was done");
    if (!pcm || frames == 0) return DecoderCommand::None();  // a decoder asking for the client's word
    Check(frames <= maxframes_, "an oversized block");
    for (size_t i = 0; i < frames * static_cast<size_t>(channels_); i++) sum_ += static_cast<uint16_t>(pcm[i]);
    // A damaged song may decode for ever: the client ends it, as a stop would.
    if (++blocks_ > 4096) return Stop();
    if (seek_ && blocks_ == 1 && seekable_) return Seek(std::min(target_, lengthms_));
    return DecoderCommand::None();
  }
  DecoderCommand SubmitTail(int16_t* pcm, size_t frames) override { return Submit(pcm, frames); }
  void SeekDone(uint64_t ms) override {
    Check(ready_, "a seek before Ready");
    Check(!stopped_, "a seek done after the client said stop");
    Check(!lengthms_ || ms <= lengthms_, "a seek landed past the end");
    seeking_ = false;
  }
  DecoderCommand EndOfData() override {
    Check(ready_, "the end before Ready");
    Check(!stopped_, "data ended after the client said stop");
    Check(!seeking_, "the end before the seek was done");
    // One repeat, from the start: a song that cannot seek is asked for 0 only.
    if (repeat_ && ++ends_ == 1) return Seek(0);
    return Stop();
  }
  bool GaplessJoin() const override { return false; }

 private:
  DecoderCommand Stop() {
    stopped_ = true;
    return DecoderCommand::Stop();
  }
  DecoderCommand Seek(uint64_t ms) {
    seeking_ = true;
    return DecoderCommand::SeekTo(ms);
  }

  bool seek_;
  uint64_t target_;
  bool repeat_;
  int rate_;
  size_t maxframes_;
  bool ready_ = false, seekable_ = false, stopped_ = false, seeking_ = false;
  int channels_ = 0;
  uint64_t lengthms_ = 0;
  unsigned blocks_ = 0, ends_ = 0;
  uint32_t sum_ = 0;
};

// Plays the song at `path` (`songsize` bytes) through `plugin` into a checking client (the seek,
// repeat and target bits of `choice`: 1, 2 and the rest in tenths of a second), then reads its
// information and tags from the same bytes.
inline void DrivePlugin(const FormatPlugin& plugin, const char* path, int direct, unsigned choice, size_t songsize,
                        int rate = 0, size_t maxframes = SIZE_MAX) {
  {
    SongSource song(path, direct);
    Check(song.IsOpen(), "the song cannot be opened");
    Check(song.Size() == static_cast<int64_t>(songsize), "the source's size is not the song's");
    CheckingClient client((choice & 1) != 0, (choice >> 2) * 100u, (choice & 2) != 0, rate, maxframes);
    plugin.decode(client, song);
  }
  {
    SongSource song(path, direct);
    SongFacts facts;
    plugin.info(song, [](const std::wstring&) {}, &facts);
  }
  if (plugin.tags) {
    SongSource song(path, direct);
    plugin.tags(song, [](std::string_view, std::string_view) {});
  }
}

}  // namespace fuzz
