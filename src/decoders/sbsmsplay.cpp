#include "decoders/sbsmsplay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/errorlog.h"
#include "decoders/decodercontract.h"
#include "effects/sbsms.h"
#include "engine/batch.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {
std::wstring SongPath() { return ovWiden(g_state.path); }
}  // namespace

HqCollectClient::HqCollectClient(DecoderClient& out, long maxbytes) : out_(out), maxbytes_(maxbytes) {
  g_state.hqstate = 1;
  SetHqEffectRunning(true);
  // The first guess at the decoded size: the file's size by the format's expansion.
  const long size = ovfilereadraw(nullptr, g_state.path, 1);
  capacity_ = std::min(static_cast<long>(g_state.expansion) * std::max(size, 0L), maxbytes_);
}

HqCollectClient::~HqCollectClient() {
  ReleaseSbsms();
  free(buffer_);
  g_state.hqstate = 0;
  SetHqEffectRunning(false);
}

bool HqCollectClient::Ready(int rate, int channels, uint64_t lengthms, bool) {
  if (ready_) return true;
  ready_ = true;
  BeginDecoding();
  rate_ = rate;
  channels_ = channels == 1 ? 1 : 2;
  g_state.samplerate = rate;
  g_state.channels = channels_;
  g_state.lengthms = lengthms;
  return true;
}

bool HqCollectClient::Reserve(long need) {
  if (need > maxbytes_) {
    ovLogf(L"ovOutChain2 song too long for the high-quality effect, more than %ld bytes for '%ls'", maxbytes_,
           SongPath().c_str());
    return false;
  }
  if (!buffer_) {
    capacity_ = std::max(capacity_, need);
    buffer_ = static_cast<char*>(malloc(capacity_ > 0 ? static_cast<size_t>(capacity_) : 1));
    if (!buffer_) {
      ovLogf(L"ovOutChain2 OVMALLOC failed for %u bytes for '%ls'", static_cast<unsigned>(capacity_),
             SongPath().c_str());
      return false;
    }
    return true;
  }
  if (need <= capacity_) return true;
  // Doubling keeps a short first guess from copying the song once per block.
  const long grow = std::min(std::max(2 * capacity_, need), maxbytes_);
  char* grown = static_cast<char*>(realloc(buffer_, static_cast<size_t>(grow)));
  if (!grown) {
    ovLogf(L"ovOutChain2 OVREALLOC failed for %u bytes for '%ls'", static_cast<unsigned>(grow), SongPath().c_str());
    return false;
  }
  buffer_ = grown;
  capacity_ = grow;
  return true;
}

DecoderCommand HqCollectClient::Submit(int16_t* pcm, size_t frames) {
  // A pause holds the collection too.
  while (g_state.paused.load(std::memory_order_relaxed) && !DecoderMustStop()) ovSleep(100);
  if (!ready_ || failed_ || DecoderMustStop()) return DecoderCommand::Stop();
  if (!pcm || frames == 0) return DecoderCommand::None();
  // Beyond the bound in any case, without overflowing.
  const long bytes = static_cast<long>(std::min(frames, static_cast<size_t>(maxbytes_) + 1)) * 4;
  if (!Reserve(used_ + bytes)) {
    failed_ = true;
    return DecoderCommand::Stop();
  }
  int16_t* to = reinterpret_cast<int16_t*>(buffer_ + used_);
  if (channels_ == 1) {
    for (size_t i = 0; i < frames; i++) to[2 * i] = to[2 * i + 1] = pcm[i];
  } else {
    memcpy(to, pcm, static_cast<size_t>(bytes));
  }
  used_ += bytes;
  return DecoderCommand::None();
}

void HqCollectClient::PlayCollected() {
  g_state.hqstate = 2;
  if (failed_) {
    ovLogf(L"ovPlaySbsms '%ls' could not be collected, not played", SongPath().c_str());
    return;
  }
  // A decoder that never started has said why; it has no output to open.
  if (!ready_) return;
  const long bytes = used_;
  const uint64_t lengthms = rate_ > 0 ? static_cast<uint64_t>(bytes) * 250 / static_cast<uint64_t>(rate_) : 0;
  g_loopend = lengthms;
  // The song was read whole: it cannot seek.
  if (!out_.Ready(rate_, 2, lengthms, false)) return;
  auto play = [this](void* buf, int len) {
    const DecoderCommand next = out_.Submit(static_cast<int16_t*>(buf), static_cast<size_t>(len) / 4);
    // A stop or skip is the effect's own to see; anything else is a failed output.
    return next.kind == DecoderCommand::kStop && !DecoderMustStop() ? 1 : 0;
  };
  for (;;) {
    if (SetupEffectsSBSMS() == 1) {
      ovLog(L"ovPlaySbsms SetupEffectsSBSMS failed");
      break;
    }
    long produced = 0;
    const bool done = EffectSBSMS::Process(g_sbsmsparams.get(), reinterpret_cast<const int16_t*>(buffer_), bytes,
                                           play, &produced);
    // Repeat is the client's to decide, like any song's; it asks for the start again.
    if (!done || produced == 0 || out_.EndOfData().kind != DecoderCommand::kSeek) break;
    out_.SeekDone(0);
  }
}
