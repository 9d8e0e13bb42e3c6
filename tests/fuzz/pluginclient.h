// A client that drives a format plugin directly and checks what it promises: Ready once before
// anything else, mono or stereo, blocks of whole frames, a SeekDone for every seek, nothing after
// stop. It may ask for one seek after the first block and one repeat at the end of the data.
#pragma once
#include <algorithm>
#include <cstdint>

#include "decoders/plugin.h"
#include "fuzzcommon.h"

namespace fuzz {

class PluginClient : public DecoderClient {
 public:
  PluginClient(bool seek, uint64_t target, bool repeat) : seek_(seek), target_(target), repeat_(repeat) {}

  bool Ready(int rate, int channels, uint64_t lengthms, bool seekable) override {
    Check(!ready_, "Ready twice");
    Check(rate > 0, "no sample rate");
    Check(channels == 1 || channels == 2, "not mono or stereo");
    ready_ = true;
    channels_ = channels;
    lengthms_ = lengthms;
    seekable_ = seekable;
    return true;
  }
  DecoderCommand Submit(int16_t* pcm, size_t frames) override {
    Check(ready_ && !stopped_, "a block before Ready or after stop");
    Check(!seeking_, "a block before the seek was done");
    Check(frames == 0 || pcm != nullptr, "a block without samples");
    for (size_t i = 0; i < frames * static_cast<size_t>(channels_); i++) sum_ += static_cast<uint16_t>(pcm[i]);
    // A damaged song may decode for ever: the client ends it, as a stop would.
    if (++blocks_ > 4096) return Answer(DecoderCommand::Stop());
    if (seek_ && blocks_ == 1 && seekable_) return Answer(DecoderCommand::SeekTo(std::min(target_, lengthms_)));
    return DecoderCommand::None();
  }
  DecoderCommand SubmitTail(int16_t* pcm, size_t frames) override { return Submit(pcm, frames); }
  void SeekDone(uint64_t) override {
    Check(ready_ && !stopped_, "a seek done before Ready or after stop");
    seeking_ = false;
  }
  DecoderCommand EndOfData() override {
    Check(ready_ && !stopped_, "the end before Ready or after stop");
    Check(!seeking_, "the end before the seek was done");
    // A song that cannot seek is asked only for 0, its repeat.
    if (repeat_ && ++ends_ == 1) return Answer(DecoderCommand::SeekTo(0));
    return Answer(DecoderCommand::Stop());
  }
  bool GaplessJoin() const override { return false; }

 private:
  DecoderCommand Answer(DecoderCommand c) {
    stopped_ = c.kind == DecoderCommand::kStop;
    seeking_ = c.kind == DecoderCommand::kSeek;
    return c;
  }

  bool seek_;
  uint64_t target_;
  bool repeat_;
  bool ready_ = false, seekable_ = false, stopped_ = false, seeking_ = false;
  int channels_ = 0;
  uint64_t lengthms_ = 0;
  unsigned blocks_ = 0, ends_ = 0;
  uint32_t sum_ = 0;
};

}  // namespace fuzz
