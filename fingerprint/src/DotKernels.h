// The dot products of libswresample's filters, one output sample after another, computed with
// exactly its arithmetic. For float: the same lanes, the same order of additions, the same fused
// or separate multiply-adds. libswresample keeps one running sum, so each output waits for the
// one multiply-add before it; these compute several outputs of one filter side by side and are
// several times faster with the very same results. Which of them matches the library on this
// machine is found out at run time (PolyphaseDownsampler), never assumed. For 16-bit samples the
// sums are of integers that wrap at 32 bits, so any order gives the library's result.
#ifndef LUMORECO_FP_DOT_KERNELS_H
#define LUMORECO_FP_DOT_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace lumoreco::fp {

// out[j * outStride] = the filter over x[j * stride ...] for j < count. taps holds the filter
// padded with zeros to a multiple of 8; x must be readable that far for every output.
using DotKernel = void (*)(const float* x, size_t stride, const float* taps, size_t tapCount, float* out,
                           size_t outStride, size_t count);

struct NamedKernel {
    const char* name;
    DotKernel kernel;
};

// The kernels this processor can run, best first; empty where there are none.
size_t AvailableDotKernels(NamedKernel* kernels, size_t capacity);

// The same for 16-bit samples and taps with 15 fractional bits: the sum plus a half, shifted
// down 15 bits and saturated, the sum wrapping at 32 bits. Taps padded with zeros to a multiple
// of kInt16TapAlignment.
using Int16DotKernel = void (*)(const int16_t* x, size_t stride, const int16_t* taps, size_t tapCount,
                                int16_t* out, size_t outStride, size_t count);
inline constexpr size_t kInt16TapAlignment = 16;

// The fastest one this processor can run; all give the same results.
Int16DotKernel BestInt16Kernel();

}  // namespace lumoreco::fp

#endif
