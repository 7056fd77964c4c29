#include "shaping/cost_kernels.h"

#include "analysis/simd_lanes.h"

// Each defined beside its kernel; null where the compiler could not build it.
const CostKernel* sse2CostKernel();
const CostKernel* avx2CostKernel();
const CostKernel* avx512vlCostKernel();

namespace {

struct KernelList {
    const CostKernel* kernels[4];
    int count;
};

KernelList findKernels() {
    KernelList list{};
    list.kernels[list.count++] = &scalarCostKernel();
    if (const CostKernel* k = sse2CostKernel()) list.kernels[list.count++] = k;
    if (const CostKernel* k = avx2CostKernel(); k != nullptr && processorHasAvx2()) list.kernels[list.count++] = k;
    if (const CostKernel* k = avx512vlCostKernel(); k != nullptr && processorHasAvx512vl()) {
        list.kernels[list.count++] = k;
    }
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

const CostKernel& preferredCostKernel() { return *kernelList().kernels[kernelList().count - 1]; }
