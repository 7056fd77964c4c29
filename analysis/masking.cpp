#include "analysis/masking.h"

#include "analysis/fft.h"
#include "math/sin_cos.h"

namespace {

double larger(double a, double b) { return a > b ? a : b; }

// sin^2 window, half a sample off the grid. The twelve-decimal pi is part of
// the analysis as designed; the full-precision one would move the weights.
// The sines are correctly rounded, evaluated once from the same expression.
struct WindowTable {
    double w[kWindowSize];
};

WindowTable makeWindowTable() {
    WindowTable t;
    for (int i = 0; i < kWindowSize; ++i) t.w[i] = crSin((i + 0.5) * 3.141592653589 * 0.00390625);
    return t;
}

void applyWindow(const ChannelState* state, double* windowed) {
    static const WindowTable table = makeWindowTable();
    for (int i = 0; i < kWindowSize; ++i) {
        const double w = table.w[i];
        windowed[i] = (state->window[i] * w) * w;
    }
}

// One spreading pass over the 128 bins in the order first, first + step, ...:
// env = larger(in, carry), carry = env * spread, bin after bin. Each bin masks
// its neighbours with a decaying slope; the envelope keeps the strongest
// slope at every bin, not their sum.
//
// Written as it reads, the carry is one long chain, a max and a product per
// bin. Every value here is finite and non-negative, and rounding a product by
// a non-negative factor preserves order, so larger(a, b) * u rounds to exactly
// larger(a * u, b * u). That splits the carry entering bin j0 + i into what
// the block's own bins contribute, p, which does not wait for the carry, and
// the carry at the block's start multiplied along, q: the carry is
// larger(p, q), the same double, and the chain from block to block is four
// products and one max instead of four of each.
//
// A pass is one long chain of dependent operations and little else, so the
// passes of two channels run together, N = 2: the processor advances one
// chain while the other waits, each with its own arithmetic as before; the
// caller's own chain (`beside`) gets a step every sixteen bins; and
// finish(n, j) runs as soon as bin j of channel n is final.
template <int N, class Finish>
void spreadPasses(const double* const* in, const double* const* spread, double* const* env, int first, int step,
                  const SideWork* beside, Finish&& finish) {
    double carry[N];
    for (int n = 0; n < N; ++n) carry[n] = 0;
    for (int block = 0; block < kSpectrumBins; block += 4) {
        if (beside != nullptr && block % 16 == 0) beside->run(beside->argument);
        double p[N], q[N], c[N];
        for (int n = 0; n < N; ++n) {
            p[n] = 0;
            q[n] = carry[n];
            c[n] = carry[n];
        }
        for (int i = 0; i < 4; ++i) {
            const int j = first + step * (block + i);
            for (int n = 0; n < N; ++n) {
                const double m = in[n][j];  // read before env[j], which may be the same place, changes
                env[n][j] = larger(m, c[n]);
                const double own = m * spread[n][j];
                p[n] = i == 0 ? own : larger(own, p[n] * spread[n][j]);
                q[n] = q[n] * spread[n][j];
                c[n] = larger(p[n], q[n]);
                finish(n, j);
            }
        }
        for (int n = 0; n < N; ++n) carry[n] = c[n];
    }
}

// The running threshold keeps 7/8 of the past, so masking outlives a loud
// block for a few blocks; a band's weight falls as its threshold rises. Each
// bin as soon as its envelope is final, so the divisions run beside the
// spreading's chain, and each band, once its four bins are done (the
// downward pass reaches bin 4b last), sums its four terms in bin order,
// starting from the first term, which is what adding it to zero gives.
void finishBin(ChannelState* state, const double* env, int j, double* inverse) {
    const double kept = 0.875 * state->threshold[j];
    state->threshold[j] = (env[j] * state->maskGain[j] + state->quietThreshold[j]) + kept;
    inverse[j] = 2 / state->threshold[j];
    if (j % 4 == 0) state->bandWeight[j / 4] = ((inverse[j] + inverse[j + 1]) + inverse[j + 2]) + inverse[j + 3];
}

// Upward spreading, then downward over its result, which leaves each bin
// final, and the threshold and band weights, for N channels.
template <int N>
void spreadAndUpdate(ChannelState* const* states, const double* const* magnitude, double* const* env,
                     const SideWork* beside) {
    const double* up[N];
    const double* down[N];
    const double* upOutput[N];
    for (int n = 0; n < N; ++n) {
        up[n] = states[n]->spreadUp;
        down[n] = states[n]->spreadDown;
        upOutput[n] = env[n];
    }
    spreadPasses<N>(magnitude, up, env, 0, 1, beside, [](int, int) {});
    double inverse[N][kSpectrumBins];
    spreadPasses<N>(upOutput, down, env, kSpectrumBins - 1, -1, beside,
                    [&](int n, int j) { finishBin(states[n], env[n], j, inverse[n]); });
}

}  // namespace

void analyzeMasking(ChannelState* state, HalfSpectrum halfSpectrum) {
    analyzeMaskingOf(state, 1, halfSpectrum, nullptr);
}

void analyzeMaskingOf(ChannelState* states, int count, HalfSpectrum halfSpectrum, const SideWork* beside) {
    for (int first = 0; first < count; first += 2) {
        const int n = count - first < 2 ? 1 : 2;
        double windowed[kWindowSize];
        double magnitude[2][kSpectrumBins];
        double env[2][kSpectrumBins];
        ChannelState* pair[2] = {&states[first], &states[first + n - 1]};
        for (int c = 0; c < n; ++c) {
            applyWindow(pair[c], windowed);
            halfSpectrum(windowed, kWindowSize, 8, magnitude[c]);
        }
        const double* magnitudes[2] = {magnitude[0], magnitude[1]};
        double* envs[2] = {env[0], env[1]};
        if (n == 2) {
            spreadAndUpdate<2>(pair, magnitudes, envs, beside);
        } else {
            spreadAndUpdate<1>(pair, magnitudes, envs, beside);
        }
    }
}
