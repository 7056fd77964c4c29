// Cost kernels every machine of the target runs: one lane, and two lanes of
// SSE2, which every x86-64 processor has.
#include "shaping/cost_kernels.h"

#define NSQUANT_KERNEL_NAMESPACE baselineKernel
#include "shaping/cost_kernel_body.h"

namespace {
constexpr CostKernel kOneLane = {1, &baselineKernel::costBatch<1>, &baselineKernel::costAlongBatch<1>};
}

bool scalarCostKernels(CostKernels* kernels) {
    *kernels = {kOneLane, kOneLane};
    return true;
}

bool sse2CostKernels(CostKernels* kernels) {
#if defined(__SSE2__)
    *kernels = {{2, &baselineKernel::costBatch<2>, &baselineKernel::costAlongBatch<2>}, kOneLane};
    return true;
#else
    (void)kernels;
    return false;
#endif
}
