// The dot products of libswresample's float filter, one output sample after another, computed
// with exactly its arithmetic: the same lanes, the same order of additions, the same fused or
// separate multiply-adds. libswresample keeps one running sum, so each output waits for the
// one multiply-add before it; these compute several outputs side by side and are several times
// faster with the very same results. Which of them matches the library on this machine is found
// out at run time (WholeRatioDownsampler), never assumed.
#ifndef LUMORECO_FP_DOT_KERNELS_H
#define LUMORECO_FP_DOT_KERNELS_H

#include <cstddef>

namespace lumoreco::fp {

// out[j] = the filter over x[j * stride ...] for j < count. taps holds the filter padded with
// zeros to a multiple of 8; x must be readable that far for every output.
using DotKernel = void (*)(const float* x, size_t stride, const float* taps, size_t tapCount, float* out,
                           size_t count);

struct NamedKernel {
    const char* name;
    DotKernel kernel;
};

// The kernels this processor can run, best first; empty where there are none.
size_t AvailableDotKernels(NamedKernel* kernels, size_t capacity);

}  // namespace lumoreco::fp

#endif
