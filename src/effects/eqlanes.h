// The equalizer's filter bank run across vector lanes, for EqProcess.
//
// Per channel the bank is a chain of stages: the first pass's filters (each fed the input
// sample), then, with the extra pass, the same filters again (each fed the running sum). Every
// stage adds its weighted output to the running sum of the stages before it, so stage s of
// frame n needs stage s-1 of frame n and stage s of the two frames before. The lanes therefore
// run a wavefront: at step t each stage works on a frame a fixed lag behind t, one frame more
// for each stage of the first pass and OV_EQLANEEXTRALAG more for each of the extra pass (whose
// stages wait for the whole filter before them, not just an addition), and the sum a stage makes
// moves one lane on. Each value is still computed with the operations and in the order of the
// serial bank, frame after frame and filter after filter, so the samples are the same.
//
// Lane layout: stages come in groups of four; a group is 8 floats, the left channel's four
// stages in 0-3 and the right channel's in 4-7. The first pass takes the stages below
// EqLanesFirstStages(bands) (its filters, then zero filters, which leave the sum as it is), the
// extra pass the bands stages after them.
#pragma once

constexpr int OV_EQLANEBANDS = 31;
constexpr int OV_EQLANESTAGES = 64;  // 2 x 31, padded to whole groups
constexpr int OV_EQLANEGROUPS = OV_EQLANESTAGES / 4;
constexpr int OV_EQLANEEXTRALAG = 2;
constexpr int EqLanesFirstStages(int bands) { return (bands + 7) / 8 * 8; }
// Frames per run. An output-chain block is one run; the wavefront fills and drains per run.
constexpr int OV_EQLANECHUNK = 4704;
// Zero frames before and after the input differences, read by stages outside the run.
constexpr int OV_EQLANEPAD = OV_EQLANESTAGES;

struct EqLanesJob {
  int bands = 10;       // 10 or 31
  int extra = 0;        // run the extra pass
  int frames = 0;       // 1 .. OV_EQLANECHUNK
  // Per channel, x[n] - x[n-2] of the input for frame n at d[c][OV_EQLANEPAD + frames - 1 - n]
  // (newest first), zero outside the run.
  const float* d[2] = {};
  // Receives the final running sum of each sample, interleaved as the block.
  float* sums = nullptr;
  // Lane tables, [group][8], aligned to 64 bytes.
  const float* alpha = nullptr;
  const float* beta = nullptr;
  const float* gamma = nullptr;
  const float* gain = nullptr;
  // Per channel and stage, the three history slots of the outputs and (extra-pass stages) the
  // inputs; frame n of the run uses slot (slot + n) % 3, so the slots of the frames before it
  // hold their values. Stages not run keep their slots. Read at the start, written at the end.
  float (*y)[OV_EQLANESTAGES][3] = nullptr;
  float (*x)[OV_EQLANESTAGES][3] = nullptr;
  int slot = 0;
};

// 16 lanes (AVX-512: two groups per register), 8 lanes (AVX2: one group per register) and
// 4 lanes (SSE2: a group in two registers).
void EqLanesAvx512(const EqLanesJob& job);
void EqLanesAvx2(const EqLanesJob& job);
void EqLanesSse2(const EqLanesJob& job);
