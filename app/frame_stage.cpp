#include "app/frame_stage.h"

#include <cstring>
#include <new>

#include "app/exit_status.h"
#include "engine/nsquant.h"

#ifdef NSQUANT_HAVE_SOXR
#include <soxr.h>
#endif

namespace {

std::size_t leveledFrames(const FrameStage* s) { return s->room > s->chunk ? s->room : s->chunk; }

bool emit(FrameStage* s, const double* frames, std::size_t count, FrameSink sink) {
    if (count == 0) return true;
    if (!s->outputWorks) {
        s->framesOut += static_cast<std::int64_t>(count);
        return sink.take(sink.context, frames, count);
    }
    const std::size_t channels = static_cast<std::size_t>(s->outChannels);
    const std::size_t capacity = leveledFrames(s);
    while (count > 0) {
        const std::size_t n = count < capacity ? count : capacity;
        std::memcpy(s->leveled, frames, n * channels * sizeof(double));
        applyOutputLevels(&s->output, s->leveled, n);
        s->framesOut += static_cast<std::int64_t>(n);
        if (!sink.take(sink.context, s->leveled, n)) return false;
        frames += n * channels;
        count -= n;
    }
    return true;
}

// Channel c of the output, frame by frame. The mean adds the channels in
// order and divides once, so it is the same on every machine.
void mixFrames(const FrameStage* s, const double* in, std::size_t count, double* out) {
    const int from = s->inChannels;
    const int to = s->outChannels;
    if (s->mix == Mix::all && from == to) {
        // Only the levels change the frames: they work on a copy.
        std::memcpy(out, in, count * static_cast<std::size_t>(to) * sizeof(double));
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double* frame = in + i * static_cast<std::size_t>(from);
        double value;
        if (s->mix == Mix::left) {
            value = frame[0];
        } else if (s->mix == Mix::right) {
            value = frame[1];
        } else if (from == 1) {
            value = frame[0];
        } else {
            double sum = 0.0;
            for (int c = 0; c < from; ++c) sum += frame[c];
            value = sum / from;
        }
        for (int c = 0; c < to; ++c) out[i * static_cast<std::size_t>(to) + c] = value;
    }
}

int allocateLeveled(FrameStage* s, std::string* reason) {
    if (!s->outputWorks) return kStatusDone;
    s->leveled = new (std::nothrow) double[leveledFrames(s) * static_cast<std::size_t>(s->outChannels)];
    if (s->leveled == nullptr) {
        *reason = "out of memory";
        return kStatusWriteFailed;
    }
    return kStatusDone;
}

#ifdef NSQUANT_HAVE_SOXR

// Everything libsoxr gives for this input, in pieces that fit `resampled`.
bool resample(FrameStage* s, const double* frames, std::size_t count, FrameSink sink) {
    auto* resampler = static_cast<soxr_t>(s->resampler);
    std::size_t used = 0;
    for (;;) {
        std::size_t inputDone = 0;
        std::size_t outputDone = 0;
        const double* in = frames + used * static_cast<std::size_t>(s->outChannels);
        if (soxr_process(resampler, in, count - used, &inputDone, s->resampled, s->room, &outputDone) != nullptr) {
            return false;
        }
        used += inputDone;
        if (!emit(s, s->resampled, outputDone, sink)) return false;
        if (outputDone < s->room && used == count) return true;
        if (inputDone == 0 && outputDone == 0) return false;
    }
}

#endif

}  // namespace

StageLevels noLevels() {
    StageLevels levels{};
    levels.keepTo = -1;
    levels.gain = 1.0;
    return levels;
}

std::int64_t stageFrames(std::int64_t frames, int inRate, int outRate) {
    if (inRate == outRate || inRate <= 0 || frames <= 0) return frames;
    // Exactly, in whole numbers: frames = q * inRate + r, and only r * outRate
    // / inRate (below 2^22) needs rounding, half up.
    const std::int64_t q = frames / inRate;
    const std::int64_t r = frames % inRate;
    return q * outRate + (2 * r * outRate + inRate) / (2 * static_cast<std::int64_t>(inRate));
}

int setupStage(FrameStage* s, int channels, int rate, const Options& options, std::size_t chunk,
               std::string* reason, const StageLevels* levels) {
    *s = FrameStage{};
    const StageLevels plan = levels != nullptr ? *levels : noLevels();
    s->keepFrom = plan.keepFrom;
    s->keepTo = plan.keepTo;
    s->inChannels = channels;
    s->inRate = rate;
    s->chunk = chunk;
    s->mix = options.mix;
    if (options.mix != Mix::all) {
        if (channels < 2) {
            *reason = "--mix takes one channel of two or more; this input has one";
            return kStatusLayout;
        }
        s->outChannels = options.channels > 0 ? options.channels : 1;
    } else if (options.channels == 0 || options.channels == channels) {
        s->outChannels = channels;
    } else if (options.channels == 1 || channels == 1) {
        s->outChannels = options.channels;
    } else {
        *reason = "cannot make " + std::to_string(options.channels) + " channels of " + std::to_string(channels) +
                  " (--channels 1 mixes them down, --mix takes one)";
        return kStatusLayout;
    }
    if (s->outChannels > NSQ_MAX_CHANNELS) {
        *reason = "it has " + std::to_string(channels) + " channels, more than 8 (--channels 1 mixes them down)";
        return kStatusLayout;
    }
    s->outRate = options.rate > 0 ? options.rate : rate;
    if (s->outRate < 0 || s->outRate > NSQ_MAX_RATE) {
        *reason = "its sample rate of " + std::to_string(rate) + " Hz is above 4000000 Hz (--rate changes it)";
        return kStatusLayout;
    }
    // The filters work at the input's rate. A low-pass at or above half of
    // it has nothing to remove; a high-pass there would remove everything.
    if (plan.highpassHz > 0 && !(2 * plan.highpassHz < rate)) {
        *reason = "--highpass " + std::to_string(static_cast<long>(plan.highpassHz)) +
                  " Hz is not below half its sample rate of " + std::to_string(rate) + " Hz";
        return kStatusLayout;
    }
    const bool lowpasses = plan.lowpassHz > 0 && 2 * plan.lowpassHz < rate;
    SourceLevels& source = s->source;
    source = SourceLevels{};
    source.channels = s->outChannels;
    source.removesDc = plan.removesDc;
    for (int c = 0; c < NSQ_MAX_CHANNELS; ++c) source.offset[c] = plan.offset[c];
    source.highpasses = plan.highpassHz > 0;
    if (source.highpasses) source.highpass = butterworthHighpass(plan.highpassHz, rate);
    source.lowpasses = lowpasses;
    if (source.lowpasses) source.lowpass = butterworthLowpass(plan.lowpassHz, rate);
    s->sourceWorks = sourceLevelsActive(source);
    s->output =
        OutputLevels{s->outChannels, plan.scales, plan.gain, plan.fadeFrames, plan.fadesOut, plan.totalFrames, 0};
    s->outputWorks = outputLevelsActive(s->output);

    const bool copies = s->mix != Mix::all || s->outChannels != s->inChannels || s->sourceWorks;
    if (copies) {
        s->mixed = new (std::nothrow) double[chunk * static_cast<std::size_t>(s->outChannels)];
        if (s->mixed == nullptr) {
            *reason = "out of memory";
            return kStatusWriteFailed;
        }
    }
    if (s->outRate == s->inRate) return allocateLeveled(s, reason);
    if (s->inRate <= 0) {
        *reason = "its sample rate of 0 Hz cannot be changed";
        return kStatusLayout;
    }
#ifdef NSQUANT_HAVE_SOXR
    // The highest precision libsoxr offers (32 bits, linear phase, double
    // arithmetic) and one thread, so its output does not depend on the
    // machine's core count.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_32_BITQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    s->resampler = soxr_create(s->inRate, s->outRate, static_cast<unsigned>(s->outChannels), &error, &io, &quality,
                               &runtime);
    s->room = chunk * static_cast<std::size_t>(s->outRate) / static_cast<std::size_t>(s->inRate) + 1024;
    s->resampled = new (std::nothrow) double[s->room * static_cast<std::size_t>(s->outChannels)];
    if (s->resampler == nullptr || s->resampled == nullptr) {
        *reason = std::string("the resampler could not be made (") + (error != nullptr ? error : "out of memory") + ")";
        return kStatusWriteFailed;
    }
    return allocateLeveled(s, reason);
#else
    *reason = "changing the rate needs libsoxr, which this build is without";
    return kStatusLayout;
#endif
}

bool runStage(FrameStage* s, const double* frames, std::size_t count, FrameSink sink) {
    if (s->mixed != nullptr) {
        mixFrames(s, frames, count, s->mixed);
        frames = s->mixed;
    }
    if (s->sourceWorks) applySourceLevels(&s->source, s->mixed, count);
    // The frames of this call within [keepFrom, keepTo).
    const std::int64_t seen = s->framesSeen;
    s->framesSeen += static_cast<std::int64_t>(count);
    std::int64_t from = seen > s->keepFrom ? seen : s->keepFrom;
    std::int64_t to = s->framesSeen;
    if (s->keepTo >= 0 && to > s->keepTo) to = s->keepTo;
    if (to <= from) return true;
    frames += static_cast<std::size_t>(from - seen) * static_cast<std::size_t>(s->outChannels);
    count = static_cast<std::size_t>(to - from);
    s->framesIn += static_cast<std::int64_t>(count);
#ifdef NSQUANT_HAVE_SOXR
    if (s->resampler != nullptr) return resample(s, frames, count, sink);
#endif
    return emit(s, frames, count, sink);
}

bool finishStage(FrameStage* s, FrameSink sink) {
#ifdef NSQUANT_HAVE_SOXR
    if (s->resampler == nullptr) return true;
    const std::int64_t wanted = stageFrames(s->framesIn, s->inRate, s->outRate);
    auto* resampler = static_cast<soxr_t>(s->resampler);
    for (;;) {
        std::size_t outputDone = 0;
        if (soxr_process(resampler, nullptr, 0, nullptr, s->resampled, s->room, &outputDone) != nullptr) return false;
        if (outputDone == 0) break;
        std::int64_t keep = wanted - s->framesOut;
        if (keep > static_cast<std::int64_t>(outputDone)) keep = static_cast<std::int64_t>(outputDone);
        if (keep > 0 && !emit(s, s->resampled, static_cast<std::size_t>(keep), sink)) return false;
    }
    // A resampler that gave less than the duration: silence up to it.
    const std::size_t frameSize = static_cast<std::size_t>(s->outChannels);
    for (std::size_t i = 0; i < s->room * frameSize; ++i) s->resampled[i] = 0.0;
    while (s->framesOut < wanted) {
        std::int64_t n = wanted - s->framesOut;
        if (n > static_cast<std::int64_t>(s->room)) n = static_cast<std::int64_t>(s->room);
        if (!emit(s, s->resampled, static_cast<std::size_t>(n), sink)) return false;
    }
    return true;
#else
    (void)s;
    (void)sink;
    return true;
#endif
}

void closeStage(FrameStage* s) {
#ifdef NSQUANT_HAVE_SOXR
    if (s->resampler != nullptr) soxr_delete(static_cast<soxr_t>(s->resampler));
#endif
    s->resampler = nullptr;
    delete[] s->mixed;
    delete[] s->resampled;
    delete[] s->leveled;
    s->mixed = nullptr;
    s->resampled = nullptr;
    s->leveled = nullptr;
}

bool canResample() {
#ifdef NSQUANT_HAVE_SOXR
    return true;
#else
    return false;
#endif
}

std::string resamplerVersion() {
#ifdef NSQUANT_HAVE_SOXR
    return soxr_version();
#else
    return "none (without libsoxr)";
#endif
}
