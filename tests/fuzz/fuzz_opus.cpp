// Ogg Opus through its plugin over the song source. The first byte chooses song memory or the file
// (bit 0), whether the client asks for a seek after the first block (bit 1) and for one repeat at
// the end (bit 2), and the seek target (the rest, in tenths of a second); the rest is the song.
// The client checks the plugin's promises; song information and tags read the same bytes.
#include "fuzzcommon.h"

#include "decoders/opus.h"
#include "decoders/source.h"

namespace {

class CheckingClient : public DecoderClient {
 public:
  CheckingClient(bool seek, uint64_t target, bool repeat) : seek_(seek), target_(target), repeat_(repeat) {}

  bool Ready(int rate, int channels, uint64_t lengthms, bool seekable) override {
    fuzz::Check(!ready_, "Ready twice");
    fuzz::Check(rate == 48000, "Opus not at 48 kHz");
    fuzz::Check(channels == 1 || channels == 2, "not mono or stereo");
    ready_ = true;
    channels_ = channels;
    lengthms_ = lengthms;
    seekable_ = seekable;
    return true;
  }
  DecoderCommand Submit(int16_t* pcm, size_t frames) override {
    fuzz::Check(ready_, "a block before Ready");
    fuzz::Check(pcm != nullptr && frames > 0 && frames <= 5760, "an empty or oversized block");
    for (size_t i = 0; i < frames * static_cast<size_t>(channels_); i++) sum_ += static_cast<uint16_t>(pcm[i]);
    // A damaged song may decode for ever: the client ends it, as a stop would.
    if (++blocks_ > 4096) return DecoderCommand::Stop();
    if (seek_ && blocks_ == 1 && seekable_) return DecoderCommand::SeekTo(std::min(target_, lengthms_));
    return DecoderCommand::None();
  }
  DecoderCommand SubmitTail(int16_t* pcm, size_t frames) override { return Submit(pcm, frames); }
  void SeekDone(uint64_t ms) override {
    fuzz::Check(ready_, "a seek before Ready");
    fuzz::Check(ms <= lengthms_, "a seek landed past the end");
  }
  DecoderCommand EndOfData() override {
    fuzz::Check(ready_, "the end before Ready");
    fuzz::Check(++ends_ <= 2, "data ended after the client said stop");
    if (repeat_ && ends_ == 1 && seekable_) return DecoderCommand::SeekTo(0);
    return DecoderCommand::Stop();
  }
  bool GaplessJoin() const override { return false; }

 private:
  bool seek_;
  uint64_t target_;
  bool repeat_;
  bool ready_ = false, seekable_ = false;
  int channels_ = 0;
  uint64_t lengthms_ = 0;
  unsigned blocks_ = 0, ends_ = 0;
  uint32_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Reset();
  const int direct = data[0] & 1;
  const fuzz::fs::path path = fuzz::LoadSong("song.opus", data + 1, size - 1);
  {
    SongSource song(path.c_str(), direct);
    fuzz::Check(song.IsOpen(), "the song cannot be opened");
    fuzz::Check(song.Size() == static_cast<int64_t>(size - 1), "the source's size is not the song's");
    CheckingClient client((data[0] & 2) != 0, (data[0] >> 3) * 100u, (data[0] & 4) != 0);
    g_opusplugin.decode(client, song);
  }
  {
    SongSource song(path.c_str(), direct);
    SongFacts facts;
    g_opusplugin.info(song, [](const std::wstring&) {}, &facts);
  }
  {
    SongSource song(path.c_str(), direct);
    g_opusplugin.tags(song, [](std::string_view, std::string_view) {});
  }
  g_batchcount = 0;
  return 0;
}
