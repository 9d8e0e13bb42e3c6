#include "player/chainclient.h"

#include <algorithm>
#include <atomic>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "decoders/formats.h"
#include "decoders/sbsmsplay.h"
#include "decoders/source.h"
#include "effects/pitchtempo.h"
#include "engine/batch.h"
#include "platform/text.h"

namespace {
// The one pending seek target in ms (-1 free), written by the main thread, taken by the client.
std::atomic<int64_t> l_seek{-1};
// Set while a seekable plugin song's output runs: a target offered before or after goes nowhere.
std::atomic<bool> l_seekopen{false};
}  // namespace

ChainClient::~ChainClient() { Finish(); }

bool ChainClient::Ready(int rate, int channels, uint64_t lengthms, bool seekable) {
  if (started_) return true;
  BeginDecoding();
  rate_ = rate > 0 ? rate : 1;
  channels_ = channels == 1 ? 1 : 2;
  lengthms_ = lengthms;
  seekable_ = seekable && lengthms > 0;
  g_state.samplerate = rate;
  g_state.channels = channels_;
  g_state.lengthms = lengthms;
  l_seek = -1;
  if (DecoderIOStart() < 0) {
    ovLogf(L"%ls ovIOStart failed", plugin_.entry);
    return false;
  }
  // Live input learns its rate and channels from the input stream the start opened.
  channels_ = g_state.channels == 1 ? 1 : 2;
  if (g_state.samplerate > 0) rate_ = g_state.samplerate;
  started_ = true;
  ClampLoopEnd();
  l_seekopen = seekable_;
  return true;
}

DecoderCommand ChainClient::Next() {
  if (DecoderMustStop()) return DecoderCommand::Stop();
  int64_t target;
  if (seekable_ && TakeSeek(l_seek, &target))
    return DecoderCommand::SeekTo(std::min(static_cast<uint64_t>(std::max<int64_t>(target, 0)), lengthms_));
  return DecoderCommand::None();
}

DecoderCommand ChainClient::Deliver(int16_t* pcm, size_t frames, bool tail) {
  if (!started_ || DecoderMustStop()) return DecoderCommand::Stop();
  if (!pcm || frames == 0) return Next();
  const int bytes = static_cast<int>(frames) * channels_ * 2;
  const int rc = tail ? DecoderOutTail(pcm, bytes) : DecoderOutChain1(pcm, bytes);
  if (rc != 0) {
    if (plugin_.outfailed)
      ovLogf(plugin_.outfailed, bytes, g_state.stop.load());
    else
      ovLogf(L"%ls ovOutChain1 failed : len=%d g_state.stop=x%x", plugin_.entry, bytes, g_state.stop.load());
    return DecoderCommand::Stop();
  }
  passbytes_ += static_cast<uint64_t>(bytes);
  frames_ += frames;
  if (countposition_) g_state.SetPosition(basems_ + frames_ * 1000 / static_cast<uint64_t>(rate_));
  return Next();
}

DecoderCommand ChainClient::Submit(int16_t* pcm, size_t frames) { return Deliver(pcm, frames, false); }
DecoderCommand ChainClient::SubmitTail(int16_t* pcm, size_t frames) { return Deliver(pcm, frames, true); }

void ChainClient::SeekDone(uint64_t ms) {
  basems_ = std::min(ms, lengthms_);
  frames_ = 0;
  if (countposition_) g_state.SetPosition(basems_);
}

DecoderCommand ChainClient::EndOfData() {
  if (!started_ || DecoderMustStop()) return DecoderCommand::Stop();
  // A target asked for just as the data ran out still plays.
  if (const DecoderCommand next = Next(); next.kind != DecoderCommand::kNone) return next;
  // A pass that yielded nothing would repeat for ever. A song that cannot seek repeats from its
  // start, whatever the loop start says.
  if (passbytes_ > 0 && SongShouldRepeat()) {
    passbytes_ = 0;
    return DecoderCommand::SeekTo(seekable_ ? std::min(static_cast<uint64_t>(RepeatStartMs()), lengthms_) : 0);
  }
  return DecoderCommand::Stop();
}

bool ChainClient::GaplessJoin() const { return g_gaplessjoin; }

void ChainClient::Finish() {
  if (!started_) return;
  started_ = false;
  l_seekopen = false;
  EndOfSong(l_seek);
}

namespace {
// The song of g_state through `plugin` into `client`; the file is closed before the output ends.
void DecodePluginSong(const FormatPlugin& plugin, DecoderClient& client) {
  if (!g_state.path[0]) {
    ovLogf(L"%ls error null filename", plugin.entry);
    return;
  }
  SongSource song;
  if (!plugin.ownsinput && !song.Open(g_state.path, g_state.direct)) {
    ovLogf(L"%ls ovCreateFile failed on '%ls'", plugin.entry, ovWiden(g_state.path).c_str());
    return;
  }
  plugin.decode(client, song);
}

// The processed song's output, named in its log lines as the effect's entry.
const FormatPlugin l_hqoutput = {"high-quality effect", L"ovPlaySbsms", nullptr, nullptr, 0, false, nullptr, nullptr, nullptr};
}  // namespace

void PlayPluginSong() {
  const FormatPlugin* plugin = PluginForFormat(g_state.format);
  if (!plugin) return;
  ChainClient client(*plugin);
  DecodePluginSong(*plugin, client);
  client.Finish();
}

void ovPlaySbsms() {
  const FormatPlugin* plugin = PluginForFormat(g_state.format);
  if (!plugin) return;
  ChainClient out(l_hqoutput);
  out.LeavePositionToProducer();
  HqCollectClient collect(out);
  DecodePluginSong(*plugin, collect);
  collect.PlayCollected();
  out.Finish();  // while the chain still knows the song as the effect's
}

DecoderEntry ChooseDecoder(int code) { return PluginForFormat(code) ? PlayPluginSong : nullptr; }

DecoderEntry ChooseEffectPath(int code, DecoderEntry decoder) {
  if (!decoder || EffectsMode() != 16 || code == FORMAT_OVA || code == FORMAT_CDA) return decoder;
  return ovPlaySbsms;
}

int SeekSong(int code, int64_t ms) {
  if (!FormatCanSeek(code)) return 0;
  if (!l_seekopen.load()) return 0;
  return OfferSeek(l_seek, ms) < 0;  // a target while one is pending is refused
}
