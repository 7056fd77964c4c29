#include "engine/nsquant.h"

#include <new>
#include <thread>

#include "engine/block_scheduler.h"

static_assert(NSQ_BLOCK_FRAMES == kBlockFrames, "the header's block is the converter's");
static_assert(NSQ_MAX_CHANNELS == kRecordCount, "one record per channel");
static_assert(sizeof(NSQUANT_VERSION) > 1, "NSQUANT_VERSION comes from the build");

struct nsq_converter {
    BlockScheduler scheduler;
};

namespace {

void setError(int* error, int value) {
    if (error != nullptr) *error = value;
}

}  // namespace

void nsq_default_settings(nsq_settings* settings) {
    if (settings == nullptr) return;
    settings->threads = 0;
    settings->report = 0;
    settings->simd = nullptr;
}

nsq_converter* nsq_new(int sample_rate, int channels, const nsq_settings* settings, int* error) {
    nsq_settings chosen;
    nsq_default_settings(&chosen);
    if (settings != nullptr) chosen = *settings;
    if (channels < 1 || channels > NSQ_MAX_CHANNELS) {
        setError(error, NSQ_ERROR_CHANNELS);
        return nullptr;
    }
    if (sample_rate < 0 || sample_rate > NSQ_MAX_RATE) {
        setError(error, NSQ_ERROR_RATE);
        return nullptr;
    }
    if (chosen.threads < 0) {
        setError(error, NSQ_ERROR_SETTINGS);
        return nullptr;
    }
    int threads = chosen.threads;
    if (threads == 0) {
        // 0 when the system cannot tell: then one thread.
        const unsigned cores = std::thread::hardware_concurrency();
        threads = cores == 0 ? 1 : cores < NSQ_MAX_CHANNELS ? static_cast<int>(cores) : NSQ_MAX_CHANNELS;
    }
    nsq_converter* converter = new (std::nothrow) nsq_converter;
    if (converter == nullptr ||
        !startScheduler(&converter->scheduler, sample_rate, channels, threads, chosen.report != 0,
                        simdVariantNamed(chosen.simd))) {
        delete converter;
        setError(error, NSQ_ERROR_MEMORY);
        return nullptr;
    }
    setError(error, NSQ_OK);
    return converter;
}

size_t nsq_push_int16(nsq_converter* converter, const int16_t* frames, size_t count) {
    if (converter == nullptr || frames == nullptr) return 0;
    return pushFrames(&converter->scheduler, frames, SampleKind::int16, count);
}

size_t nsq_push_double(nsq_converter* converter, const double* frames, size_t count) {
    if (converter == nullptr || frames == nullptr) return 0;
    return pushFrames(&converter->scheduler, frames, SampleKind::fullScaleDouble, count);
}

size_t nsq_receive(nsq_converter* converter, unsigned char* codes, size_t capacity, const char** report,
                   size_t* report_length) {
    if (report != nullptr) *report = nullptr;
    if (report_length != nullptr) *report_length = 0;
    if (converter == nullptr || codes == nullptr) return 0;
    return takeCodes(&converter->scheduler, codes, capacity, report, report_length);
}

int nsq_finish(nsq_converter* converter, int pad) {
    if (converter == nullptr) return NSQ_ERROR_ARGUMENT;
    if (converter->scheduler.finished) return NSQ_ERROR_FINISHED;
    finishInput(&converter->scheduler, pad != 0);
    return NSQ_OK;
}

void nsq_delete(nsq_converter* converter) {
    if (converter == nullptr) return;
    stopScheduler(&converter->scheduler);
    delete converter;
}

const char* nsq_strerror(int error) {
    switch (error) {
        case NSQ_OK:
            return "no error";
        case NSQ_ERROR_CHANNELS:
            return "the channel count is outside 1 to 8";
        case NSQ_ERROR_RATE:
            return "the sample rate is outside 0 to 4000000 Hz";
        case NSQ_ERROR_SETTINGS:
            return "the thread count is negative";
        case NSQ_ERROR_MEMORY:
            return "the converter's memory could not be allocated";
        case NSQ_ERROR_FINISHED:
            return "the converter's input was already finished";
        case NSQ_ERROR_ARGUMENT:
            return "no converter was given";
        default:
            return "unknown error";
    }
}

const char* nsq_version(void) { return NSQUANT_VERSION; }
