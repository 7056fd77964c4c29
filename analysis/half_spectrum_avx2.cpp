// Four butterflies at a time. Built with -mavx2 where the compiler targets
// x86; run only after the processor has said it has AVX2. No -mfma.
#include "analysis/fft.h"

#if defined(__AVX2__)
#define NSQUANT_SPECTRUM_NAMESPACE avx2Spectrum
#include "analysis/half_spectrum_body.h"

// Same layout as the baseline's tables; see analysis/fft.cpp.
void halfSpectrumAvx2(const double* x, int n, int passes, const double* spanCos, const double* spanSin,
                      const int* reversed, double* magnitude) {
    avx2Spectrum::halfSpectrum<4>(x, n, passes, {spanCos, spanSin, reversed}, magnitude);
}
bool halfSpectrumAvx2Built() { return true; }
#else
void halfSpectrumAvx2(const double*, int, int, const double*, const double*, const int*, double*) {}
bool halfSpectrumAvx2Built() { return false; }
#endif
