// The output chain as a format plugin's client (decoders/plugin.h), and the play thread's way to
// play a plugin's song: the position, the seek request, repeat and the end of the song are kept
// here, once, for every plugin.
#pragma once
#include <cstdint>

#include "decoders/plugin.h"
#include "engine/playerstate.h"

class ChainClient final : public DecoderClient {
 public:
  explicit ChainClient(const FormatPlugin& plugin) : plugin_(plugin) {}
  ~ChainClient() override;
  ChainClient(const ChainClient&) = delete;
  ChainClient& operator=(const ChainClient&) = delete;

  bool Ready(int rate, int channels, uint64_t lengthms, bool seekable) override;
  DecoderCommand Submit(int16_t* pcm, size_t frames) override;
  DecoderCommand SubmitTail(int16_t* pcm, size_t frames) override;
  void SeekDone(uint64_t ms) override;
  DecoderCommand EndOfData() override;
  bool GaplessJoin() const override;

  // Ends the song's output when it started (flush, drain or hold, close). The decoder has
  // released its file before. Also run by the destructor.
  void Finish();

  // The high-quality effect keeps the position itself, in the song's time rather than in the time
  // of the processed frames counted here.
  void LeavePositionToProducer() { countposition_ = false; }

 private:
  DecoderCommand Deliver(int16_t* pcm, size_t frames, bool tail);
  DecoderCommand Next();

  const FormatPlugin& plugin_;
  bool started_ = false;
  bool seekable_ = false;
  bool countposition_ = true;
  int rate_ = 0;
  int channels_ = 0;
  uint64_t lengthms_ = 0;
  uint64_t basems_ = 0;       // where the frames counted below started
  uint64_t frames_ = 0;       // handed on since basems_
  uint64_t passbytes_ = 0;    // handed on since the song (re)started: a pass of none ends it
};

// Runs the plugin of g_state.format on the song of g_state through a ChainClient.
void PlayPluginSong();
// Plays the song of g_state through the high-quality effect: its plugin into a collecting client
// (decoders/sbsmsplay.h), then the processed song through a ChainClient.
void ovPlaySbsms();
// The decoder entry of a format code: PlayPluginSong for a song's format, else nullptr.
DecoderEntry ChooseDecoder(int code);
// The entry the play thread starts for a song of `code` whose decoder is `decoder`: ovPlaySbsms
// while the high-quality effect is on (never for live input or a CD track), else `decoder`.
DecoderEntry ChooseEffectPath(int code, DecoderEntry decoder);
// Hands a seek target to the client of the playing song of `code`, which clamps it to the song.
// 0 when nothing takes it (a format that cannot seek, no song playing, or a target still pending),
// so the caller clears g_seekbusy at once.
int SeekSong(int code, int64_t ms);
