#include "reference/straightforward.h"

#include <cmath>
#include <cstdint>

#include "analysis/sample_rate_setup.h"
#include "math/atan.h"
#include "math/sin_cos.h"
#include "math/tanh.h"
#include "shaping/quantizer.h"

namespace straightforward {

void fft(double* re, double* im, int n, int passes) {
    double theta = -3.141592653589793 / n;
    int span = n;
    for (int p = 1; p <= passes; ++p) {
        const int half = span / 2;
        theta = theta * 2;
        for (int j = 0; j < half; ++j) {
            const double c = crCos(j * theta);
            const double s = crSin(j * theta);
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
        span = half;
    }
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

namespace {
double larger(double a, double b) { return a > b ? a : b; }
}  // namespace

void analyzeMasking(ChannelState* state) {
    double re[256];
    double im[256];
    double env[128];
    for (int i = 0; i < 256; ++i) {
        const double w = crSin((i + 0.5) * 3.141592653589 * 0.00390625);
        re[i] = (state->window[i] * w) * w;
        im[i] = 0;
    }
    fft(re, im, 256, 8);
    double carry = 0;
    for (int j = 0; j < 128; ++j) {
        const double m = std::sqrt(re[j] * re[j] + im[j] * im[j]);
        env[j] = larger(m, carry);
        carry = env[j] * state->spreadUp[j];
    }
    carry = 0;
    for (int j = 127; j >= 0; --j) {
        env[j] = larger(env[j], carry);
        carry = env[j] * state->spreadDown[j];
    }
    for (int b = 0; b < 32; ++b) state->bandWeight[b] = 0;
    for (int j = 0; j < 128; ++j) {
        state->threshold[j] = 0.875 * state->threshold[j];
        state->threshold[j] = (env[j] * state->maskGain[j] + state->quietThreshold[j]) + state->threshold[j];
        state->bandWeight[j / 4] = state->bandWeight[j / 4] + 2 / state->threshold[j];
    }
}

double shapingCost(const ChannelState* state, const double* coefficients) {
    const double scale = state->costScale * 0.00390625;
    double re[64];
    double im[64];
    for (int k = 0; k < 64; ++k) {
        re[k] = k < 13 ? coefficients[k] : 0.0;
        im[k] = 0.0;
    }
    fft(re, im, 64, 6);
    double sum = 0;
    for (int j = 0; j < 32; ++j) {
        const double m = std::sqrt(re[j] * re[j] + im[j] * im[j] + 0.01);
        sum = sum + (m * scale) * state->bandWeight[j];
    }
    return sum * 0.03125;
}

double costAlong(const ChannelState* state, const double* direction, double x) {
    double candidate[32];
    candidate[0] = 1.0;
    for (int i = 1; i < 32; ++i) candidate[i] = state->feedback[i] - direction[i] * x;
    return shapingCost(state, candidate);
}

namespace {
void moveFilter(ChannelState* state, const double* g, double x) {
    for (int i = 1; i <= 12; ++i) state->feedback[i] = state->feedback[i] - g[i] * x;
}
}  // namespace

double optimizeFeedback(ChannelState* state) {
    const double r = (std::sqrt(5.0) - 1) * 0.5;
    double g[32];
    double best = 0;
    for (int n = 0; n < 16; ++n) {
        const double c0 = shapingCost(state, state->feedback);
        best = c0;
        for (int i = 0; i < 32; ++i) g[i] = 0.0;
        double probe[32];
        for (int i = 1; i <= 12; ++i) {
            for (int t = 0; t < 32; ++t) probe[t] = state->feedback[t];
            probe[i] = probe[i] + 0.00025;
            g[i] = shapingCost(state, probe) - c0;
        }
        double squares = 0;
        for (int i = 1; i <= 12; ++i) squares = squares + g[i] * g[i];
        const double length = std::sqrt(squares);
        const double beta = 0.001 / length;
        if (!(length > 0) || !std::isfinite(beta)) break;

        int k = 0;
        double s = 0;
        for (int j = 0; j < 30; ++j) {
            s = std::ldexp(beta, j);
            const double c = costAlong(state, g, s);
            if (c >= best) {
                k = j;
                break;
            }
            best = c;
        }
        double lower = k >= 2 ? s * 0.25 : 0.0;
        double upper = s;
        double a = upper - (upper - lower) * r;
        double b = (upper - lower) * r + lower;
        double fa = costAlong(state, g, a);
        double fb = costAlong(state, g, b);
        for (int step = 0; step < 5; ++step) {
            if (fa > fb) {
                lower = a;
                a = b;
                fa = fb;
                b = (upper - lower) * r + lower;
                fb = costAlong(state, g, b);
            } else {
                upper = b;
                b = a;
                fb = fa;
                a = upper - (upper - lower) * r;
                fa = costAlong(state, g, a);
            }
        }
        if (fa > c0) {
            const double c1 = costAlong(state, g, s * 0.01);
            if (c1 > c0) {
                best = c0;
            } else {
                best = c1;
                moveFilter(state, g, s * 0.01);
            }
        } else if (fa > fb) {
            if (best > fb) {
                best = fb;
                moveFilter(state, g, b);
            } else {
                moveFilter(state, g, s * 0.5);
            }
        } else {
            if (best > fa) {
                best = fa;
                moveFilter(state, g, a);
            } else {
                moveFilter(state, g, s * 0.5);
            }
        }
        state->searchStart[n] = s / beta;
        state->searchEnd[n] = (upper - lower) / beta;
        if (c0 - best < n * 0.0000002) break;
    }
    return best;
}

void quantizeBlock(ChannelState* state, std::uint32_t* dither) {
    for (int j = 0; j < 64; ++j) {
        const double e = state->window[j] - state->errorLine[1];
        const int r = ditherRandom(dither);
        const double d = crAtan(r * 4 * (1.0 / 32767) - 2) * state->ditherAmplitude;
        const double v = d / 256 + e;
        // Bounded like the converter's, so a runaway value stays defined.
        const double shifted = 256 * v + 100000.5;
        int q = !(shifted >= 1.0) ? -100000 : shifted >= 200001.0 ? 100001 : static_cast<int>(shifted) - 100000;
        double err;
        if (q > 127) {
            q = 127;
            err = crTanh((e - 127 * 0.00390625) * 32) * 0.03125;
        } else if (q < -127) {
            q = -127;
            err = crTanh((e + 127 * 0.00390625) * 32) * 0.03125;
        } else {
            err = crTanh((e - q * 0.00390625) * 4) * 0.25;
        }
        for (int k = 1; k <= 12; ++k) state->errorLine[k] = state->errorLine[k + 1] + err * state->feedback[k];
        state->outBytes[j] = static_cast<std::uint8_t>(q + 128);
    }
}

int processBlock(ChannelState* state, std::uint32_t* dither) {
    straightforward::analyzeMasking(state);
    for (int i = 0; i < 16; ++i) {
        state->searchStart[i] = kTraceStartUnused;
        state->searchEnd[i] = kTraceEndUnused;
    }
    straightforward::optimizeFeedback(state);
    straightforward::quantizeBlock(state, dither);
    for (int i = 0; i < 192; ++i) state->window[i] = state->window[i + 64];
    return 0;
}

}  // namespace straightforward

namespace straightforward {

std::vector<OptimizerCall> optimizerCalls(const std::vector<double>& samples, int sampleRate) {
    std::vector<OptimizerCall> calls;
    ChannelState state;
    initChannelState(&state);
    state.sampleRate = sampleRate;
    setupChannel(&state);
    state.mode = 1;
    const std::size_t blocks = samples.size() / 64;
    std::uint32_t dither = kDitherStartState;
    for (std::size_t b = 0; b < blocks + 3; ++b) {
        for (int i = 0; i < 64; ++i) state.window[192 + i] = b < blocks ? samples[b * 64 + i] : 0.0;
        straightforward::analyzeMasking(&state);
        for (int i = 0; i < 16; ++i) {
            state.searchStart[i] = kTraceStartUnused;
            state.searchEnd[i] = kTraceEndUnused;
        }
        OptimizerCall call;
        call.before = state;
        call.result = straightforward::optimizeFeedback(&state);
        call.after = state;
        calls.push_back(call);
        straightforward::quantizeBlock(&state, &dither);
        for (int i = 0; i < 192; ++i) state.window[i] = state.window[i + 64];
    }
    return calls;
}

}  // namespace straightforward
