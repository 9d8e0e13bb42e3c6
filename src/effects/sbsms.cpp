/*
 * Stretches and shifts a whole collected song with libsbsms, pulling it through from the output
 * end. Process reads blocks from the output resampler, whose callback ReadProcessed asks the
 * library for frames; the library gets its input through the interface's input resampler, whose
 * callback ReadInput walks the song's samples. Both callbacks work in the buffers of l_work, so
 * AllocWork has to succeed before the first read. The ratios come from SetupEffectsSBSMS, which
 * must have run before a pass.
 */
#include "effects/sbsms.h"

#include <atomic>
#include <cmath>
#include <new>

#include "base/errorlog.h"
#include "effects/pitchtempo.h"
#include "engine/playerstate.h"
#include "persist/settings.h"

using namespace _sbsms_;

std::unique_ptr<SbsmsParams> g_sbsmsparams;

namespace {

// Taken with an exchange, so a set-up that overlaps another returns 1 at once instead of waiting.
std::atomic<int> l_setupbusy{0};

constexpr long OV_SBSMSINBLOCK = 4096;  // frames handed to the input resampler at a time
constexpr long OV_SBSMSOUTBLOCK = 512;  // frames read and played at a time

// The working buffers of a song's processing; their sizes do not depend on the song's length,
// and nothing is allocated while the sound is produced.
struct SbsmsWork {
  std::unique_ptr<audio[]> input;      // the song's next frames as floats
  std::unique_ptr<audio[]> processed;  // what the library hands the output resampler
  long processedframes = 0;
  std::unique_ptr<audio[]> out;        // one block read from the output resampler
  std::unique_ptr<int16_t[]> samples;  // the same block as 16-bit frames
};
std::unique_ptr<SbsmsWork> l_work;

void FreeWork() { l_work.reset(); }

// Builds the set in a local pointer and installs it only when complete: a failed allocation leaves
// l_work as it was and frees the partial set on return.
bool AllocWork(long processedframes) {
  auto w = std::unique_ptr<SbsmsWork>(new (std::nothrow) SbsmsWork);
  if (!w || processedframes <= 0) return false;
  w->input.reset(new (std::nothrow) audio[OV_SBSMSINBLOCK]());
  w->processed.reset(new (std::nothrow) audio[processedframes]());
  w->processedframes = processedframes;
  w->out.reset(new (std::nothrow) audio[OV_SBSMSOUTBLOCK]());
  w->samples.reset(new (std::nothrow) int16_t[2 * OV_SBSMSOUTBLOCK]());
  if (!w->input || !w->processed || !w->out || !w->samples) return false;
  l_work = std::move(w);
  return true;
}

// Asked again before each block, so a stop or skip ends the pass without working through the rest
// of the song.
bool StopOrSkip() { return (g_state.stop.load(std::memory_order_relaxed) & (STOP_REQUEST | STOP_SKIPPED)) != 0; }

// The collected song as the input resampler reads it.
struct InputFeed {
  const int16_t* samples = nullptr;
  long frames = 0;
  long pos = 0;
  float ratio = 1;  // srProcess / srTrack
};

// Hands over at most 4096 frames a call and moves pos on: a song of 10000 frames goes as 4096,
// 4096, 1808 and then 0 at its end. The frame points into l_work, so its content lasts only until
// the next call.
long ReadInput(void* data, SBSMSFrame* frame) {
  InputFeed* in = static_cast<InputFeed*>(data);
  long count = in->frames - in->pos;
  if (count > OV_SBSMSINBLOCK) count = OV_SBSMSINBLOCK;
  if (count < 0) count = 0;
  audio* buf = l_work->input.get();
  const int16_t* s = in->samples + 2 * in->pos;
  // Same values as the samples, no scaling: the output is rounded back the same way.
  for (long i = 0; i < count; i++) {
    buf[i][0] = s[2 * i];
    buf[i][1] = s[2 * i + 1];
  }
  in->pos += count;
  frame->buf = buf;
  frame->size = count;
  frame->ratio0 = frame->ratio1 = in->ratio;
  return count;
}

// The library's output as the output resampler reads it.
struct OutputFeed {
  SBSMS* sbsms = nullptr;
  SBSMSInterface* iface = nullptr;
  float ratio = 1;  // srTrack / srProcess
};

long ReadProcessed(void* data, SBSMSFrame* frame) {
  OutputFeed* out = static_cast<OutputFeed*>(data);
  audio* buf = l_work->processed.get();
  // The limit is the size AllocWork gave this buffer, which Process takes from getInputFrameSize.
  long n = out->sbsms->read(out->iface, buf, l_work->processedframes);
  frame->buf = buf;
  frame->size = n;
  frame->ratio0 = frame->ratio1 = out->ratio;
  return n;
}

// Rounds before it clamps: 32767.6 becomes 32768 and then 32767. Without the clamp the cast would
// turn a too loud sample into one of the opposite sign.
int16_t ToSample(float v) {
  long r = lrintf(v);
  if (r > 32767) return 32767;
  if (r < -32768) return -32768;
  return static_cast<int16_t>(r);
}

}  // namespace

double SbsmsPitchRatio() {
  if (!(LoadSetting(g_sets.effectflags) & 2)) return 1.0;
  // Semitones 36 with fine 50 is a shift of 12, so the ratio is 2; the neutral 24 and 50 give 1.
  const float s = PitchSemitonesOf(LoadSetting(g_sets.pitchsemitones), LoadSetting(g_sets.pitchfine));
  return std::pow(2.0, s / 12.0);
}

double SbsmsTempoRatio() {
  if (!(LoadSetting(g_sets.effectflags) & 4)) return 1.0;
  // Step 26 gives 0.52 + 0.48 = 1; the ends 0 and 100 give 0.48 and 2.48.
  return LoadSetting(g_sets.tempo) / 50.0 + 0.48;
}

double SbsmsSpeedRatio() {
  if (!(LoadSetting(g_sets.effectflags) & 8)) return 1.0;
  return LoadSetting(g_sets.speed) / 50.0 + 0.48;
}

int SetupEffectsSBSMS() {
  if (l_setupbusy.exchange(1)) return 1;
  const double pitch = SbsmsPitchRatio(), tempo = SbsmsTempoRatio(), speed = SbsmsSpeedRatio();
  auto p = std::unique_ptr<SbsmsParams>(new (std::nothrow) SbsmsParams);
  if (p) {
    // Speed goes into both ratios because it moves tempo and pitch together: speed 51 alone gives
    // 1.5 for each.
    p->ratestart = p->rateend = tempo * speed;
    p->pitchstart = p->pitchend = pitch * speed;
    p->rateslide = p->pitchslide = SlideLinearOutputRate;
    p->linkratepitch = p->ratereferenceinput = p->pitchreferenceinput = false;
  }
  // Replaces the former set even when the allocation failed, leaving null and the result 1.
  // Pointers to the former set are invalid from here on.
  g_sbsmsparams = std::move(p);
  l_setupbusy.store(0);
  return g_sbsmsparams ? 0 : 1;
}

// Needs params from a set-up that succeeded, and samples that stay valid until it returns, since
// the feed only points at them.
bool EffectSBSMS::Process(const SbsmsParams* params, const int16_t* samples, long bytes,
                          const SbsmsOutput& output, long* produced) {
  Slide rateslide(static_cast<SlideType>(params->rateslide), static_cast<float>(params->ratestart),
                  static_cast<float>(params->rateend));
  Slide pitchslide(static_cast<SlideType>(params->pitchslide),
                   static_cast<float>(params->pitchstart), static_cast<float>(params->pitchend));
  if (StopOrSkip()) {
    *produced += 4;
    FreeWork();
    return true;
  }
  const long n = bytes / 4;
  const int srtrack = g_state.samplerate.load(std::memory_order_relaxed);
  // Unless rate and pitch are linked, the library works at 44100 Hz whatever the song's rate, and
  // the two resamplers convert on the way in and out.
  const int srprocess = params->linkratepitch ? srtrack : 44100;
  // Also keeps a zero rate out of the divisions below.
  if (srtrack <= 0 || n <= 0) return true;

  SBSMSQuality quality(&SBSMSQualityStandard);
  std::unique_ptr<SBSMS> sbsms;
  try {
    sbsms = std::make_unique<SBSMS>(2, &quality, true);
  } catch (const std::bad_alloc&) {
  }
  // The library object has to exist first, as it tells how many frames the processed buffer must
  // hold.
  if (!sbsms || !AllocWork(sbsms->getInputFrameSize())) {
    FreeWork();
    ovLog(L"EffectSBSMS::Process calloc failed");
    *produced = 0;
    return false;
  }
  long pos = 0;
  bool failed = false;
  {
  // The song's length at the processing rate: 480000 frames at 48000 Hz become about 441000.
  const SampleCountType generate =
      static_cast<SampleCountType>(static_cast<float>(n) * srprocess / srtrack);
  // Resampling only when the song's rate is not the processing rate.
  const SlideType resampling = srprocess == srtrack ? SlideIdentity : SlideConstant;
  InputFeed in;
  in.samples = samples;
  in.frames = n;
  in.ratio = static_cast<float>(srprocess) / srtrack;
  Resampler inresampler(ReadInput, &in, resampling);
  SBSMSEffectInterface iface(&inresampler, &rateslide, &pitchslide, params->pitchreferenceinput,
                             generate, 0, &quality);
  OutputFeed feed;
  feed.sbsms = sbsms.get();
  feed.iface = &iface;
  feed.ratio = static_cast<float>(srtrack) / srprocess;
  Resampler outresampler(ReadProcessed, &feed, resampling);

  // Converted back to the song's own rate, in which pos counts and the blocks are played.
  const long total =
      static_cast<long>(static_cast<float>(iface.getSamplesToOutput()) * srtrack / srprocess);
  const uint64_t lengthms = g_state.lengthms.load(std::memory_order_relaxed);
  if (sbsms->getError() != SBSMSErrorNone) {
    ovLogf(L"EffectSBSMS::Process the library refused the rate %d", srtrack);
  } else if (total > 0 && !StopOrSkip()) {
    audio* out = l_work->out.get();
    int16_t* pcm = l_work->samples.get();
    while (pos < total && !StopOrSkip()) {
      // The last block is cut to what remains: a total of 1200 frames is read as 512, 512 and 176.
      const long want = total - pos < OV_SBSMSOUTBLOCK ? total - pos : OV_SBSMSOUTBLOCK;
      const long got = outresampler.read(out, want);
      if (got <= 0) break;
      for (long i = 0; i < got; i++) {
        pcm[2 * i] = ToSample(out[i][0]);
        pcm[2 * i + 1] = ToSample(out[i][1]);
      }
      const int len = static_cast<int>(got * 4);
      if (output(pcm, len) != 0) {
        ovLogf(L"EffectSBSMS::Process ovOutChain1 failed : len=%d g_state.stop=x%x", len,
               g_state.stop.load());
        failed = true;
        break;
      }
      // The position is that of the block's start, as pos grows only afterwards. The product is
      // formed in 128 bits so that it cannot overflow: frame 44100 of 441000 in a song of 10000 ms
      // gives 1000.
      g_state.posms = static_cast<uint64_t>(static_cast<unsigned __int128>(pos) * lengthms /
                                            static_cast<unsigned long>(total));
      pos += got;
    }
  }
  }  // the library's objects end here, before their buffers
  if (!failed) {
    *produced += pos * 4;
    FreeWork();
  }
  return true;
}

void ReleaseSbsms() {
  FreeWork();
  g_sbsmsparams.reset();
}
