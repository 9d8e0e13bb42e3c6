// The high-quality pitch and tempo path as a decoder client: it takes the song's decoder's whole
// output, then has the effect process it and plays the result through the client the song would
// have played through.
#pragma once
#include <cstddef>
#include <cstdint>

#include "decoders/plugin.h"
#include "effects/stages.h"
#include "engine/playerstate.h"

class HqCollectClient final : public DecoderClient {
 public:
  // From here to its end the play thread runs the high-quality effect ("loading sbsms..."). `out`
  // plays the processed song; the collection holds at most `maxbytes` of interleaved stereo.
  explicit HqCollectClient(DecoderClient& out, long maxbytes = OV_HQMAXBYTES);
  // The caller ends `out`'s output before: the chain holds no song of the effect.
  ~HqCollectClient() override;
  HqCollectClient(const HqCollectClient&) = delete;
  HqCollectClient& operator=(const HqCollectClient&) = delete;

  bool Ready(int rate, int channels, uint64_t lengthms, bool seekable) override;
  DecoderCommand Submit(int16_t* pcm, size_t frames) override;
  DecoderCommand SubmitTail(int16_t* pcm, size_t frames) override { return Submit(pcm, frames); }
  void SeekDone(uint64_t) override {}
  // Repeat is the effect's: the decoder reads the song once.
  DecoderCommand EndOfData() override { return DecoderCommand::Stop(); }
  bool GaplessJoin() const override { return false; }

  // After the decoder returned: processes what it gave and plays it through `out`, again from the
  // start while Repeat is on, each pass with the settings of its start. Nothing is played when the
  // decoder never started or the song could not be collected whole.
  void PlayCollected();

 private:
  bool Reserve(long need);

  DecoderClient& out_;
  const long maxbytes_;
  long capacity_ = 0;  // bytes the buffer is to hold, then holds
  long used_ = 0;
  char* buffer_ = nullptr;  // interleaved stereo frames
  bool ready_ = false;
  bool failed_ = false;
  int rate_ = 0;
  int channels_ = 2;
};
