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
// Every point one iteration can score: the doubling trials with the golden
// search's first pair for the stop they expect, a batch at the start of the
// golden search and one for each of its steps, the fallback.
constexpr int kLinePoints = kDoublingTrials + 2 + (kGoldenSteps + 1) * kMaxLanes + 1;

// The golden-section bracket [lower, upper] with its interior points a < b.
struct Bracket {
    double lower, upper, a, b;
};

double goldenRatio() { return (std::sqrt(5.0) - 1) * 0.5; }

// The first bracket of the golden search, from the doubling search's.
Bracket firstBracket(double lower, double upper) {
    const double r = goldenRatio();
    Bracket k;
    k.lower = lower;
    k.upper = upper;
    k.a = k.upper - (k.upper - k.lower) * r;
    k.b = (k.upper - k.lower) * r + k.lower;
    return k;
}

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

// What a search may ask for after the point it asks for now: the doubling
// search the trials after trial `trial`; the golden search the points its
// remaining steps may add from `bracket`, which it reached by the `depth`
// comparisons in `path` (after `pair`, the second point of the first
// comparison), and then the fallback s*0.01.
struct Ahead {
    enum class Kind { nothing, doubling, golden } kind;
    int trial;
    Bracket bracket;
    int depth;
    unsigned path;
    bool pair;
};

Ahead trialsAfter(int j) { return {Ahead::Kind::doubling, j, {}, 0, 0, false}; }
Ahead goldenPair(Bracket k) { return {Ahead::Kind::golden, 0, k, 0, 0, true}; }
Ahead goldenStepsFrom(Bracket k, int depth, unsigned path) {
    return {Ahead::Kind::golden, 0, k, depth, path, false};
}
Ahead nothingAhead() { return {Ahead::Kind::nothing, 0, {}, 0, 0, false}; }

// How often each run of the five golden-section comparisons came out, per
// ten thousand line searches of music and speech (the first comparison in
// bit 4, a 1 where fa > fb raised the lower end). They tend to alternate,
// and the first tends to keep the left part. Only which points are scored
// ahead depends on these, never a result.
constexpr int kRunWeight[32] = {
    12, 7, 5,   330, 335, 683, 1252, 0, 0,   1427, 1310, 735, 652, 987, 0, 0,  // first comparison 0
    0,  0, 675, 358, 312, 455, 283,  0, 0,   144,  39,   0,   0,   0,   0, 0,  // first comparison 1
};

// A point of the golden search's tree: the one its `depth`-th step adds
// after the comparisons in the low `depth` bits of `path`.
struct Node {
    int depth;
    unsigned path;
};

constexpr int runsThrough(Node n) {
    int w = 0;
    for (unsigned run = 0; run < 32; ++run) {
        if ((run >> (kGoldenSteps - n.depth)) == n.path) w += kRunWeight[run];
    }
    return w;
}

// The points below a node, likeliest first (the shallower, then the smaller
// path on a tie, so a point never comes before the one it follows from).
struct NodeGuesses {
    int count;
    Node node[kMaxLanes];
};

constexpr NodeGuesses guessesBelow(Node from) {
    NodeGuesses g{};
    for (int slot = 0; slot < kMaxLanes; ++slot) {
        bool found = false;
        Node best{};
        for (int depth = from.depth + 1; depth <= kGoldenSteps; ++depth) {
            const int below = depth - from.depth;
            for (unsigned tail = 0; tail < (1u << below); ++tail) {
                const Node n{depth, (from.path << below) | tail};
                bool taken = false;
                for (int i = 0; i < g.count; ++i) {
                    if (g.node[i].depth == n.depth && g.node[i].path == n.path) taken = true;
                }
                if (taken) continue;
                if (!found || runsThrough(n) > runsThrough(best)) {
                    best = n;
                    found = true;
                }
            }
        }
        if (!found) break;
        g.node[g.count++] = best;
    }
    return g;
}

// Indexed by (1 << depth) | path, for every node with steps below it.
struct GuessTable {
    NodeGuesses at[1 << kGoldenSteps];
};

constexpr GuessTable makeGuessTable() {
    GuessTable t{};
    for (int depth = 0; depth < kGoldenSteps; ++depth) {
        for (unsigned path = 0; path < (1u << depth); ++path) t.at[(1u << depth) | path] = guessesBelow({depth, path});
    }
    return t;
}

constexpr GuessTable kGuesses = makeGuessTable();

// The costs already scored along one iteration's line feedback - g*x.
//
// The searches ask for costs one at a time, each question depending on the
// answers before it, while a kernel scores several candidates for the price
// of one. So when a search asks for a point that is not here, the points it
// may ask for next are scored in the same batch and kept. The searches run
// exactly as the straightforward optimizer runs them and only look their
// costs up: a point costs the same whether it was asked for or guessed (a
// candidate's cost does not depend on its lane), and a guess that is never
// asked for is never looked at. Equal x give equal taps (zero signs aside,
// which change no cost), so x is the key.
//
// A search asks next for a point its last batch guessed, so that is where a
// question looks; a point from further back would be scored again, at the
// same cost. Only the final choice looks over the whole line.
//
// A batch is built and scored in place after the last point, so nothing is
// copied; its lanes beyond the points it scores are spare room, not points.
struct LineCosts {
    double x[kLinePoints + kMaxLanes];
    double cost[kLinePoints + kMaxLanes];
    int count;
    int lastBatch;  // the first point of the last batch
};

struct Search {
    ChannelState* state;
    const CostKernels* kernels;
    const BetweenBatches* between;
    double g[32];
    double beta;
    int expectedStop;  // the trial the doubling search is guessed to stop at
    double fallback;   // s*0.01, where the final choice may look
    LineCosts line;
};

// 2^j * beta, the doubling search's step j. Multiplying by an exact power of
// two rounds once, to the same double as std::ldexp, without the call.
double trialStep(double beta, int j) {
    static constexpr double kPowersOfTwo[kDoublingTrials] = {
        0x1p0,  0x1p1,  0x1p2,  0x1p3,  0x1p4,  0x1p5,  0x1p6,  0x1p7,  0x1p8,  0x1p9,
        0x1p10, 0x1p11, 0x1p12, 0x1p13, 0x1p14, 0x1p15, 0x1p16, 0x1p17, 0x1p18, 0x1p19,
        0x1p20, 0x1p21, 0x1p22, 0x1p23, 0x1p24, 0x1p25, 0x1p26, 0x1p27, 0x1p28, 0x1p29};
    return beta * kPowersOfTwo[j];
}

// Points [from, count), newest first.
bool known(const LineCosts& line, double x, double* cost, int from) {
    for (int i = line.count - 1; i >= from; --i) {
        if (line.x[i] == x) {
            *cost = line.cost[i];
            return true;
        }
    }
    return false;
}

// Up to `room` points the search may ask for next, the likeliest first.
// They are new: the doubling trials are scored in order from the one asked
// for, a golden pair lies inside a bracket no trial reaches, and each golden
// step adds a point no step before it made.
int guessAhead(const Search* search, const Ahead& ahead, double* xs, int room) {
    int n = 0;
    auto add = [&](double x) {
        if (n < room) xs[n++] = x;
    };
    if (ahead.kind == Ahead::Kind::doubling) {
        // The doubling search tends to stop where it stopped the last time.
        // When that trial is this one or the next, the golden search's first
        // pair goes in this batch right after it, in place of later trials.
        const int stop = search->expectedStop;
        int next = ahead.trial + 1;
        if (stop == ahead.trial || stop == ahead.trial + 1) {
            for (; next <= stop; ++next) add(trialStep(search->beta, next));
            const double s = trialStep(search->beta, stop);
            const Bracket k = firstBracket(stop >= 2 ? s * 0.25 : 0.0, s);
            add(k.a);
            add(k.b);
        }
        for (; next < kDoublingTrials; ++next) add(trialStep(search->beta, next));
    } else if (ahead.kind == Ahead::Kind::golden) {
        const double r = goldenRatio();
        if (ahead.pair) add(ahead.bracket.b);
        if (ahead.depth < kGoldenSteps) {
            const NodeGuesses& guesses = kGuesses.at[(1u << ahead.depth) | ahead.path];
            for (int i = 0; i < guesses.count && n < room; ++i) {
                const Node node = guesses.node[i];
                Bracket k = ahead.bracket;
                double x = 0;
                for (int d = ahead.depth; d < node.depth; ++d) {
                    if ((node.path >> (node.depth - 1 - d)) & 1u) {
                        k = raiseLower(k, r);
                        x = k.b;
                    } else {
                        k = lowerUpper(k, r);
                        x = k.a;
                    }
                }
                add(x);
            }
        }
        // Then the final choice's fallback, in a lane that would otherwise
        // repeat lane 0 (an earlier batch may have scored it already).
        add(search->fallback);
    }
    return n;
}

// costs[i] = costAlong(state, g, xs[i]) for i < count <= lanes, in one batch;
// a lone point goes to the one-lane kernel, and unused lanes repeat lane 0
// (xs and costs have room for every lane).
void scoreAlong(const Search* search, double* xs, int count, double* costs) {
    const CostKernel& kernel = count == 1 ? search->kernels->lone : search->kernels->batch;
    for (int l = count; l < kernel.lanes; ++l) xs[l] = xs[0];
    if (search->between != nullptr) search->between->run(search->between->argument);
    kernel.evaluateAlong(search->state, search->g, xs, costs);
}

// costAlong(state, g, x): looked up, or scored now together with the points
// the search may ask for next.
double costAt(Search* search, double x, const Ahead& ahead) {
    LineCosts& line = search->line;
    double cost;
    if (known(line, x, &cost, line.lastBatch)) return cost;
    // kLinePoints bounds the count; were it ever passed, forgetting the
    // points would only cost lookups.
    if (line.count > kLinePoints) line.count = 0;
    double* xs = line.x + line.count;
    xs[0] = x;
    const int n = 1 + guessAhead(search, ahead, xs + 1, search->kernels->batch.lanes - 1);
    scoreAlong(search, xs, n, line.cost + line.count);
    line.lastBatch = line.count;
    line.count += n;
    return line.cost[line.lastBatch];
}

// Forward differences of the cost; not divided by the probe step, which only
// scales the gradient and is undone by the base step 0.001/|g|. The twelve
// probes are independent and scored together, with the baseline when the
// previous iteration did not leave it known. A batch the candidates cannot
// fill goes first: the ones after it do not wait for it, and run beside it.
double costGradient(Search* search, bool haveBaseline, double* c0) {
    const ChannelState* state = search->state;
    const int lanes = search->kernels->batch.lanes;
    // Candidate 0 is the filter itself, 1 to 12 the probes.
    double costs[kFeedbackTaps + 1 + kMaxLanes];  // room for every lane of the last batch
    const int start = haveBaseline ? 1 : 0;
    const int partial = (kFeedbackTaps + 1 - start) % lanes;
    for (int from = start, n = partial != 0 ? partial : lanes; from <= kFeedbackTaps; from += n, n = lanes) {
        CandidateBatch batch;
        for (int t = 0; t < kCostTaps; ++t) {
            for (int l = 0; l < kMaxLanes; ++l) batch.taps[t][l] = state->feedback[t];
        }
        for (int l = 0; l < n; ++l) {
            const int probe = from + l;
            if (probe > 0) batch.taps[probe][l] = state->feedback[probe] + kProbeStep;
        }
        if (search->between != nullptr) search->between->run(search->between->argument);
        (n == 1 ? search->kernels->lone : search->kernels->batch).evaluate(state, &batch, costs + from);
    }
    if (!haveBaseline) *c0 = costs[0];

    for (int i = 1; i <= kFeedbackTaps; ++i) search->g[i] = costs[i] - *c0;
    double squares = 0;
    for (int i = 1; i <= kFeedbackTaps; ++i) squares = squares + search->g[i] * search->g[i];
    return std::sqrt(squares);
}

void moveFilter(ChannelState* state, const double* g, double x) {
    for (int i = 1; i <= kFeedbackTaps; ++i) state->feedback[i] = tapAlong(state, g, x, i);
}

struct LineSearch {
    double s;     // last doubling step tried
    int stop;     // the trial whose cost stopped falling (0 when none did)
    double best;  // lowest cost seen so far in the iteration
    Bracket k;
    double fa, fb;
};

// Doubles the step until the cost stops falling: the minimum along the line
// then lies between a quarter of the last step and the last step (or in
// [0, s] when the first or second trial failed).
void doublingSearch(Search* search, LineSearch* ls) {
    int k = 0;
    for (int j = 0; j < kDoublingTrials; ++j) {
        ls->s = trialStep(search->beta, j);
        const double c = costAt(search, ls->s, trialsAfter(j));
        if (c >= ls->best) {
            k = j;
            break;
        }
        ls->best = c;
    }
    ls->stop = k;
    ls->k.lower = k >= 2 ? ls->s * 0.25 : 0.0;
    ls->k.upper = ls->s;
}

// Golden-section steps shrink the bracket by r each, one new cost per step.
void goldenSection(Search* search, LineSearch* ls) {
    const double r = goldenRatio();
    Bracket& k = ls->k;
    k = firstBracket(k.lower, k.upper);
    ls->fa = costAt(search, k.a, goldenPair(k));
    ls->fb = costAt(search, k.b, goldenStepsFrom(k, 0, 0));
    unsigned path = 0;
    for (int step = 0; step < kGoldenSteps; ++step) {
        if (ls->fa > ls->fb) {
            k = raiseLower(k, r);
            path = path * 2 + 1;
            ls->fa = ls->fb;
            ls->fb = costAt(search, k.b, goldenStepsFrom(k, step + 1, path));
        } else {
            k = lowerUpper(k, r);
            path = path * 2;
            ls->fb = ls->fa;
            ls->fa = costAt(search, k.a, goldenStepsFrom(k, step + 1, path));
        }
    }
}

// Takes the best of the points seen; the filter never moves to a point
// costlier than the baseline, so an iteration cannot make things worse.
// Returns whether the filter moves, and how far in *x.
bool finalChoice(Search* search, double c0, LineSearch* ls, double* x) {
    if (ls->fa > c0) {
        const double c1 = costAt(search, search->fallback, nothingAhead());
        if (c1 > c0) {
            ls->best = c0;
            return false;
        }
        ls->best = c1;
        *x = search->fallback;
    } else if (ls->fa > ls->fb) {
        if (ls->best > ls->fb) {
            ls->best = ls->fb;
            *x = ls->k.b;
        } else {
            *x = ls->s * 0.5;
        }
    } else if (ls->best > ls->fa) {
        ls->best = ls->fa;
        *x = ls->k.a;
    } else {
        *x = ls->s * 0.5;
    }
    return true;
}

}  // namespace

double adaptFeedback(ChannelState* state, const CostKernels& kernels, const BetweenBatches* between) {
    Search search;
    // Only entries 1 to 12 of the direction ever change (costGradient).
    for (double& g : search.g) g = 0.0;
    search.state = state;
    search.kernels = &kernels;
    search.between = between;
    double best = 0;
    // The baseline of the next iteration is the cost of the filter this one
    // settled on, known from the line search nearly always.
    bool haveBaseline = false;
    double c0 = 0;
    search.expectedStop = state->firstStop;
    for (int n = 0; n < kMaxIterations; ++n) {
        const double length = costGradient(&search, haveBaseline, &c0);
        best = c0;
        search.beta = 0.001 / length;
        // A flat cost (no probe moved it) has no direction to follow; stop
        // rather than step by 0.001/0 into NaN taps.
        if (!(length > 0) || !std::isfinite(search.beta)) break;

        search.line.count = 0;
        search.line.lastBatch = 0;
        LineSearch ls{};
        ls.best = c0;
        doublingSearch(&search, &ls);
        if (n == 0) state->firstStop = ls.stop;
        search.expectedStop = ls.stop;
        search.fallback = ls.s * 0.01;
        goldenSection(&search, &ls);
        double x = 0;
        const bool moves = finalChoice(&search, c0, &ls, &x);
        best = ls.best;
        // Moving the filter by x computes exactly the taps the line search
        // scored at x, so the next baseline is known wherever x was scored
        // (all but s/2 when the first trial already failed).
        double next = c0;
        bool nextKnown = true;
        if (moves) {
            moveFilter(state, search.g, x);
            nextKnown = known(search.line, x, &next, 0);
        }

        state->searchStart[n] = ls.s / search.beta;
        state->searchEnd[n] = (ls.k.upper - ls.k.lower) / search.beta;
        // Later iterations must earn a little more each to keep going, which
        // bounds the work on a flat cost.
        if (c0 - best < n * 0.0000002) break;
        haveBaseline = nextKnown;
        c0 = next;
    }
    return best;
}

double optimizeFeedbackWith(ChannelState* state, const CostKernels& kernels) {
    const double best = adaptFeedback(state, kernels, nullptr);
    if (state->mode == 2) reportFeedback(state, best);
    return best;
}

double optimizeFeedback(ChannelState* state) { return optimizeFeedbackWith(state, preferredSimdVariant().costs); }
