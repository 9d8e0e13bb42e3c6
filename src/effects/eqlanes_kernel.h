// The wavefront of eqlanes.h over one run, for a lane type T. Included only by the files that
// build it for one instruction set each (they are compiled with its flags, so this header must
// stay free of library headers whose inline functions could be shared with other files).
//
// T holds K = T::kGroups consecutive groups (8 K floats, laid out as in memory) in its register
// type V, which has +, - and *, and a lane mask type M. It provides:
//   Load/Store (aligned 8 K floats), LoadD(l, r): 4 K floats of each channel into their lanes,
//   Zero, Set1, Shift(cur, prev): each lane takes the lane of the stage before it (the last
//   stage of prev for the register's first stage), Select(mask, a, b), Within(v, lo, hi): the
//   lanes with lo <= v < hi, and Store2<lane>(p, v): p[0] = v[lane], p[1] = v[lane + 4].
#pragma once
#include "effects/eqlanes.h"

#define OV_EQINLINE inline __attribute__((always_inline))

namespace eqlanes {

template <class T, int BANDS, bool EXTRA>
struct Bank {
  using V = typename T::V;
  using M = typename T::M;
  static constexpr int K = T::kGroups;
  static constexpr int P1 = EqLanesFirstStages(BANDS);  // first stage of the extra pass
  static constexpr int LAST = EXTRA ? P1 + BANDS - 1 : BANDS - 1;  // the stage of the result
  static constexpr int R = (LAST + 4 * K) / (4 * K);  // registers
  static constexpr int G = R * K;                      // groups, with whole padding ones
  static constexpr int LASTU = LAST / (4 * K);
  static constexpr int LASTLANE = 8 * ((LAST / 4) % K) + LAST % 4;
  static constexpr int D = OV_EQLANEEXTRALAG;
  static_assert(P1 % (4 * K) == 0, "a register is of one pass");

  // How many frames behind the step stage s is.
  static constexpr int Lag(int s) { return s < P1 ? s : P1 - 1 + D * (s - P1 + 1); }
  static constexpr int LAG = Lag(LAST);
  // Whether register u is of the first pass (it filters the input) or of the extra pass.
  static constexpr bool First(int u) { return !EXTRA || 4 * K * u < P1; }

  // The history as a ring of three slots per lane: step t writes slot t % 3, so its frame's
  // previous two values sit in the slots of steps t-1 and t-2.
  struct alignas(64) Ring {
    float y[3][G][8];
    float x[3][G][8];
    float sum[3][G][8];
    float lag[G][8];  // each lane's lag
  };

  struct Step {
    Ring& r;
    const EqLanesJob& job;

    // Register u at step t (lanes on frame t - lag); slots i, j, k of steps t, t-1, t-2. With
    // MASKED, lanes whose frame is outside the run keep their history.
    template <bool MASKED, int u>
    OV_EQINLINE void Unit(int t, int i, int j, int k, const float* dl, const float* dr) {
      constexpr bool first = First(u);
      constexpr int g = u * K;
      // The sums of the stages before: of the step before in the first pass, of the step D
      // before in the extra pass.
      const int from = first ? j : D == 2 ? k : i;
      static_assert(D == 2 || D == 3, "the sums are kept for three steps");
      const V prev = u > 0 ? T::Load(r.sum[from][u > 0 ? g - K : 0]) : T::Zero();
      const V in = T::Shift(T::Load(r.sum[from][g]), prev);
      V d, x = in;
      if constexpr (first) d = T::LoadD(dl + 4 * g, dr + 4 * g);
      else d = x - T::Load(r.x[k][g]);
      // y[n] = alpha (x[n] - x[n-2]) + gamma y[n-1] - beta y[n-2], as the serial bank has it.
      V y = T::Load(job.alpha + 8 * g) * d + T::Load(job.gamma + 8 * g) * T::Load(r.y[j][g]) -
            T::Load(job.beta + 8 * g) * T::Load(r.y[k][g]);
      if constexpr (MASKED) {
        const M on = T::Within(T::Set1(static_cast<float>(t)) - T::Load(r.lag[g]), 0.0f,
                               static_cast<float>(job.frames));
        y = T::Select(on, y, T::Load(r.y[i][g]));
        if constexpr (!first) x = T::Select(on, x, T::Load(r.x[i][g]));
      }
      T::Store(r.y[i][g], y);
      if constexpr (!first) T::Store(r.x[i][g], x);
      const V out = in + y * T::Load(job.gain + 8 * g);
      T::Store(r.sum[i][g], out);
      if constexpr (u == LASTU) {
        if (!MASKED || t >= LAG) T::template Store2<LASTLANE>(job.sums + 2 * (t - LAG), out);
      }
    }

    // Highest register first: the extra pass reads its own and the previous register's sums of
    // an earlier step before they are replaced.
    template <bool MASKED, int u>
    OV_EQINLINE void Units(int t, int i, int j, int k, const float* dl, const float* dr) {
      Unit<MASKED, u>(t, i, j, k, dl, dr);
      if constexpr (u > 0) Units<MASKED, u - 1>(t, i, j, k, dl, dr);
    }

    template <bool MASKED>
    OV_EQINLINE void Run(int t, int i, int j, int k) {
      const int q = OV_EQLANEPAD + job.frames - 1 - t;
      Units<MASKED, R - 1>(t, i, j, k, job.d[0] + q, job.d[1] + q);
    }
    template <bool MASKED>
    OV_EQINLINE void Run(int t) {
      Run<MASKED>(t, t % 3, (t + 2) % 3, (t + 1) % 3);
    }
  };

  static int Mod3(int v) { return ((v % 3) + 3) % 3; }

  static void Run(const EqLanesJob& job) {
    Ring r;
    const int n = job.frames;
    // Step t writes ring slot t % 3 and stage s is on frame t - Lag(s) there, so ring slot ks
    // of stage s is history slot (job.slot + ks - Lag(s)) % 3.
    for (int g = 0; g < G; g++)
      for (int lane = 0; lane < 8; lane++) {
        const int s = 4 * g + lane % 4, c = lane / 4;
        const bool real = s < BANDS || (EXTRA && s >= P1 && s <= LAST), second = real && s >= P1;
        r.lag[g][lane] = static_cast<float>(Lag(s));
        for (int ks = 0; ks < 3; ks++) {
          const int hs = Mod3(job.slot + ks - Lag(s));
          r.y[ks][g][lane] = real ? job.y[c][s][hs] : 0.0f;
          r.x[ks][g][lane] = second ? job.x[c][s][hs] : 0.0f;
          r.sum[ks][g][lane] = 0.0f;
        }
      }
    Step step{r, job};

    // Filling: the later stages have not reached frame 0 yet.
    int t = 0;
    for (; t < LAG; t++) step.template Run<true>(t);
    // Every stage inside the run: three steps at a time, so the slots are constants.
    for (; t < n && t % 3 != 0; t++) step.template Run<false>(t);
    for (; t + 3 <= n; t += 3) {
      step.template Run<false>(t, 0, 2, 1);
      step.template Run<false>(t + 1, 1, 0, 2);
      step.template Run<false>(t + 2, 2, 1, 0);
    }
    for (; t < n; t++) step.template Run<false>(t);
    // Draining: the earlier stages are past the last frame.
    for (; t < n + LAG; t++) step.template Run<true>(t);

    for (int s = 0; s <= LAST; s++) {
      if (s >= BANDS && s < P1) continue;  // zero filters
      for (int c = 0; c < 2; c++) {
        const int g = s / 4, lane = s % 4 + 4 * c;
        for (int ks = 0; ks < 3; ks++) {
          const int hs = Mod3(job.slot + ks - Lag(s));
          job.y[c][s][hs] = r.y[ks][g][lane];
          if (s >= P1) job.x[c][s][hs] = r.x[ks][g][lane];
        }
      }
    }
  }
};

template <class T>
void RunBank(const EqLanesJob& job) {
  if (job.bands == 31) {
    if (job.extra) Bank<T, 31, true>::Run(job);
    else Bank<T, 31, false>::Run(job);
  } else {
    if (job.extra) Bank<T, 10, true>::Run(job);
    else Bank<T, 10, false>::Run(job);
  }
}

}  // namespace eqlanes
