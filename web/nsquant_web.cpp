// What the page's worker (web/worker.js) calls in the WebAssembly module:
// the converter's own 16-bit WAV reader on a file in Emscripten's in-memory
// file system, a converter with the page's settings, and the analysis behind
// the noise picture, the converter's own masking threshold among it.
//
// Everything here runs on the worker's one thread; the worker owns every
// object it makes and frees it with the matching call.
#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "analysis/channel_state.h"
#include "analysis/fft.h"
#include "analysis/masking.h"
#include "analysis/sample_rate_setup.h"
#include "app/exit_status.h"
#include "app/input_stream.h"
#include "app/wav_file.h"
#include "engine/nsquant.h"
#include "shaping/simd_dispatch.h"

namespace {

constexpr int kLookaheadBlocks = 3;

// A full-scale sine (0.5 in the window's units) peaks at 0.5 * 128 / 2 in
// the unscaled transform of a sin^2-windowed block, whose sum is 128: the
// picture's 0 dB. The running threshold keeps 7/8 of its past, so 8 is its
// steady-state gain (as tools/masking_threshold.cpp draws it for make demo).
constexpr double kFullScaleBin = 32.0;
constexpr double kRunningGain = 8.0;

// The window's value of a pushed sample, as the converter takes it: full
// scale 1.0 becomes 0.5, beyond full scale is clipped, NaN is silence.
double windowValue(double sample) {
    if (std::isnan(sample)) return 0.0;
    if (sample > 1.0) sample = 1.0;
    if (sample < -1.0) sample = -1.0;
    return sample * 0.5;
}

// Plain rounding to the nearest 8-bit level, halves up, clipped to the
// signed 8-bit range: the yardstick the page plays and draws beside the
// shaped result (tools/requantize_reference.cpp makes the same for make demo).
int roundedLevel(double windowSample) {
    double q = std::floor(windowSample * 256.0 + 0.5);
    if (q > 127.0) q = 127.0;
    if (q < -128.0) q = -128.0;
    return static_cast<int>(q);
}

}  // namespace

// A 16-bit WAV file read by the converter's reader.
struct WebWav {
    InputStream input;
    bool open;
    int status;  // 0, or the converter's exit status for the rejection
    WavFormat format;
    std::int64_t frames;  // whole frames of audio to convert
};

// The kinds of spectrum the analysis sums, per segment and bin.
enum SpectrumKind { kThreshold = 0, kSignal = 1, kShapedError = 2, kRoundedError = 3, kKinds = 4 };

struct WebAnalysis {
    int channels;
    std::int64_t blocks;  // blocks to analyse: every block with output
    std::int64_t next;    // the next block to analyse
    int segmentBlocks;    // blocks summed into one segment
    int segments;
    double* sums;         // [segments][kKinds][kSpectrumBins], power relative to a full-scale sine's bin
    double quiet[kSpectrumBins];  // the threshold in quiet, on the same scale
    double taper[kWindowSize];    // the analysis' sin^2 window, for the spectra of signal and errors
    ChannelState states[NSQ_MAX_CHANNELS];
};

extern "C" {

// --- The WAV reader --------------------------------------------------------

// Opens `path` and reads its header with the converter's reader. Returns the
// file (null only when memory ran out); nsw_wav_status says whether the
// reader took it, nsw_wav_message why not.
EMSCRIPTEN_KEEPALIVE WebWav* nsw_wav_open(const char* path) {
    WebWav* wav = new (std::nothrow) WebWav{};
    if (wav == nullptr) return nullptr;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        wav->status = kStatusNoInput;
        return wav;
    }
    openInputStream(&wav->input, file);
    wav->open = true;
    wav->status = readWavHeader(&wav->input, &wav->format, nullptr);
    // Every frame, as option mode converts it: for a file of whole blocks
    // that is what the two-argument form converts.
    if (wav->status == kStatusDone) wav->frames = wav->format.frameCount;
    return wav;
}

EMSCRIPTEN_KEEPALIVE int nsw_wav_status(const WebWav* wav) { return wav->status; }

// Why the reader refused a file, in option mode's words (app/audio_source.cpp).
EMSCRIPTEN_KEEPALIVE const char* nsw_wav_message(int status) {
    switch (status) {
        case kStatusDone: return "";
        case kStatusNoInput: return "it cannot be opened";
        case kStatusNotRiff: return "not a RIFF file";
        case kStatusNotWave: return "a RIFF file, but not WAVE";
        case kStatusNotPcm: return "not linear PCM";
        case kStatusBadChannels: return "no channels, or more than 7";
        case kStatusNot16Bit: return "not 16-bit samples";
        case kStatusNoData: return "no data chunk among its first ten chunks";
        case kStatusBadRate: return "a sample rate above 4000000 Hz";
        default: return "reading it failed";
    }
}

EMSCRIPTEN_KEEPALIVE int nsw_wav_rate(const WebWav* wav) { return wav->format.sampleRate; }
EMSCRIPTEN_KEEPALIVE int nsw_wav_channels(const WebWav* wav) { return wav->format.channels; }
// A double: JavaScript's numbers hold it exactly, a 64-bit integer would not pass.
EMSCRIPTEN_KEEPALIVE double nsw_wav_frames(const WebWav* wav) { return static_cast<double>(wav->frames); }

// Reads up to `count` interleaved frames into `frames` and returns how many
// whole frames it read: fewer only at the end of the audio or when the file
// could not be read.
EMSCRIPTEN_KEEPALIVE std::size_t nsw_wav_read(WebWav* wav, std::int16_t* frames, std::size_t count) {
    if (wav->status != kStatusDone || wav->frames <= 0) return 0;
    if (static_cast<std::int64_t>(count) > wav->frames) count = static_cast<std::size_t>(wav->frames);
    const std::size_t frameBytes = 2u * wav->format.channels;
    auto* bytes = reinterpret_cast<unsigned char*>(frames);
    const std::size_t got = std::fread(bytes, 1, count * frameBytes, wav->input.samples) / frameBytes;
    // Little-endian in the file; put together byte by byte, whatever the machine.
    for (std::size_t i = 0; i < got * wav->format.channels; ++i) {
        frames[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    wav->frames -= static_cast<std::int64_t>(got);
    return got;
}

EMSCRIPTEN_KEEPALIVE void nsw_wav_close(WebWav* wav) {
    if (wav == nullptr) return;
    if (wav->open) closeInputStream(&wav->input);
    delete wav;
}

// The 44-byte header of an 8-bit output of `frames` frames, as the
// converter writes it, into `header`. False when it would not fit a WAV file.
EMSCRIPTEN_KEEPALIVE int nsw_wav_header(unsigned char* header, int sampleRate, int channels, double frames) {
    const double dataBytes = frames * channels;
    if (!(dataBytes >= 0) || dataBytes > 4294967295.0 - 44) return 0;
    std::FILE* file = fmemopen(header, 44, "wb");
    if (file == nullptr) return 0;
    // Unbuffered: every byte is in `header` when the call returns.
    std::setvbuf(file, nullptr, _IONBF, 0);
    writeWavHeader8(file, sampleRate, channels, static_cast<std::uint32_t>(dataBytes));
    const bool written = std::ftell(file) == 44;
    std::fclose(file);
    return written ? 1 : 0;
}

// --- The converter -----------------------------------------------------------

// A converter on the caller's thread (a worker has no other), without the
// report, running the SIMD row called `simd` (null: the fastest). Null on
// failure, with the reason in *error.
EMSCRIPTEN_KEEPALIVE nsq_converter* nsw_new(int sampleRate, int channels, const char* simd, int* error) {
    nsq_settings settings;
    nsq_default_settings(&settings);
    settings.threads = 1;
    settings.simd = simd;
    return nsq_new(sampleRate, channels, &settings, error);
}

// The SIMD rows this build runs, slowest first: how many, and each one's name.
EMSCRIPTEN_KEEPALIVE int nsw_simd_rows() {
    const SimdVariant* rows = nullptr;
    return usableSimdVariants(&rows);
}

EMSCRIPTEN_KEEPALIVE const char* nsw_simd_row(int index) {
    const SimdVariant* rows = nullptr;
    const int count = usableSimdVariants(&rows);
    return index >= 0 && index < count ? rows[index].name : "";
}

// --- The analysis behind the picture -------------------------------------

// The analysis of a conversion of `blocks` blocks (the output's frames,
// rounded up) of `channels` channels at `sampleRate`: per block and channel
// the converter's running masking threshold (its analysis run on the same
// windows, as tools/masking_threshold.cpp runs it) and the spectra of the
// signal, the shaped result's error and plain rounding's error, taken as the
// analysis takes its spectrum (256-frame sin^2 windows, one per block,
// covering the block and the three after it). Blocks are summed into at
// most `maxSegments` segments of equal length, so a stretch of the file is
// a run of segments. Null when memory ran out or the format is unusable.
EMSCRIPTEN_KEEPALIVE WebAnalysis* nsw_analysis_new(int sampleRate, int channels, double blocks, int maxSegments) {
    if (channels < 1 || channels > NSQ_MAX_CHANNELS || sampleRate < 0 || sampleRate > NSQ_MAX_RATE || !(blocks >= 0) ||
        maxSegments < 1) {
        return nullptr;
    }
    WebAnalysis* a = new (std::nothrow) WebAnalysis;
    if (a == nullptr) return nullptr;
    a->channels = channels;
    a->blocks = static_cast<std::int64_t>(blocks);
    a->next = 0;
    a->segmentBlocks = static_cast<int>((a->blocks + maxSegments - 1) / maxSegments);
    if (a->segmentBlocks < 1) a->segmentBlocks = 1;
    a->segments = static_cast<int>((a->blocks + a->segmentBlocks - 1) / a->segmentBlocks);
    const std::size_t values = static_cast<std::size_t>(a->segments > 0 ? a->segments : 1) * kKinds * kSpectrumBins;
    a->sums = new (std::nothrow) double[values]();
    if (a->sums == nullptr) {
        delete a;
        return nullptr;
    }
    for (int c = 0; c < channels; ++c) {
        initChannelState(&a->states[c]);
        a->states[c].sampleRate = sampleRate;
        setupChannel(&a->states[c]);
    }
    // The threshold in quiet is the same for every channel; in silence the
    // running threshold settles at 8 times it.
    const ChannelState& s = a->states[0];
    for (int k = 0; k < kSpectrumBins; ++k) {
        const double level = s.quietThreshold[k] * kRunningGain / (kRunningGain * s.maskGain[k] * kFullScaleBin);
        a->quiet[k] = level * level;
    }
    for (int i = 0; i < kWindowSize; ++i) {
        const double w = std::sin((i + 0.5) * M_PI / kWindowSize);
        a->taper[i] = w * w;
    }
    return a;
}

EMSCRIPTEN_KEEPALIVE int nsw_analysis_segments(const WebAnalysis* a) { return a->segments; }
// Blocks per segment; the last segment may hold fewer.
EMSCRIPTEN_KEEPALIVE int nsw_analysis_segment_blocks(const WebAnalysis* a) { return a->segmentBlocks; }
// The sums: [segment][kind][bin], kinds threshold, signal, shaped error,
// rounded error; each a power relative to a full-scale sine's bin, summed
// over the segment's blocks and the channels.
EMSCRIPTEN_KEEPALIVE const double* nsw_analysis_sums(const WebAnalysis* a) { return a->sums; }
EMSCRIPTEN_KEEPALIVE const double* nsw_analysis_quiet(const WebAnalysis* a) { return a->quiet; }

namespace {

void addPowerSpectrum(const WebAnalysis* a, const double* samples, double* sums) {
    double windowed[kWindowSize];
    double magnitude[kSpectrumBins];
    for (int i = 0; i < kWindowSize; ++i) windowed[i] = samples[i] * a->taper[i];
    halfSpectrumOneLane(windowed, kWindowSize, 8, magnitude);
    for (int k = 0; k < kSpectrumBins; ++k) {
        const double m = magnitude[k] / kFullScaleBin;
        sums[k] += m * m;
    }
}

}  // namespace

// Analyses the next `count` blocks. `frames` holds the input as pushed
// (interleaved, full scale 1.0) and `shaped` the converter's codes, both
// from the first of these blocks on and three blocks further, with silence
// (0.0, code 128) past the end of the audio. Writes plain rounding's codes
// of the `count` blocks to `rounded`. Returns the blocks analysed so far.
EMSCRIPTEN_KEEPALIVE double nsw_analysis_blocks(WebAnalysis* a, const double* frames, const unsigned char* shaped,
                                                unsigned char* rounded, int count) {
    const int channels = a->channels;
    // The first call primes the windows with three blocks, as the converter does.
    if (a->next == 0) {
        for (int p = 0; p < kLookaheadBlocks; ++p) {
            for (int c = 0; c < channels; ++c) {
                ChannelState& s = a->states[c];
                for (int i = 0; i < kBlockFrames; ++i) {
                    s.window[kWindowSize - kBlockFrames + i] = windowValue(frames[(p * kBlockFrames + i) * channels + c]);
                }
                analyzeMasking(&s, halfSpectrumOneLane);
                std::memmove(s.window, s.window + kBlockFrames, sizeof(double) * (kWindowSize - kBlockFrames));
            }
        }
    }
    double shapedError[kWindowSize];
    double roundedError[kWindowSize];
    for (int b = 0; b < count && a->next < a->blocks; ++b, ++a->next) {
        double* sums = a->sums + static_cast<std::size_t>(a->next / a->segmentBlocks) * kKinds * kSpectrumBins;
        for (int c = 0; c < channels; ++c) {
            ChannelState& s = a->states[c];
            const std::size_t newest = static_cast<std::size_t>(b + kLookaheadBlocks) * kBlockFrames;
            for (int i = 0; i < kBlockFrames; ++i) {
                s.window[kWindowSize - kBlockFrames + i] = windowValue(frames[(newest + i) * channels + c]);
            }
            analyzeMasking(&s, halfSpectrumOneLane);
            for (int k = 0; k < kSpectrumBins; ++k) {
                const double level = s.threshold[k] / (kRunningGain * s.maskGain[k] * kFullScaleBin);
                sums[kThreshold * kSpectrumBins + k] += level * level;
            }
            // The window now holds this block and the three after it.
            const std::size_t first = static_cast<std::size_t>(b) * kBlockFrames;
            for (int i = 0; i < kWindowSize; ++i) {
                const std::size_t at = (first + i) * channels + c;
                const int level = roundedLevel(s.window[i]);
                shapedError[i] = (shaped[at] - 128) / 256.0 - s.window[i];
                roundedError[i] = level / 256.0 - s.window[i];
                if (i < kBlockFrames) rounded[(static_cast<std::size_t>(b) * kBlockFrames + i) * channels + c] =
                    static_cast<unsigned char>(level + 128);
            }
            addPowerSpectrum(a, s.window, sums + kSignal * kSpectrumBins);
            addPowerSpectrum(a, shapedError, sums + kShapedError * kSpectrumBins);
            addPowerSpectrum(a, roundedError, sums + kRoundedError * kSpectrumBins);
            std::memmove(s.window, s.window + kBlockFrames, sizeof(double) * (kWindowSize - kBlockFrames));
        }
    }
    return static_cast<double>(a->next);
}

EMSCRIPTEN_KEEPALIVE void nsw_analysis_delete(WebAnalysis* a) {
    if (a == nullptr) return;
    delete[] a->sums;
    delete a;
}

}  // extern "C"
