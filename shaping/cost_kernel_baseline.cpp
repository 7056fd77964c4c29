// Cost kernels every machine of the target runs: one lane, and two lanes of
// SSE2, which every x86-64 processor has.
#include "shaping/cost_kernels.h"

#define NSQUANT_KERNEL_NAMESPACE baselineKernel
#include "shaping/cost_kernel_body.h"

namespace {
const CostKernel kScalarCostKernel = {"scalar", 1, &baselineKernel::costBatch<1>, &baselineKernel::costAlongBatch<1>};
}
const CostKernel& scalarCostKernel() { return kScalarCostKernel; }

#if defined(__SSE2__)
namespace {
const CostKernel kSse2CostKernel = {"sse2", 2, &baselineKernel::costBatch<2>, &baselineKernel::costAlongBatch<2>};
}
const CostKernel* sse2CostKernel() { return &kSse2CostKernel; }
#else
const CostKernel* sse2CostKernel() { return nullptr; }
#endif
