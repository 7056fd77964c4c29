#include "analysis/fft.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;

// One decimation-in-frequency pass over butterflies `span` apart.
void fftPass(double* re, double* im, int n, int span, double theta) {
    const int half = span / 2;
    for (int j = 0; j < half; ++j) {
        // Twiddles are evaluated afresh for every j; a recurrence would drift.
        const double c = std::cos(j * theta);
        const double s = std::sin(j * theta);
        for (int g = 0; g + span <= n; g += span) {
            const int a = g + j;
            const int b = a + half;
            const double dr = re[a] - re[b];
            const double di = im[a] - im[b];
            re[a] = re[a] + re[b];
            im[a] = im[a] + im[b];
            re[b] = dr * c - di * s;
            im[b] = di * c + dr * s;
        }
    }
}

// The passes leave the bins in bit-reversed order; swap each pair once.
void bitReverse(double* re, double* im, int n) {
    int j = n / 2;
    for (int i = 1; i <= n - 2; ++i) {
        if (i < j) {
            const double tr = re[i];
            re[i] = re[j];
            re[j] = tr;
            const double ti = im[i];
            im[i] = im[j];
            im[j] = ti;
        }
        int k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

}  // namespace

void fft(double* re, double* im, int n, int passes) {
    double theta = -kPi / n;
    int span = n;
    for (int p = 1; p <= passes; ++p) {
        theta = theta * 2;  // -2*pi/span for this pass
        fftPass(re, im, n, span, theta);
        span = span / 2;
    }
    bitReverse(re, im, n);
}
