#include "shaping/simd_dispatch.h"

#include <cstring>

#include "analysis/simd_lanes.h"

namespace {

bool always() { return true; }

struct Row {
    const char* name;
    bool (*processorRuns)();
    bool (*costKernels)(CostKernels*);
    HalfSpectrum (*halfSpectrum)();  // null: the row before's
};

HalfSpectrum oneLane() { return &halfSpectrumOneLane; }

// Slowest first. A row is usable where the compiler built its kernels and
// the processor runs them; AVX-512VL brings no half spectrum of its own and
// keeps AVX2's.
constexpr Row kRows[] = {
    {"scalar", always, scalarCostKernels, oneLane},
    {"sse2", always, sse2CostKernels, halfSpectrumTwoLanes},
    {"avx2", processorHasAvx2, avx2CostKernels, halfSpectrumFourLanes},
    {"avx512vl", processorHasAvx512vl, avx512vlCostKernels, nullptr},
};
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];

struct VariantList {
    SimdVariant variants[kRowCount];
    int count;
};

VariantList findVariants() {
    VariantList list{};
    HalfSpectrum spectrum = nullptr;
    for (const Row& row : kRows) {
        CostKernels costs;
        if (!row.costKernels(&costs) || !row.processorRuns()) continue;
        const HalfSpectrum own = row.halfSpectrum != nullptr ? row.halfSpectrum() : nullptr;
        if (own != nullptr) spectrum = own;
        if (spectrum == nullptr) continue;
        list.variants[list.count++] = {row.name, costs, spectrum};
    }
    return list;
}

const VariantList& variantList() {
    static const VariantList list = findVariants();
    return list;
}

}  // namespace

int usableSimdVariants(const SimdVariant** variants) {
    *variants = variantList().variants;
    return variantList().count;
}

const SimdVariant& preferredSimdVariant() { return variantList().variants[variantList().count - 1]; }

const SimdVariant& simdVariantNamed(const char* name) {
    const VariantList& list = variantList();
    return list.variants[chosenSimdVariant(list.variants, list.count, name)];
}

int chosenSimdVariant(const SimdVariant* variants, int count, const char* setting) {
    if (setting != nullptr) {
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(variants[i].name, setting) == 0) return i;
        }
    }
    return count - 1;
}

const SimdVariant& scalarSimdVariant() { return variantList().variants[0]; }
