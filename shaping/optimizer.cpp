#include "shaping/optimizer.h"

#include <cmath>

#include "shaping/report.h"
#include "shaping/shaping_cost.h"

namespace {

constexpr int kMaxIterations = 16;
constexpr int kDoublingTrials = 30;
constexpr int kGoldenSteps = 5;
constexpr double kProbeStep = 0.00025;

// Forward differences of the cost; not divided by the probe step, which only
// scales the gradient and is undone by the base step 0.001/|g|.
double costGradient(const ChannelState* state, double c0, double* g) {
    for (int i = 0; i < 32; ++i) g[i] = 0.0;
    double probe[32];
    for (int i = 1; i <= kFeedbackTaps; ++i) {
        for (int t = 0; t < 32; ++t) probe[t] = state->feedback[t];
        probe[i] = probe[i] + kProbeStep;
        g[i] = shapingCost(state, probe) - c0;
    }
    double squares = 0;
    for (int i = 1; i <= kFeedbackTaps; ++i) squares = squares + g[i] * g[i];
    return std::sqrt(squares);
}

void moveFilter(ChannelState* state, const double* g, double x) {
    for (int i = 1; i <= kFeedbackTaps; ++i) state->feedback[i] = state->feedback[i] - g[i] * x;
}

struct LineSearch {
    double s;     // last doubling step tried
    double best;  // lowest cost seen so far in the iteration
    double lower, upper;
    double a, b, fa, fb;
};

// Doubles the step until the cost stops falling: the minimum along the line
// then lies between a quarter of the last step and the last step (or in
// [0, s] when the first or second trial failed).
void doublingSearch(const ChannelState* state, const double* g, double beta, LineSearch* ls) {
    int k = 0;
    for (int j = 0; j < kDoublingTrials; ++j) {
        ls->s = std::ldexp(beta, j);
        const double c = costAlong(state, g, ls->s);
        if (c >= ls->best) {
            k = j;
            break;
        }
        ls->best = c;
    }
    ls->lower = k >= 2 ? ls->s * 0.25 : 0.0;
    ls->upper = ls->s;
}

// Golden-section steps shrink the bracket by r each, one new cost per step.
void goldenSection(const ChannelState* state, const double* g, LineSearch* ls) {
    const double r = (std::sqrt(5.0) - 1) * 0.5;
    ls->a = ls->upper - (ls->upper - ls->lower) * r;
    ls->b = (ls->upper - ls->lower) * r + ls->lower;
    ls->fa = costAlong(state, g, ls->a);
    ls->fb = costAlong(state, g, ls->b);
    for (int step = 0; step < kGoldenSteps; ++step) {
        if (ls->fa > ls->fb) {
            ls->lower = ls->a;
            ls->a = ls->b;
            ls->fa = ls->fb;
            ls->b = (ls->upper - ls->lower) * r + ls->lower;
            ls->fb = costAlong(state, g, ls->b);
        } else {
            ls->upper = ls->b;
            ls->b = ls->a;
            ls->fb = ls->fa;
            ls->a = ls->upper - (ls->upper - ls->lower) * r;
            ls->fa = costAlong(state, g, ls->a);
        }
    }
}

// Takes the best of the points seen; the filter never moves to a point
// costlier than the baseline, so an iteration cannot make things worse.
void finalChoice(ChannelState* state, const double* g, double c0, LineSearch* ls) {
    if (ls->fa > c0) {
        const double c1 = costAlong(state, g, ls->s * 0.01);
        if (c1 > c0) {
            ls->best = c0;
        } else {
            ls->best = c1;
            moveFilter(state, g, ls->s * 0.01);
        }
    } else if (ls->fa > ls->fb) {
        if (ls->best > ls->fb) {
            ls->best = ls->fb;
            moveFilter(state, g, ls->b);
        } else {
            moveFilter(state, g, ls->s * 0.5);
        }
    } else {
        if (ls->best > ls->fa) {
            ls->best = ls->fa;
            moveFilter(state, g, ls->a);
        } else {
            moveFilter(state, g, ls->s * 0.5);
        }
    }
}

}  // namespace

double optimizeFeedback(ChannelState* state) {
    double g[32];
    double best = 0;
    for (int n = 0; n < kMaxIterations; ++n) {
        const double c0 = shapingCost(state, state->feedback);
        best = c0;
        const double length = costGradient(state, c0, g);
        const double beta = 0.001 / length;
        // A flat cost (no probe moved it) has no direction to follow; stop
        // rather than step by 0.001/0 into NaN taps.
        if (!(length > 0) || !std::isfinite(beta)) break;

        LineSearch ls{};
        ls.best = c0;
        doublingSearch(state, g, beta, &ls);
        goldenSection(state, g, &ls);
        finalChoice(state, g, c0, &ls);
        best = ls.best;

        state->searchStart[n] = ls.s / beta;
        state->searchEnd[n] = (ls.upper - ls.lower) / beta;
        // Later iterations must earn a little more each to keep going, which
        // bounds the work on a flat cost.
        if (c0 - best < n * 0.0000002) break;
    }
    if (state->mode == 2) reportFeedback(state, best);
    return best;
}
