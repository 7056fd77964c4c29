#include "app/engine_settings.h"

#include <cstdlib>

#include "app/platform.h"

nsq_settings settingsFromEnvironment(bool report, int running) {
    nsq_settings settings;
    nsq_default_settings(&settings);
    int threads = usableProcessorCount() / (running > 1 ? running : 1);
    if (const char* setting = std::getenv("NSQUANT_THREADS")) {
        char* end = nullptr;
        const long wanted = std::strtol(setting, &end, 10);
        if (end != setting && *end == '\0' && wanted >= 1) {
            threads = wanted < NSQ_MAX_CHANNELS ? static_cast<int>(wanted) : NSQ_MAX_CHANNELS;
        }
    }
    settings.threads = threads > 1 ? threads : 1;
    settings.report = report ? 1 : 0;
    settings.simd = std::getenv("NSQUANT_SIMD");
    return settings;
}

namespace {

struct NewConverter {
    int sampleRate;
    int channels;
    const nsq_settings* settings;
    int* error;
    nsq_converter* made;
};

void makeConverter(void* argument) {
    auto* call = static_cast<NewConverter*>(argument);
    call->made = nsq_new(call->sampleRate, call->channels, call->settings, call->error);
}

}  // namespace

nsq_converter* startConverter(int sampleRate, int channels, const nsq_settings& settings, int* error) {
    NewConverter call{sampleRate, channels, &settings, error, nullptr};
    runWithSignalsBlocked(makeConverter, &call);
    return call.made;
}
