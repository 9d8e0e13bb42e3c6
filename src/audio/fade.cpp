/*
 * Scales 16-bit samples by a cosine gain computed once per frame.
 */
#include "audio/fade.h"

#include <cmath>

void FadeFrames(int16_t* s, size_t frames, int channels, bool in) {
  for (size_t f = 0; f < frames; f++) {
    // Three frames fading out get about 0.85, 0.5, 0.15, reaching neither 1 nor 0.
    const double out = 0.5 * (1.0 + std::cos(M_PI * static_cast<double>(f + 1) / static_cast<double>(frames + 1)));
    const double gain = in ? 1.0 - out : out;
    for (int c = 0; c < channels; c++) {
      int16_t& v = s[f * channels + c];
      v = static_cast<int16_t>(std::lround(v * gain));
    }
  }
}
