// The four-lane kernel again, built with AVX-512VL so the compiler has 32
// vector registers instead of 16 for the transform's live values: fewer
// spills, the same 256-bit operations (-mprefer-vector-width=256), so the
// same bits. Run only where the processor has AVX-512F and AVX-512VL. No FMA.
#include "shaping/cost_kernels.h"

#if defined(__AVX512VL__) && defined(__AVX2__)
#define NSQUANT_KERNEL_NAMESPACE avx512vlKernel
#include "shaping/cost_kernel_body.h"

bool avx512vlCostKernels(CostKernels* kernels) {
    *kernels = {{4, &avx512vlKernel::costBatch<4>, &avx512vlKernel::costAlongBatch<4>},
                {1, &avx512vlKernel::costBatch<1>, &avx512vlKernel::costAlongBatch<1>}};
    return true;
}
#else
bool avx512vlCostKernels(CostKernels*) { return false; }
#endif
