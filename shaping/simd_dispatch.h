// The one table that chooses every SIMD routine: a row per instruction set
// the converter is built for, with its cost kernels and its half spectrum.
// Every row gives the same bits; the converter runs the last row the
// processor can run, and the tests run them all.
#pragma once

#include "analysis/fft.h"
#include "shaping/cost_kernels.h"

struct SimdVariant {
    const char* name;  // "scalar", "sse2", "avx2", "avx512vl"
    CostKernels costs;
    HalfSpectrum halfSpectrum;
};

// The rows this processor runs, slowest first; the first is "scalar", which
// every machine has. Returns how many there are.
int usableSimdVariants(const SimdVariant** variants);

// The last, fastest usable row: the one the converter runs.
const SimdVariant& preferredSimdVariant();

// The first row: one lane everywhere, the plainest code.
const SimdVariant& scalarSimdVariant();
