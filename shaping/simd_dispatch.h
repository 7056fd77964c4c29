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

// The last, fastest usable row.
const SimdVariant& preferredSimdVariant();

// The usable row called `name` ("scalar", "sse2", "avx2", "avx512vl"); the
// fastest for null or a name the build or the processor cannot run. Every
// row gives the same bytes: a choice is there to show that, and to step
// around a kernel under suspicion.
const SimdVariant& simdVariantNamed(const char* name);

// Where `setting` is the name of one of the `count` rows, its index;
// otherwise (no setting, another name) the last row's.
int chosenSimdVariant(const SimdVariant* variants, int count, const char* setting);

// The first row: one lane everywhere, the plainest code.
const SimdVariant& scalarSimdVariant();
