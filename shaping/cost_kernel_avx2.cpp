// Four lanes. Built with -mavx2 where the compiler targets x86; run only
// after the processor has said it has AVX2. No -mfma: every product stays
// rounded on its own, as in the scalar cost.
#include "shaping/cost_kernels.h"

#if defined(__AVX2__)
#define NSQUANT_KERNEL_NAMESPACE avx2Kernel
#include "shaping/cost_kernel_body.h"

namespace {
const CostKernel kAvx2CostKernel = {"avx2", 4, &avx2Kernel::costBatch<4>, &avx2Kernel::costAlongBatch<4>};
}
const CostKernel* avx2CostKernel() { return &kAvx2CostKernel; }
#else
const CostKernel* avx2CostKernel() { return nullptr; }
#endif
