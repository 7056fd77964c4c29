// Diagnostic report of one channel's filter, printed every 4096 blocks.
#pragma once

#include "analysis/channel_state.h"

// The six lines of one report, as they are printed.
struct ReportText {
    char text[2048];
    int length;
};

// Reads feedback, bandWeight, searchStart, searchEnd; writes the report into
// *report.
void formatFeedbackReport(const ChannelState* state, double score, ReportText* report);

// The same report, printed on standard output.
void reportFeedback(const ChannelState* state, double score);
