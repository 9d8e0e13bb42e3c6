// The equalizer's lanes on AVX2, one group of 8 floats per register. Compiled with -mavx2 (and
// without fused multiply-add, which would round differently); called only where the processor
// has it.
#include <immintrin.h>

#include "effects/eqlanes_kernel.h"

namespace {

struct Avx2 {
  static constexpr int kGroups = 1;
  using V = __m256;
  using M = __m256;
  static OV_EQINLINE V Load(const float* p) { return _mm256_load_ps(p); }
  static OV_EQINLINE void Store(float* p, V v) { _mm256_store_ps(p, v); }
  static OV_EQINLINE V LoadD(const float* l, const float* r) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(l)), _mm_loadu_ps(r), 1);
  }
  static OV_EQINLINE V Zero() { return _mm256_setzero_ps(); }
  static OV_EQINLINE V Set1(float v) { return _mm256_set1_ps(v); }
  static OV_EQINLINE V Shift(V cur, V prev) {
    return _mm256_castsi256_ps(
        _mm256_alignr_epi8(_mm256_castps_si256(cur), _mm256_castps_si256(prev), 12));
  }
  static OV_EQINLINE V Select(V mask, V a, V b) { return _mm256_blendv_ps(b, a, mask); }
  static OV_EQINLINE V Within(V v, float lo, float hi) {
    return _mm256_and_ps(_mm256_cmp_ps(v, _mm256_set1_ps(lo), _CMP_GE_OQ),
                         _mm256_cmp_ps(v, _mm256_set1_ps(hi), _CMP_LT_OQ));
  }
  template <int LANE>
  static OV_EQINLINE void Store2(float* p, V v) {
    p[0] = v[LANE];
    p[1] = v[4 + LANE];
  }
};

}  // namespace

void EqLanesAvx2(const EqLanesJob& job) { eqlanes::RunBank<Avx2>(job); }
