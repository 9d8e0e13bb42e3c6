// The short fade where sound is cut or resumes, shared by both hosts.
#pragma once
#include <cstddef>
#include <cstdint>

// Fades `frames` interleaved frames in place: out to silence, or in from it. Raised cosine, so
// that neither end has a corner. No allocation: audio callbacks use it.
void FadeFrames(int16_t* s, size_t frames, int channels, bool in);
