#include "shaping/optimizer.h"

#include <cmath>

#include "shaping/report.h"
#include "shaping/shaping_cost.h"
#include "shaping/simd_dispatch.h"

namespace {

constexpr int kMaxIterations = 16;
constexpr int kDoublingTrials = 30;
constexpr int kGoldenSteps = 5;
constexpr double kProbeStep = 0.00025;
// The guesses one iteration can score: a batch at the start of the golden
// search and at most one for each of its steps.
constexpr int kGoldenPoints = (kGoldenSteps + 1) * kMaxLanes;

// The costs already scored along one iteration's line feedback - g*x.
//
// The searches ask for costs one at a time, each question depending on the
// answers before it, while a kernel scores several candidates for the price
// of one. So when a search needs a point it has not seen, the points it may
// ask for next are scored in the same batch and kept here. The searches
// themselves run exactly as the straightforward optimizer runs them and look
// their costs up: a point costs the same whether it was asked for or guessed
// (a candidate's cost does not depend on its lane), and a guess that is never
// asked for is never looked at. Equal x give equal taps (zero signs aside,
// which change no cost), so x is the key.
struct LineCosts {
    double trialCost[kDoublingTrials];  // doubling trial j, at x = 2^j * beta
    int trials;                         // trials 0..trials-1 are scored
    double x[kGoldenPoints];            // golden points guessed ahead
    double cost[kGoldenPoints];
    int count;
    double fallback;  // s*0.01, where the final choice may look
    double fallbackCost;
    bool fallbackScored;
};

struct Search {
    ChannelState* state;
    const CostKernels* kernels;
    double g[32];
    double beta;
    LineCosts line;
};

int smaller(int a, int b) { return a < b ? a : b; }

// 2^j * beta, the doubling search's step j. Multiplying by an exact power of
// two rounds once, to the same double as std::ldexp, without the call.
double trialStep(double beta, int j) {
    static constexpr double kPowersOfTwo[kDoublingTrials] = {
        0x1p0,  0x1p1,  0x1p2,  0x1p3,  0x1p4,  0x1p5,  0x1p6,  0x1p7,  0x1p8,  0x1p9,
        0x1p10, 0x1p11, 0x1p12, 0x1p13, 0x1p14, 0x1p15, 0x1p16, 0x1p17, 0x1p18, 0x1p19,
        0x1p20, 0x1p21, 0x1p22, 0x1p23, 0x1p24, 0x1p25, 0x1p26, 0x1p27, 0x1p28, 0x1p29};
    return beta * kPowersOfTwo[j];
}

// The kernel for n candidates: a lone one is cheaper in the one-lane build
// than in a wide batch with one lane in use.
const CostKernel& kernelFor(const Search* search, int n) {
    return n == 1 ? search->kernels->lone : search->kernels->batch;
}

// Scores lanes [0, n) of a batch; the kernel's other lanes repeat lane 0 so
// they hold ordinary numbers.
void scoreCandidates(const Search* search, CandidateBatch* batch, int n, double* costs) {
    const CostKernel& kernel = kernelFor(search, n);
    for (int t = 0; t < kCostTaps; ++t) {
        for (int l = n; l < kernel.lanes; ++l) batch->taps[t][l] = batch->taps[t][0];
    }
    double laneCosts[kMaxLanes];
    kernel.evaluate(search->state, batch, laneCosts);
    for (int l = 0; l < n; ++l) costs[l] = laneCosts[l];
}

// costs[i] = costAlong(state, g, xs[i]) for i < count, a batch at a time;
// unused lanes repeat lane 0.
void scoreAlong(const Search* search, const double* xs, int count, double* costs) {
    const int lanes = search->kernels->batch.lanes;
    for (int first = 0; first < count; first += lanes) {
        const int n = smaller(count - first, lanes);
        const CostKernel& kernel = kernelFor(search, n);
        double laneXs[kMaxLanes];
        double laneCosts[kMaxLanes];
        for (int l = 0; l < kernel.lanes; ++l) laneXs[l] = xs[first + (l < n ? l : 0)];
        kernel.evaluateAlong(search->state, search->g, laneXs, laneCosts);
        for (int l = 0; l < n; ++l) costs[first + l] = laneCosts[l];
    }
}

// Newest first: the point a search asks for was mostly scored in the last
// batch.
bool goldenKnown(const LineCosts& line, double x, double* cost) {
    for (int i = line.count - 1; i >= 0; --i) {
        if (line.x[i] == x) {
            *cost = line.cost[i];
            return true;
        }
    }
    return false;
}

// Forward differences of the cost; not divided by the probe step, which only
// scales the gradient and is undone by the base step 0.001/|g|. The twelve
// probes are independent and scored together, with the baseline when the
// previous iteration did not leave it known.
double costGradient(Search* search, bool haveBaseline, double* c0) {
    const ChannelState* state = search->state;
    const int lanes = search->kernels->batch.lanes;
    // Candidate 0 is the filter itself, 1 to 12 the probes.
    double costs[kFeedbackTaps + 1];
    for (int from = haveBaseline ? 1 : 0; from <= kFeedbackTaps; from += lanes) {
        const int n = smaller(kFeedbackTaps + 1 - from, lanes);
        CandidateBatch batch;
        for (int t = 0; t < kCostTaps; ++t) {
            for (int l = 0; l < kMaxLanes; ++l) batch.taps[t][l] = state->feedback[t];
        }
        for (int l = 0; l < n; ++l) {
            const int probe = from + l;
            if (probe > 0) batch.taps[probe][l] = state->feedback[probe] + kProbeStep;
        }
        scoreCandidates(search, &batch, n, costs + from);
    }
    if (!haveBaseline) *c0 = costs[0];

    for (int i = 0; i < 32; ++i) search->g[i] = 0.0;
    for (int i = 1; i <= kFeedbackTaps; ++i) search->g[i] = costs[i] - *c0;
    double squares = 0;
    for (int i = 1; i <= kFeedbackTaps; ++i) squares = squares + search->g[i] * search->g[i];
    return std::sqrt(squares);
}

void moveFilter(ChannelState* state, const double* g, double x) {
    for (int i = 1; i <= kFeedbackTaps; ++i) state->feedback[i] = tapAlong(state, g, x, i);
}

// The golden-section bracket [lower, upper] with its interior points a < b.
struct Bracket {
    double lower, upper, a, b;
};

// fa > fb: the minimum is not left of a. The new point is b.
Bracket raiseLower(Bracket k, double r) {
    k.lower = k.a;
    k.a = k.b;
    k.b = (k.upper - k.lower) * r + k.lower;
    return k;
}

// fa <= fb: the minimum is not right of b. The new point is a.
Bracket lowerUpper(Bracket k, double r) {
    k.upper = k.b;
    k.b = k.a;
    k.a = k.upper - (k.upper - k.lower) * r;
    return k;
}

struct LineSearch {
    double s;     // last doubling step tried
    double best;  // lowest cost seen so far in the iteration
    Bracket k;
    double fa, fb;
};

// Doubles the step until the cost stops falling: the minimum along the line
// then lies between a quarter of the last step and the last step (or in
// [0, s] when the first or second trial failed). Trials are scored as many
// at a time as the kernel has lanes; the ones past the stop go unused.
void doublingSearch(Search* search, LineSearch* ls) {
    LineCosts& line = search->line;
    int k = 0;
    for (int j = 0; j < kDoublingTrials; ++j) {
        ls->s = trialStep(search->beta, j);
        if (j == line.trials) {
            double xs[kMaxLanes];
            const int n = smaller(kDoublingTrials - j, search->kernels->batch.lanes);
            for (int t = 0; t < n; ++t) xs[t] = trialStep(search->beta, j + t);
            scoreAlong(search, xs, n, line.trialCost + j);
            line.trials = j + n;
        }
        const double c = line.trialCost[j];
        if (c >= ls->best) {
            k = j;
            break;
        }
        ls->best = c;
    }
    ls->k.lower = k >= 2 ? ls->s * 0.25 : 0.0;
    ls->k.upper = ls->s;
}

// Scores the points the golden search needs now together with the ones its
// next steps may need, whichever way their comparisons go, breadth first, as
// far as the lanes reach; a lane left over takes s*0.01, the point the final
// choice falls back to. Returns the costs of the needed points in costs.
void scoreGoldenAhead(Search* search, const double* needed, int neededCount, Bracket from, int stepsLeft,
                      double r, double* costs) {
    const int lanes = search->kernels->batch.lanes;
    LineCosts& line = search->line;
    double xs[kMaxLanes * 2];
    int n = 0;
    for (int i = 0; i < neededCount; ++i) xs[n++] = needed[i];
    Bracket level[kMaxLanes];
    int levelCount = 0;
    level[levelCount++] = from;
    for (int depth = 0; depth < stepsLeft && n < lanes; ++depth) {
        Bracket next[kMaxLanes];
        int nextCount = 0;
        for (int i = 0; i < levelCount && n < lanes; ++i) {
            next[nextCount] = raiseLower(level[i], r);
            xs[n++] = next[nextCount++].b;
            if (n == lanes) break;
            next[nextCount] = lowerUpper(level[i], r);
            xs[n++] = next[nextCount++].a;
        }
        for (int i = 0; i < nextCount; ++i) level[i] = next[i];
        levelCount = nextCount;
    }
    const bool withFallback = n < lanes && !line.fallbackScored;
    if (withFallback) xs[n++] = line.fallback;
    double scored[kMaxLanes * 2];
    scoreAlong(search, xs, n, scored);
    for (int i = 0; i < neededCount; ++i) costs[i] = scored[i];
    if (withFallback) {
        line.fallbackCost = scored[--n];
        line.fallbackScored = true;
    }
    for (int i = neededCount; i < n && line.count < kGoldenPoints; ++i) {
        line.x[line.count] = xs[i];
        line.cost[line.count] = scored[i];
        ++line.count;
    }
}

// The cost of the point a golden step adds, from the guesses scored so far
// or scored now together with the next guesses.
double goldenCost(Search* search, double x, Bracket after, int stepsLeft, double r) {
    double cost;
    if (!goldenKnown(search->line, x, &cost)) scoreGoldenAhead(search, &x, 1, after, stepsLeft, r, &cost);
    return cost;
}

// Golden-section steps shrink the bracket by r each, one new cost per step.
void goldenSection(Search* search, LineSearch* ls) {
    const double r = (std::sqrt(5.0) - 1) * 0.5;
    Bracket& k = ls->k;
    k.a = k.upper - (k.upper - k.lower) * r;
    k.b = (k.upper - k.lower) * r + k.lower;
    const double pair[2] = {k.a, k.b};
    double costs[2];
    scoreGoldenAhead(search, pair, 2, k, kGoldenSteps, r, costs);
    ls->fa = costs[0];
    ls->fb = costs[1];
    for (int step = 0; step < kGoldenSteps; ++step) {
        const int stepsLeft = kGoldenSteps - 1 - step;
        if (ls->fa > ls->fb) {
            k = raiseLower(k, r);
            ls->fa = ls->fb;
            ls->fb = goldenCost(search, k.b, k, stepsLeft, r);
        } else {
            k = lowerUpper(k, r);
            ls->fb = ls->fa;
            ls->fa = goldenCost(search, k.a, k, stepsLeft, r);
        }
    }
}

// The cost at trial step x of the doubling search, if it was scored.
bool trialCost(const Search* search, double x, double* cost) {
    for (int j = 0; j < search->line.trials; ++j) {
        if (trialStep(search->beta, j) == x) {
            *cost = search->line.trialCost[j];
            return true;
        }
    }
    return false;
}

// Takes the best of the points seen; the filter never moves to a point
// costlier than the baseline, so an iteration cannot make things worse.
//
// Moving the filter by x computes exactly the taps the line search scored at
// x, so the cost of the filter it leaves is known: the baseline, c1, fa or
// fb, or at s/2 the doubling trial before the last. Returns whether it is
// (not at s/2 when the first trial already failed), and the cost in *cost.
bool finalChoice(Search* search, double c0, LineSearch* ls, double* cost) {
    double x;
    if (ls->fa > c0) {
        LineCosts& line = search->line;
        if (!line.fallbackScored) scoreAlong(search, &line.fallback, 1, &line.fallbackCost);
        line.fallbackScored = true;
        const double c1 = line.fallbackCost;
        if (c1 > c0) {
            ls->best = c0;
            *cost = c0;
            return true;
        }
        ls->best = c1;
        x = line.fallback;
    } else if (ls->fa > ls->fb && ls->best > ls->fb) {
        ls->best = ls->fb;
        x = ls->k.b;
    } else if (ls->fa <= ls->fb && ls->best > ls->fa) {
        ls->best = ls->fa;
        x = ls->k.a;
    } else {
        x = ls->s * 0.5;
        moveFilter(search->state, search->g, x);
        return trialCost(search, x, cost);
    }
    moveFilter(search->state, search->g, x);
    *cost = ls->best;
    return true;
}

}  // namespace

double optimizeFeedbackWith(ChannelState* state, const CostKernels& kernels) {
    Search search;
    search.state = state;
    search.kernels = &kernels;
    double best = 0;
    // The baseline of the next iteration is the cost of the filter this one
    // settled on, known from the line search nearly always.
    bool haveBaseline = false;
    double c0 = 0;
    for (int n = 0; n < kMaxIterations; ++n) {
        const double length = costGradient(&search, haveBaseline, &c0);
        best = c0;
        search.beta = 0.001 / length;
        // A flat cost (no probe moved it) has no direction to follow; stop
        // rather than step by 0.001/0 into NaN taps.
        if (!(length > 0) || !std::isfinite(search.beta)) break;

        search.line.trials = 0;
        search.line.count = 0;
        search.line.fallbackScored = false;
        LineSearch ls{};
        ls.best = c0;
        doublingSearch(&search, &ls);
        search.line.fallback = ls.s * 0.01;
        goldenSection(&search, &ls);
        double next = 0;
        const bool nextKnown = finalChoice(&search, c0, &ls, &next);
        best = ls.best;

        state->searchStart[n] = ls.s / search.beta;
        state->searchEnd[n] = (ls.k.upper - ls.k.lower) / search.beta;
        // Later iterations must earn a little more each to keep going, which
        // bounds the work on a flat cost.
        if (c0 - best < n * 0.0000002) break;
        haveBaseline = nextKnown;
        c0 = next;
    }
    if (state->mode == 2) reportFeedback(state, best);
    return best;
}

double optimizeFeedback(ChannelState* state) { return optimizeFeedbackWith(state, preferredSimdVariant().costs); }
