// The converter's settings as the environment asks for them: the program's
// one place that reads NSQUANT_THREADS and NSQUANT_SIMD.
#pragma once

#include "engine/nsquant.h"

// Threads: the processors this process may use, shared out among `running`
// conversions at once (at least one each), or NSQUANT_THREADS, a whole
// number from 1 up (any other value is ignored); the converter never starts
// more than the file has channels. SIMD routines: the row NSQUANT_SIMD
// names, or the fastest.
nsq_settings settingsFromEnvironment(bool report, int running);

// nsq_new, with the converter's threads started so that the terminating
// signals never reach them (see runWithSignalsBlocked).
nsq_converter* startConverter(int sampleRate, int channels, const nsq_settings& settings, int* error);
