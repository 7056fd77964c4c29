#include "app/levels.h"

#include <cmath>

#include "math/double_double.h"
#include "math/pow.h"
#include "math/sin_cos.h"

namespace {

constexpr double kPi = 3.141592653589793;

// The cookbook's second-order section for Q = 1/sqrt(2): alpha = sin(w) /
// (2 Q) = sin(w) * sqrt(2) / 2, w = 2 pi hz / rate.
struct Section {
    double cosine;
    double alpha;
};

Section section(double hz, int rate) {
    const double w = 2 * kPi * hz / rate;
    return {crCos(w), crSin(w) * (std::sqrt(2.0) / 2)};
}

Biquad normalized(double b0, double b1, double b2, double a0, double a1, double a2) {
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

void filter(const Biquad& f, BiquadMemory* m, double* frames, std::size_t count, int channel, int channels) {
    for (std::size_t i = 0; i < count; ++i) {
        double& x = frames[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
        const double y = f.b0 * x + f.b1 * m->x1 + f.b2 * m->x2 - f.a1 * m->y1 - f.a2 * m->y2;
        m->x2 = m->x1;
        m->x1 = x;
        m->y2 = m->y1;
        m->y1 = y;
        x = y;
    }
}

}  // namespace

Biquad butterworthHighpass(double hz, int rate) {
    const Section s = section(hz, rate);
    const double b = (1 + s.cosine) / 2;
    return normalized(b, -(1 + s.cosine), b, 1 + s.alpha, -2 * s.cosine, 1 - s.alpha);
}

Biquad butterworthLowpass(double hz, int rate) {
    const Section s = section(hz, rate);
    const double b = (1 - s.cosine) / 2;
    return normalized(b, 1 - s.cosine, b, 1 + s.alpha, -2 * s.cosine, 1 - s.alpha);
}

double decibelsToGain(double db) { return crExp10(db / 20); }

double fadeGain(std::int64_t i, std::int64_t n) {
    if (i >= n) return 1.0;
    if (i <= 0) return 0.0;
    return (1 - crCos(kPi * static_cast<double>(i) / static_cast<double>(n))) / 2;
}

bool sourceLevelsActive(const SourceLevels& l) { return l.removesDc || l.highpasses || l.lowpasses; }

void applySourceLevels(SourceLevels* l, double* frames, std::size_t count) {
    const std::size_t channels = static_cast<std::size_t>(l->channels);
    if (l->removesDc) {
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t c = 0; c < channels; ++c) frames[i * channels + c] -= l->offset[c];
        }
    }
    for (int c = 0; c < l->channels; ++c) {
        if (l->highpasses) filter(l->highpass, &l->highpassMemory[c], frames, count, c, l->channels);
        if (l->lowpasses) filter(l->lowpass, &l->lowpassMemory[c], frames, count, c, l->channels);
    }
}

bool outputLevelsActive(const OutputLevels& l) { return l.scales || l.fadeFrames > 0; }

void applyOutputLevels(OutputLevels* l, double* frames, std::size_t count) {
    const std::size_t channels = static_cast<std::size_t>(l->channels);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t n = l->position + static_cast<std::int64_t>(i);
        double gain = l->scales ? l->gain : 1.0;
        if (l->fadeFrames > 0) {
            const std::int64_t fromEnd = l->totalFrames - 1 - n;
            if (n < l->fadeFrames) gain *= fadeGain(n, l->fadeFrames);
            if (l->fadesOut && fromEnd < l->fadeFrames) gain *= fadeGain(fromEnd, l->fadeFrames);
        }
        if (gain == 1.0) continue;
        for (std::size_t c = 0; c < channels; ++c) frames[i * channels + c] *= gain;
    }
    l->position += static_cast<std::int64_t>(count);
}

void startMeter(LevelMeter* m, int channels, double threshold) {
    *m = LevelMeter{};
    m->channels = channels;
    m->threshold = threshold;
    m->first = -1;
    m->last = -1;
}

void measure(LevelMeter* m, const double* frames, std::size_t count) {
    const std::size_t channels = static_cast<std::size_t>(m->channels);
    for (std::size_t i = 0; i < count; ++i) {
        bool loud = false;
        for (std::size_t c = 0; c < channels; ++c) {
            const double v = frames[i * channels + c];
            // The converter takes NaN as 0 and clips the infinities; they
            // stay out of the sum and the peak.
            if (!std::isfinite(v)) continue;
            // The sum keeps every bit a double-double holds, so the mean of a
            // long file does not drift with its length.
            const DoubleDouble sum = ddAdd(DoubleDouble{m->sumHi[c], m->sumLo[c]}, v);
            m->sumHi[c] = sum.hi;
            m->sumLo[c] = sum.lo;
            const double magnitude = std::fabs(v);
            if (magnitude > m->peak) m->peak = magnitude;
            if (magnitude > m->threshold) loud = true;
        }
        if (loud && m->threshold >= 0) {
            if (m->first < 0) m->first = m->frames;
            m->last = m->frames;
        }
        ++m->frames;
    }
}

double meterMean(const LevelMeter& m, int channel) {
    if (m.frames == 0) return 0.0;
    return ddDiv(DoubleDouble{m.sumHi[channel], m.sumLo[channel]}, static_cast<double>(m.frames)).hi;
}
