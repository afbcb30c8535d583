#include "DotKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMORECO_FP_X86_KERNELS 1
#endif

namespace lumoreco::fp {

#if defined(LUMORECO_FP_X86_KERNELS)

namespace {

// Outputs computed side by side: enough independent sums to keep the multiply-add units busy
// (two units, four cycles each).
constexpr size_t kWideBlock = 8;
constexpr size_t kBlock = 4;

// The horizontal sum of 8 lanes in libswresample's order: the two halves added, then lanes
// (0 + 2) + (1 + 3).
__attribute__((target("avx"))) inline float Sum8(__m256 acc) {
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
#define LUMORECO_FP_DOT8(NAME, TARGET, STEP)                                                                \
    __attribute__((target(TARGET))) void NAME(const float* x, size_t stride, const float* taps,             \
                                              size_t tapCount, float* out, size_t count) {                  \
        const size_t chunks = (tapCount + 7) / 8;                                                           \
        size_t j = 0;                                                                                       \
        for (; j + kWideBlock <= count; j += kWideBlock) {                                                  \
            const float* base = x + j * stride;                                                             \
            __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0; \
            for (size_t k = 0; k < chunks; ++k) {                                                           \
                const __m256 f = _mm256_loadu_ps(taps + 8 * k);                                             \
                const float* p = base + 8 * k;                                                              \
                a0 = STEP(a0, _mm256_loadu_ps(p), f);                                                       \
                a1 = STEP(a1, _mm256_loadu_ps(p + stride), f);                                              \
                a2 = STEP(a2, _mm256_loadu_ps(p + 2 * stride), f);                                          \
                a3 = STEP(a3, _mm256_loadu_ps(p + 3 * stride), f);                                          \
                a4 = STEP(a4, _mm256_loadu_ps(p + 4 * stride), f);                                          \
                a5 = STEP(a5, _mm256_loadu_ps(p + 5 * stride), f);                                          \
                a6 = STEP(a6, _mm256_loadu_ps(p + 6 * stride), f);                                          \
                a7 = STEP(a7, _mm256_loadu_ps(p + 7 * stride), f);                                          \
            }                                                                                               \
            out[j] = Sum8(a0);                                                                              \
            out[j + 1] = Sum8(a1);                                                                          \
            out[j + 2] = Sum8(a2);                                                                          \
            out[j + 3] = Sum8(a3);                                                                          \
            out[j + 4] = Sum8(a4);                                                                          \
            out[j + 5] = Sum8(a5);                                                                          \
            out[j + 6] = Sum8(a6);                                                                          \
            out[j + 7] = Sum8(a7);                                                                          \
        }                                                                                                   \
        for (; j < count; ++j) {                                                                            \
            __m256 a = _mm256_setzero_ps();                                                                 \
            for (size_t k = 0; k < chunks; ++k) {                                                           \
                a = STEP(a, _mm256_loadu_ps(x + j * stride + 8 * k), _mm256_loadu_ps(taps + 8 * k));        \
            }                                                                                               \
            out[j] = Sum8(a);                                                                               \
        }                                                                                                   \
    }

#define LUMORECO_FP_FUSED(acc, x, f) _mm256_fmadd_ps(x, f, acc)
#define LUMORECO_FP_SEPARATE(acc, x, f) _mm256_add_ps(acc, _mm256_mul_ps(x, f))
LUMORECO_FP_DOT8(DotFused8, "avx,fma", LUMORECO_FP_FUSED)
LUMORECO_FP_DOT8(DotSeparate8, "avx", LUMORECO_FP_SEPARATE)
#undef LUMORECO_FP_FUSED
#undef LUMORECO_FP_SEPARATE
#undef LUMORECO_FP_DOT8

void Dot4(const float* x, size_t stride, const float* taps, size_t tapCount, float* out, size_t count) {
    const size_t chunks = (tapCount + 3) / 4;
    size_t j = 0;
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
        out[j] = Sum4(a0);
        out[j + 1] = Sum4(a1);
        out[j + 2] = Sum4(a2);
        out[j + 3] = Sum4(a3);
    }
    for (; j < count; ++j) {
        __m128 a = _mm_setzero_ps();
        for (size_t k = 0; k < chunks; ++k) {
            a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(x + j * stride + 4 * k), _mm_loadu_ps(taps + 4 * k)));
        }
        out[j] = Sum4(a);
    }
}

}  // namespace

size_t AvailableDotKernels(NamedKernel* kernels, size_t capacity) {
    size_t n = 0;
    auto add = [&](const char* name, DotKernel kernel) {
        if (n < capacity) kernels[n++] = {name, kernel};
    };
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx") && __builtin_cpu_supports("fma")) add("fma3 x8", &DotFused8);
    if (__builtin_cpu_supports("avx")) add("avx x8", &DotSeparate8);
    add("sse x4", &Dot4);
    return n;
}

#else

size_t AvailableDotKernels(NamedKernel*, size_t) { return 0; }

#endif

}  // namespace lumoreco::fp
