#include "analysis/channel_state.h"

int initChannelState(ChannelState* state) {
    for (double& v : state->window) v = 0.0;
    for (double& v : state->threshold) v = 1000.0;
    for (double& v : state->bandWeight) v = 0.0;
    for (double& v : state->feedback) v = 0.0;
    state->feedback[0] = 1.0;
    for (double& v : state->errorLine) v = 0.0;
    for (double& v : state->quietThreshold) v = 0.0;
    for (double& v : state->spreadUp) v = 0.0;
    for (double& v : state->spreadDown) v = 0.0;
    for (double& v : state->maskGain) v = 0.0;
    for (std::uint8_t& b : state->outBytes) b = 0;
    state->mode = 0;
    state->firstStop = 1;
    state->costScale = 0.0;
    state->levelOffsetDb = 0.0;
    state->ditherAmplitude = 0.34;
    // searchStart, searchEnd and sampleRate are written by their first
    // writer before anything reads them.
    return 0;
}

void resetSearchTrace(ChannelState* state) {
    for (int i = 0; i < kTraceEntries; ++i) {
        state->searchStart[i] = kTraceStartUnused;
        state->searchEnd[i] = kTraceEndUnused;
    }
}
