// High-quality pitch and tempo: a whole song, already collected as interleaved stereo 16-bit
// samples, processed by libsbsms (subband sinusoidal modelling) and played block by block.
//
// Threads: everything here runs on the play thread; the commands only change the settings,
// which SetupEffectsSBSMS reads at the start of every pass.
#pragma once
#include <sbsms.h>

#include <cstdint>
#include <functional>
#include <memory>

// The processing parameters of one pass, rebuilt from the settings by SetupEffectsSBSMS.
struct SbsmsParams {
  double ratestart = 1, rateend = 1;    // tempo ratio x speed ratio
  double pitchstart = 1, pitchend = 1;  // pitch ratio x speed ratio
  int rateslide = _sbsms_::SlideLinearOutputRate;
  int pitchslide = _sbsms_::SlideLinearOutputRate;
  bool linkratepitch = false;
  bool ratereferenceinput = false;
  bool pitchreferenceinput = false;
};
extern std::unique_ptr<SbsmsParams> g_sbsmsparams;

// The ratios of the settings, 1 for an effect that is switched off.
double SbsmsPitchRatio();  // 2 ^ (semitones / 12)
double SbsmsTempoRatio();  // tempo / 50 + 0.48
double SbsmsSpeedRatio();  // speed / 50 + 0.48

// Rebuilds g_sbsmsparams from the settings. 0 ok, 1 busy (another set-up is running).
int SetupEffectsSBSMS();

// Where processed frames go: the song's client (0 accepted).
using SbsmsOutput = std::function<int(void* buf, int bytes)>;

class EffectSBSMS {
 public:
  // Processes `bytes` of the collected song and passes the result to `output` in blocks of 512
  // frames, keeping g_state.posms current; `produced` grows by the bytes passed on. True when
  // done or stopped, false when the working memory could not be had.
  static bool Process(const SbsmsParams* params, const int16_t* samples, long bytes,
                      const SbsmsOutput& output, long* produced);
};

// The program's view of the library's sliding interface: the song comes in through the input
// resampler; stretch, pitch and sample counts are the base's.
class SBSMSEffectInterface final : public _sbsms_::SBSMSInterfaceSliding {
 public:
  SBSMSEffectInterface(_sbsms_::Resampler* resampler, _sbsms_::Slide* rateslide,
                       _sbsms_::Slide* pitchslide, bool pitchreferenceinput,
                       const _sbsms_::SampleCountType& samplestogenerate, long presamples,
                       _sbsms_::SBSMSQuality* quality)
      : SBSMSInterfaceSliding(rateslide, pitchslide, pitchreferenceinput, samplestogenerate,
                              presamples, quality),
        resampler_(resampler) {}
  ~SBSMSEffectInterface() override = default;
  long samples(_sbsms_::audio* buf, long n) override { return resampler_->read(buf, n); }

 private:
  _sbsms_::Resampler* resampler_;
};

// Frees the working buffers and the parameters (at quit).
void ReleaseSbsms();
