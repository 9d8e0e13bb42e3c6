#include "effects/pitchtempo.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "base/errorlog.h"
#include "engine/clipcount.h"
#include "engine/playerstate.h"
#include "persist/settings.h"
#include "platform/text.h"

RunParameters g_runparams;
std::atomic<int> g_fxchanged{0};

namespace {

using soundtouch::SAMPLETYPE;

std::unique_ptr<soundtouch::SoundTouch> g_soundtouch;
std::atomic<int> g_setupbusy{0};
// The engine refused this song's parameters (a sample rate beyond its range): the song goes on
// without the effect rather than not at all. Cleared by the next setup the engine accepts.
bool l_fxbypass = false;
// The end-of-song flush has run and its output did not all fit: the next flush call only
// collects the rest.
bool l_fxflushed = false;

// Debian builds SoundTouch with float samples: the 16-bit frames are converted on the way in and
// out through these fixed buffers (play thread only).
SAMPLETYPE l_fxin[OV_FXPIECEFRAMES * 2];
SAMPLETYPE g_fxbounce[OV_FXPIECEFRAMES * 2];


int16_t ToSample(float v) {
  float s = v * 32768.0f;
  if (!(s > -32768.0f)) return std::isnan(s) ? 0 : -32768;
  if (s >= 32767.0f) return 32767;
  return static_cast<int16_t>(std::lrint(s));
}

// Receives everything the engine has ready into `out`, as far as `room` reaches; what does not
// fit is lost rather than left to pile up inside the engine. At the flush (`keep`) nothing is
// lost: what does not fit waits for the next call.
void ReceiveAll(char* out, int& room, int& produced, bool keep = false) {
  for (;;) {
    unsigned ask = OV_FXPIECEFRAMES;
    if (keep) ask = std::min<unsigned>(ask, static_cast<unsigned>(room / 4));
    if (ask == 0) return;
    unsigned got = g_soundtouch->receiveSamples(g_fxbounce, ask);
    if (got == 0) return;
    int frames = static_cast<int>(got);
    if (frames * 4 > room) {
      ovLog(L"ApplyEffects fxbuffer overrun");
      frames = room / 4;
    }
    int16_t* dst = reinterpret_cast<int16_t*>(out + produced);
    int clipped = 0;
    for (int n = 0; n < frames * 2; n++) {
      const float v = g_fxbounce[n] * 32768.0f;
      clipped += v >= 32767.5f || v < -32768.5f;
      dst[n] = ToSample(g_fxbounce[n]);
    }
    CountClipped(static_cast<uint64_t>(clipped));
    produced += frames * 4;
    room -= frames * 4;
  }
}

// Whether a changed value of the effect on `bit` must reach the engine.
void NoteChange(uint32_t bit) {
  uint32_t flags = LoadSetting(g_sets.effectflags);
  if ((flags & 1) && (flags & bit)) g_fxchanged.store(1);
}

void SetValue(int32_t& field, int32_t value, uint32_t bit) {
  if (value == LoadSetting(field)) return;
  StoreSetting(field, value);
  NoteChange(bit);
}

void Step(int32_t& field, int delta, int max, uint32_t bit) {
  SetValue(field, std::clamp<int32_t>(LoadSetting(field) + delta, 0, max), bit);
}

int Toggle(uint32_t bit) {
  uint32_t flags = LoadSetting(g_sets.effectflags) ^ bit;
  StoreSetting(g_sets.effectflags, flags);
  // Switching the group on matters only when an effect is on; switching it off needs nothing,
  // the chain just stops calling the engine.
  if ((flags & 1) && (bit != 1 || (flags & 14))) g_fxchanged.store(1);
  return (flags & bit) ? 1 : 0;
}

}  // namespace

float PitchSemitonesOf(int semitones, int fine) {
  return static_cast<float>(semitones - 24) + static_cast<float>(fine - 50) * 0.02f;
}

float StepPercentOf(int step) { return static_cast<float>(step) / 100.0f * 200.0f - 52.0f; }

int EffectsMode() {
  uint32_t flags = LoadSetting(g_sets.effectflags);
  if (!(flags & 1)) return 0;
  bool pitch = (flags & 2) && (LoadSetting(g_sets.pitchsemitones) != 24 || LoadSetting(g_sets.pitchfine) != 50);
  bool tempo = (flags & 4) && LoadSetting(g_sets.tempo) != 26;
  bool speed = (flags & 8) && LoadSetting(g_sets.speed) != 26;
  if (!pitch && !tempo && !speed) return 0;
  return (flags & 16) ? 16 : 1;
}

int SetupEffects() {
  if (g_setupbusy.exchange(1)) return 1;
  struct Release {
    ~Release() { g_setupbusy.store(0); }
  } release;
  if (EffectsMode() == 0) return 0;
  if (!g_soundtouch) {
    try {
      g_soundtouch = std::make_unique<soundtouch::SoundTouch>();
    } catch (...) {
      ovLog(L"SetupEffects new SoundTouch failed");
      return 0;
    }
  }
  uint32_t flags = LoadSetting(g_sets.effectflags);
  RunParameters& p = g_runparams;
  p.tempodelta = (flags & 4) ? StepPercentOf(LoadSetting(g_sets.tempo)) : 0.0f;
  p.pitchdelta = (flags & 2) ? PitchSemitonesOf(LoadSetting(g_sets.pitchsemitones), LoadSetting(g_sets.pitchfine))
                             : 0.0f;
  p.ratedelta = (flags & 8) ? StepPercentOf(LoadSetting(g_sets.speed)) : 0.0f;
  p.quick = 0;
  p.noantialias = 0;
  p.tempodelta = std::clamp(p.tempodelta, -95.0f, 5000.0f);
  p.ratedelta = std::clamp(p.ratedelta, -95.0f, 5000.0f);
  p.pitchdelta = std::clamp(p.pitchdelta, -60.0f, 60.0f);
  // The library refuses to run without a rate; a stream that has none yet gets the usual one.
  int rate = g_state.samplerate.load(std::memory_order_relaxed);
  try {
    g_soundtouch->setSampleRate(rate > 0 ? static_cast<unsigned>(rate) : 44100u);
    g_soundtouch->setChannels(2);
    g_soundtouch->setTempoChange(p.tempodelta);
    g_soundtouch->setPitchSemiTones(static_cast<double>(p.pitchdelta));
    g_soundtouch->setRateChange(p.ratedelta);
    g_soundtouch->setSetting(SETTING_USE_QUICKSEEK, p.quick);
    g_soundtouch->setSetting(SETTING_USE_AA_FILTER, p.noantialias == 0 ? 1 : 0);
    l_fxbypass = false;
  } catch (...) {
    // Half-applied parameters leave the engine unusable: the song plays without the effect.
    if (!l_fxbypass)
      ovLogf(L"SetupEffects SoundTouch refused the parameters at %d Hz, '%ls' plays without the effect", rate,
             ovWiden(g_state.path).c_str());
    l_fxbypass = true;
    try {
      g_soundtouch->clear();
    } catch (...) {
    }
  }
  return 0;
}

int ApplyEffects(const void* input, int bytes, void* output, int* capacity) {
  if (!capacity) {
    ovLog(L"ApplyEffects bad params");
    return 1;
  }
  int room = std::max(*capacity, 0);
  *capacity = 0;
  if (!output || (bytes > 0 && !input)) {
    ovLog(L"ApplyEffects bad params");
    return 1;
  }
  char* out = static_cast<char*>(output);
  int produced = 0;
  try {
    if (bytes > 0) {
      bool changed = g_fxchanged.exchange(0) != 0;
      if ((!g_soundtouch || changed) && SetupEffects() == 1) {
        g_fxchanged.store(1);
        return 1;
      }
      const char* in = static_cast<const char*>(input);
      if (!g_soundtouch || l_fxbypass) {
        // No engine (it could not be made, refused the song, or the effects went off meanwhile):
        // the block goes on.
        produced = std::min(bytes, room) & ~3;
        std::copy(in, in + produced, out);
        *capacity = produced;
        return 0;
      }
      int frames = bytes / 4;
      while (frames > 0 && room > 0) {
        int piece = std::min(frames, OV_FXPIECEFRAMES);
        const int16_t* src = reinterpret_cast<const int16_t*>(in);
        for (int n = 0; n < piece * 2; n++) l_fxin[n] = src[n] * (1.0f / 32768.0f);
        g_soundtouch->putSamples(l_fxin, static_cast<unsigned>(piece));
        ReceiveAll(out, room, produced);
        in += piece * 4;
        frames -= piece;
      }
    } else if (g_soundtouch && !l_fxbypass) {
      if (!l_fxflushed) g_soundtouch->flush();
      l_fxflushed = true;
      ReceiveAll(out, room, produced, true);
      // Emptied: the running totals of the flush start again for the next song, which would
      // otherwise be padded with silence to the length of all songs so far.
      if (g_soundtouch->numSamples() == 0) ClearEffects();
    } else {
      ClearEffects();
    }
  } catch (...) {
    ovLog(L"ApplyEffects SoundTouch failed");
    ClearEffects();
  }
  *capacity = produced;
  return 0;
}

void ClearEffects() {
  // The next song's setup decides again, and says so again when refused.
  l_fxflushed = l_fxbypass = false;
  if (!g_soundtouch) return;
  try {
    g_soundtouch->clear();
  } catch (...) {
  }
}

void ReleaseEffects() {
  g_soundtouch.reset();
  l_fxbypass = l_fxflushed = false;
}

void PitchDown() { Step(g_sets.pitchsemitones, -1, 48, 2); }
void PitchUp() { Step(g_sets.pitchsemitones, 1, 48, 2); }
void PitchDown2() { Step(g_sets.pitchfine, -1, 100, 2); }
void PitchUp2() { Step(g_sets.pitchfine, 1, 100, 2); }
void PitchReset() {
  SetValue(g_sets.pitchsemitones, g_setssaved.pitchsemitones, 2);
  SetValue(g_sets.pitchfine, g_setssaved.pitchfine, 2);
}
void TempoDown() { Step(g_sets.tempo, -1, 100, 4); }
void TempoUp() { Step(g_sets.tempo, 1, 100, 4); }
void TempoReset() { SetValue(g_sets.tempo, g_setssaved.tempo, 4); }
void SpeedDown() { Step(g_sets.speed, -1, 100, 8); }
void SpeedUp() { Step(g_sets.speed, 1, 100, 8); }
void SpeedReset() { SetValue(g_sets.speed, g_setssaved.speed, 8); }

int EffectsToggle() { return Toggle(1); }
int PitchToggle() { return Toggle(2); }
int TempoToggle() { return Toggle(4); }
int SpeedToggle() { return Toggle(8); }
