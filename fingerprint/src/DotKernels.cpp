/*
 * Computes the outputs of one filter as dot products, several side by side so that they share each
 * load of the taps. The float kernels form a list from which the caller chooses, as their rounding
 * can differ; the 16-bit kernel is chosen here by processor, as its variants agree to the bit.
 * Each vector kernel does whole blocks of outputs first and then the remainder. The 16-bit ones
 * pass theirs to the next narrower kernel, from 16 taps to 8 to one at a time.
 */
#include "DotKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMORECO_FP_X86_KERNELS 1
#endif

namespace lumoreco::fp {

namespace {

// One output of the 16-bit filter, plainly: unsigned arithmetic wraps as the vector code does.
int16_t DotInt16(const int16_t* x, const int16_t* taps, size_t tapCount) {
    // Half of the 32768 that the shift divides by, so the result is rounded: products adding up to
    // 49152 (1.5) give 65536 >> 15 = 2, where the bare shift would give 1.
    uint32_t sum = 1u << 14;
    // The product of two 16-bit values fits 32 signed bits, being at most 2^30; the sum may not,
    // and only in unsigned arithmetic is its wrapping defined.
    for (size_t k = 0; k < tapCount; ++k) sum += static_cast<uint32_t>(static_cast<int32_t>(x[k]) * taps[k]);
    // Signed again before the shift, so that negative sums stay negative: -49152 + 16384 = -32768
    // gives -1.
    const int32_t v = static_cast<int32_t>(sum) >> 15;
    // After the shift the value can still lie between -65536 and 65535. Clamping turns 40000 into
    // 32767, where a bare cast would wrap it to -25536.
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

void Int16Plain(const int16_t* x, size_t stride, const int16_t* taps, size_t tapCount, int16_t* out,
                size_t outStride, size_t count) {
    for (size_t j = 0; j < count; ++j) out[j * outStride] = DotInt16(x + j * stride, taps, tapCount);
}

}  // namespace

#if defined(LUMORECO_FP_X86_KERNELS)

namespace {

// Outputs computed side by side: enough independent sums to keep the multiply-add units busy
// (two units, four cycles each).
constexpr size_t kWideBlock = 8;
constexpr size_t kBlock = 4;

// The horizontal sum of 8 lanes in libswresample's order: the two halves added, then lanes
// (0 + 2) + (1 + 3).
__attribute__((target("avx"))) inline float Sum8(__m256 acc) {
    // Float additions round, so the same lanes added in another order could differ in the last
    // bits.
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ps(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// The same for 4 lanes: (0 + 2) + (1 + 3).
inline float Sum4(__m128 acc) {
    __m128 s = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
    s = _mm_add_ps(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

// One body for the fused and the separate multiply-add, compiled twice with different targets:
// a function built for FMA may not be inlined into one that is not.
#define LUMORECO_FP_DOT8(NAME, TARGET, STEP)                                                                 \
    __attribute__((target(TARGET))) void NAME(const float* x, size_t stride, const float* taps,              \
                                              size_t tapCount, float* out, size_t outStride, size_t count) { \
        const size_t chunks = (tapCount + 7) / 8;                                                            \
        size_t j = 0;                                                                                        \
        for (; j + kWideBlock <= count; j += kWideBlock) {                                                   \
            const float* base = x + j * stride;                                                              \
            __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;  \
            for (size_t k = 0; k < chunks; ++k) {                                                            \
                const __m256 f = _mm256_loadu_ps(taps + 8 * k);                                              \
                const float* p = base + 8 * k;                                                               \
                a0 = STEP(a0, _mm256_loadu_ps(p), f);                                                        \
                a1 = STEP(a1, _mm256_loadu_ps(p + stride), f);                                               \
                a2 = STEP(a2, _mm256_loadu_ps(p + 2 * stride), f);                                           \
                a3 = STEP(a3, _mm256_loadu_ps(p + 3 * stride), f);                                           \
                a4 = STEP(a4, _mm256_loadu_ps(p + 4 * stride), f);                                           \
                a5 = STEP(a5, _mm256_loadu_ps(p + 5 * stride), f);                                           \
                a6 = STEP(a6, _mm256_loadu_ps(p + 6 * stride), f);                                           \
                a7 = STEP(a7, _mm256_loadu_ps(p + 7 * stride), f);                                           \
            }                                                                                                \
            float* o = out + j * outStride;                                                                  \
            o[0] = Sum8(a0);                                                                                 \
            o[outStride] = Sum8(a1);                                                                         \
            o[2 * outStride] = Sum8(a2);                                                                     \
            o[3 * outStride] = Sum8(a3);                                                                     \
            o[4 * outStride] = Sum8(a4);                                                                     \
            o[5 * outStride] = Sum8(a5);                                                                     \
            o[6 * outStride] = Sum8(a6);                                                                     \
            o[7 * outStride] = Sum8(a7);                                                                     \
        }                                                                                                    \
        for (; j < count; ++j) {                                                                             \
            __m256 a = _mm256_setzero_ps();                                                                  \
            for (size_t k = 0; k < chunks; ++k) {                                                            \
                a = STEP(a, _mm256_loadu_ps(x + j * stride + 8 * k), _mm256_loadu_ps(taps + 8 * k));         \
            }                                                                                                \
            out[j * outStride] = Sum8(a);                                                                    \
        }                                                                                                    \
    }

// Rounds once, after the addition.
#define LUMORECO_FP_FUSED(acc, x, f) _mm256_fmadd_ps(x, f, acc)
// Rounds the product and then the sum, so the last bits can differ from the fused form.
#define LUMORECO_FP_SEPARATE(acc, x, f) _mm256_add_ps(acc, _mm256_mul_ps(x, f))
// Outputs left over after the blocks of eight are done singly with the same lanes and order, so a
// result does not depend on its place.
LUMORECO_FP_DOT8(DotFused8, "avx,fma", LUMORECO_FP_FUSED)
LUMORECO_FP_DOT8(DotSeparate8, "avx", LUMORECO_FP_SEPARATE)
#undef LUMORECO_FP_FUSED
#undef LUMORECO_FP_SEPARATE
#undef LUMORECO_FP_DOT8

void Dot4(const float* x, size_t stride, const float* taps, size_t tapCount, float* out, size_t outStride,
          size_t count) {
    // Rounded up, so 10 taps are read as 3 chunks of 4: the 2 extra taps must be zeros, and the 2
    // extra samples per output must be readable.
    const size_t chunks = (tapCount + 3) / 4;
    size_t j = 0;
    // Written as an addition because count - kBlock would wrap around for fewer than 4 outputs.
    for (; j + kBlock <= count; j += kBlock) {
        const float* base = x + j * stride;
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        for (size_t k = 0; k < chunks; ++k) {
            const __m128 f = _mm_loadu_ps(taps + 4 * k);
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(base + 4 * k), f));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(base + stride + 4 * k), f));
            a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(base + 2 * stride + 4 * k), f));
            a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(base + 3 * stride + 4 * k), f));
        }
        float* o = out + j * outStride;
        o[0] = Sum4(a0);
        o[outStride] = Sum4(a1);
        o[2 * outStride] = Sum4(a2);
        o[3 * outStride] = Sum4(a3);
    }
    // The last 0 to 3 outputs, one by one: of 10, the blocks make 8 and this loop 2. Lanes and
    // order are as above, so the rounding is too.
    for (; j < count; ++j) {
        __m128 a = _mm_setzero_ps();
        for (size_t k = 0; k < chunks; ++k) {
            a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(x + j * stride + 4 * k), _mm_loadu_ps(taps + 4 * k)));
        }
        out[j * outStride] = Sum4(a);
    }
}

// The four 32-bit sums of a0..a3 (each the sum of its lanes, wrapping), plus a half, shifted
// down 15 bits and saturated to 16 bits, to out at outStride.
inline void StoreInt16x4(__m128i s0, __m128i s1, __m128i s2, __m128i s3, int16_t* out, size_t outStride) {
    // Transposing additions: lane i of the result is the sum of the lanes of si.
    const __m128i t01 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
    // t01 holds s0[0]+s0[2], s1[0]+s1[2], s0[1]+s0[3], s1[1]+s1[3], and t23 the same for s2 and
    // s3.
    const __m128i t23 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
    // Low halves joined plus high halves joined: the four totals, in the order s0, s1, s2, s3.
    const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
    // The half goes in once per output, after the lanes are joined; added to each lane it would
    // count four times. The shift copies the sign bit, as in DotInt16.
    const __m128i shifted = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(1 << 14)), 15);
    alignas(16) int16_t v[8];
    // The pack saturates to 16 bits, which is the clamp of DotInt16. It takes eight values, so the
    // four are given twice and only v[0] to v[3] are used.
    _mm_store_si128(reinterpret_cast<__m128i*>(v), _mm_packs_epi32(shifted, shifted));
    out[0] = v[0];
    out[outStride] = v[1];
    out[2 * outStride] = v[2];
    out[3 * outStride] = v[3];
}

// 8 taps at a time, 4 outputs side by side sharing the taps.
void Int16Dot8(const int16_t* x, size_t stride, const int16_t* taps, size_t tapCount, int16_t* out,
               size_t outStride, size_t count) {
    const size_t padded = (tapCount + 7) / 8 * 8;
    size_t j = 0;
    for (; j + kBlock <= count; j += kBlock) {
        const int16_t* p = x + j * stride;
        __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
        for (size_t k = 0; k < padded; k += 8) {
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps + k));
            // Multiplies eight pairs and adds neighbours, leaving four 32-bit lanes. Two
            // neighbouring products of -32768 * -32768 make 2^31, which wraps just as the unsigned
            // sum in DotInt16 does.
            a0 = _mm_add_epi32(a0,
                               _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), f));
            a1 = _mm_add_epi32(
                a1, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride + k)), f));
            a2 = _mm_add_epi32(
                a2, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * stride + k)), f));
            a3 = _mm_add_epi32(
                a3, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * stride + k)), f));
        }
        StoreInt16x4(a0, a1, a2, a3, out + j * outStride, outStride);
    }
    // The last 0 to 3 outputs. Integer sums do not depend on order, so plain code gives what the
    // blocks would.
    Int16Plain(x + j * stride, stride, taps, padded, out + j * outStride, outStride, count - j);
}

// 16 taps at a time, 8 outputs side by side sharing the taps.
__attribute__((target("avx2"))) void Int16Dot16(const int16_t* x, size_t stride, const int16_t* taps,
                                                size_t tapCount, int16_t* out, size_t outStride,
                                                size_t count) {
    // The widest step of the 16-bit kernels: 40 taps are read as 48, which padding to
    // kInt16TapAlignment allows for.
    const size_t padded = (tapCount + 15) / 16 * 16;
    size_t j = 0;
    for (; j + kWideBlock <= count; j += kWideBlock) {
        const int16_t* p = x + j * stride;
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (size_t k = 0; k < padded; k += 16) {
#define LUMORECO_FP_AT(q) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q))
            const __m256i f = LUMORECO_FP_AT(taps + k);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(LUMORECO_FP_AT(p + k), f));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(LUMORECO_FP_AT(p + stride + k), f));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(LUMORECO_FP_AT(p + 2 * stride + k), f));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(LUMORECO_FP_AT(p + 3 * stride + k), f));
            a4 = _mm256_add_epi32(a4, _mm256_madd_epi16(LUMORECO_FP_AT(p + 4 * stride + k), f));
            a5 = _mm256_add_epi32(a5, _mm256_madd_epi16(LUMORECO_FP_AT(p + 5 * stride + k), f));
            a6 = _mm256_add_epi32(a6, _mm256_madd_epi16(LUMORECO_FP_AT(p + 6 * stride + k), f));
            a7 = _mm256_add_epi32(a7, _mm256_madd_epi16(LUMORECO_FP_AT(p + 7 * stride + k), f));
#undef LUMORECO_FP_AT
        }
        // The two halves of each sum first; order does not matter for wrapping integers.
#define LUMORECO_FP_HALVES(a) _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1))
        int16_t* o = out + j * outStride;
        // Folding eight lanes to four lets each half of the block go through the same rounding and
        // saturation as in Int16Dot8.
        StoreInt16x4(LUMORECO_FP_HALVES(a0), LUMORECO_FP_HALVES(a1), LUMORECO_FP_HALVES(a2),
                     LUMORECO_FP_HALVES(a3), o, outStride);
        StoreInt16x4(LUMORECO_FP_HALVES(a4), LUMORECO_FP_HALVES(a5), LUMORECO_FP_HALVES(a6),
                     LUMORECO_FP_HALVES(a7), o + 4 * outStride, outStride);
#undef LUMORECO_FP_HALVES
    }
    // Up to 7 outputs are left. Int16Dot8 takes a block of 4 if there is one and hands the rest to
    // Int16Plain: 23 outputs are split 16 + 4 + 3.
    Int16Dot8(x + j * stride, stride, taps, padded, out + j * outStride, outStride, count - j);
}

}  // namespace

// Lists the kernels in order of preference, so a new one belongs at its rank. When the array is
// full, later ones are dropped without notice; the result is the number written.
size_t AvailableDotKernels(NamedKernel* kernels, size_t capacity) {
    size_t n = 0;
    auto add = [&](const char* name, DotKernel kernel) {
        if (n < capacity) kernels[n++] = {name, kernel};
    };
    __builtin_cpu_init();
    // DotFused8 is compiled for both features; without either, its instructions would stop the
    // program.
    if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma")) add("fma3 x8", &DotFused8);
    // Listed even beside the fused kernel, because the two can round differently and the caller
    // may need this one to match.
    if (__builtin_cpu_supports("avx")) add("avx x8", &DotSeparate8);
    // Needs no check: Dot4 has no target attribute, so it uses only what the whole build requires
    // already.
    add("sse x4", &Dot4);
    return n;
}

// Needs no trial against the library, unlike the float kernels, since wrapping additions give the
// same sum in any order.
Int16DotKernel BestInt16Kernel() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &Int16Dot16 : &Int16Dot8;
}

#else

size_t AvailableDotKernels(NamedKernel*, size_t) { return 0; }

// Steps by single taps, so it reads nothing beyond tapCount.
Int16DotKernel BestInt16Kernel() { return &Int16Plain; }

#endif

}  // namespace lumoreco::fp
