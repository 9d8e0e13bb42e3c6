// The equalizer's lanes on AVX-512, two groups (8 stages of each channel) per register.
// Compiled with -mavx512f (and no contraction into fused multiply-add, which would round
// differently); called only where the processor has it.
#include <immintrin.h>

#include "effects/eqlanes_kernel.h"

namespace {

struct Avx512 {
  static constexpr int kGroups = 2;
  using V = __m512;
  using M = __mmask16;
  static OV_EQINLINE V Load(const float* p) { return _mm512_load_ps(p); }
  static OV_EQINLINE void Store(float* p, V v) { _mm512_store_ps(p, v); }
  // Lanes: left stages 0-3, right 0-3, left 4-7, right 4-7.
  static OV_EQINLINE V LoadD(const float* l, const float* r) {
    const __m512i order = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    return _mm512_permutex2var_ps(_mm512_castps256_ps512(_mm256_loadu_ps(l)), order,
                                  _mm512_castps256_ps512(_mm256_loadu_ps(r)));
  }
  static OV_EQINLINE V Zero() { return _mm512_setzero_ps(); }
  static OV_EQINLINE V Set1(float v) { return _mm512_set1_ps(v); }
  // Stage 0 of each channel takes stage 7 of prev, stage 4 takes stage 3 of cur.
  static OV_EQINLINE V Shift(V cur, V prev) {
    const __m512i from = _mm512_setr_epi32(16 + 11, 0, 1, 2, 16 + 15, 4, 5, 6, 3, 8, 9, 10, 7, 12, 13, 14);
    return _mm512_permutex2var_ps(cur, from, prev);
  }
  static OV_EQINLINE V Select(M mask, V a, V b) { return _mm512_mask_blend_ps(mask, b, a); }
  static OV_EQINLINE M Within(V v, float lo, float hi) {
    return _mm512_cmp_ps_mask(v, _mm512_set1_ps(lo), _CMP_GE_OQ) &
           _mm512_cmp_ps_mask(v, _mm512_set1_ps(hi), _CMP_LT_OQ);
  }
  template <int LANE>
  static OV_EQINLINE void Store2(float* p, V v) {
    p[0] = v[LANE];
    p[1] = v[4 + LANE];
  }
};

}  // namespace

void EqLanesAvx512(const EqLanesJob& job) { eqlanes::RunBank<Avx512>(job); }
