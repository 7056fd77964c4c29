// In-place radix-2 complex FFT: forward, unscaled, bins in natural order.
#pragma once

// Transforms re[0..n-1] + i*im[0..n-1] in place; n must equal 2^passes.
void fft(double* re, double* im, int n, int passes);
