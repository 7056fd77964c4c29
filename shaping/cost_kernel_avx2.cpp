// Four lanes. Built with -mavx2 where the compiler targets x86; run only
// after the processor has said it has AVX2. No -mfma: every product stays
// rounded on its own, as in the scalar cost. The lone candidate gets its own
// build too, which the three-operand instructions make cheaper than the
// baseline's.
#include "shaping/cost_kernels.h"

#if defined(__AVX2__)
#define NSQUANT_KERNEL_NAMESPACE avx2Kernel
#include "shaping/cost_kernel_body.h"

bool avx2CostKernels(CostKernels* kernels) {
    *kernels = {{4, &avx2Kernel::costBatch<4>, &avx2Kernel::costAlongBatch<4>},
                {1, &avx2Kernel::costBatch<1>, &avx2Kernel::costAlongBatch<1>}};
    return true;
}
#else
bool avx2CostKernels(CostKernels*) { return false; }
#endif
