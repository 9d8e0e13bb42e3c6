// The equalizer's lanes on SSE2 (every x86-64 processor), a group of 8 floats in two registers.
#include <emmintrin.h>

#include "effects/eqlanes_kernel.h"

namespace {

// The left channel's four stages are in l and the right channel's in r, matching floats 0-3 and
// 4-7 of a group.
struct Pair {
  __m128 l, r;
};
OV_EQINLINE Pair operator+(Pair a, Pair b) { return {a.l + b.l, a.r + b.r}; }
OV_EQINLINE Pair operator-(Pair a, Pair b) { return {a.l - b.l, a.r - b.r}; }
OV_EQINLINE Pair operator*(Pair a, Pair b) { return {a.l * b.l, a.r * b.r}; }

struct Sse2 {
  static constexpr int kGroups = 1;
  using V = Pair;
  using M = Pair;
  static OV_EQINLINE V Load(const float* p) { return {_mm_load_ps(p), _mm_load_ps(p + 4)}; }
  static OV_EQINLINE void Store(float* p, V v) {
    _mm_store_ps(p, v.l);
    _mm_store_ps(p + 4, v.r);
  }
  // Unaligned loads, because the window into the differences moves by one float per step.
  static OV_EQINLINE V LoadD(const float* l, const float* r) {
    return {_mm_loadu_ps(l), _mm_loadu_ps(r)};
  }
  static OV_EQINLINE V Zero() { return {_mm_setzero_ps(), _mm_setzero_ps()}; }
  static OV_EQINLINE V Set1(float v) { return {_mm_set1_ps(v), _mm_set1_ps(v)}; }
  // [prev3, prev3, cur0, cur0], then [prev3, cur0, cur1, cur2].
  static OV_EQINLINE __m128 Shift1(__m128 cur, __m128 prev) {
    const __m128 t = _mm_shuffle_ps(prev, cur, _MM_SHUFFLE(0, 0, 3, 3));
    // A shuffle takes its low two lanes from one operand and its high two from the other, hence
    // the two steps.
    return _mm_shuffle_ps(t, cur, _MM_SHUFFLE(2, 1, 2, 0));
  }
  static OV_EQINLINE V Shift(V cur, V prev) {
    // Each channel shifts by itself, so the left's last stage never feeds the right's first.
    return {Shift1(cur.l, prev.l), Shift1(cur.r, prev.r)};
  }
  static OV_EQINLINE __m128 Select1(__m128 m, __m128 a, __m128 b) {
    // SSE2 has no blend instruction; this works because each mask lane is all ones or all zeros.
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
  }
  static OV_EQINLINE V Select(V m, V a, V b) { return {Select1(m.l, a.l, b.l), Select1(m.r, a.r, b.r)}; }
  static OV_EQINLINE __m128 Within1(__m128 v, float lo, float hi) {
    // With bounds 0 and 4, 0 and 3 pass while -1 and 4 do not.
    return _mm_and_ps(_mm_cmpge_ps(v, _mm_set1_ps(lo)), _mm_cmplt_ps(v, _mm_set1_ps(hi)));
  }
  static OV_EQINLINE V Within(V v, float lo, float hi) {
    return {Within1(v.l, lo, hi), Within1(v.r, lo, hi)};
  }
  template <int LANE>
  static OV_EQINLINE void Store2(float* p, V v) {
    // LANE is 0-3 here: 10 bands without the extra pass end at stage 9, lane 1 of both halves.
    p[0] = v.l[LANE];
    p[1] = v.r[LANE];
  }
};

}  // namespace

void EqLanesSse2(const EqLanesJob& job) { eqlanes::RunBank<Sse2>(job); }
