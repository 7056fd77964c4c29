#include "shaping/cost_kernels.h"

// Each defined beside its kernel; null where the compiler could not build it.
const CostKernel* sse2CostKernel();
const CostKernel* avx2CostKernel();

namespace {

struct KernelList {
    const CostKernel* kernels[3];
    int count;
};

// The AVX2 kernel uses instructions the baseline lacks; it runs only where
// the processor reports them.
#if defined(__x86_64__) || defined(__i386__)
bool processorHasAvx2() { return __builtin_cpu_supports("avx2"); }
#else
bool processorHasAvx2() { return false; }
#endif

KernelList findKernels() {
    KernelList list{};
    list.kernels[list.count++] = &scalarCostKernel();
    if (const CostKernel* k = sse2CostKernel()) list.kernels[list.count++] = k;
    if (const CostKernel* k = avx2CostKernel(); k != nullptr && processorHasAvx2()) list.kernels[list.count++] = k;
    return list;
}

const KernelList& kernelList() {
    static const KernelList list = findKernels();
    return list;
}

}  // namespace

int usableCostKernels(const CostKernel* const** kernels) {
    *kernels = kernelList().kernels;
    return kernelList().count;
}

const CostKernel& widestCostKernel() { return *kernelList().kernels[kernelList().count - 1]; }
