#include "engine/block_scheduler.h"

#include <cmath>
#include <cstring>
#include <new>

#include "analysis/sample_rate_setup.h"

namespace {

// Input shorter than this many rounds runs on the caller's thread: waking
// the threads costs about as much as they would save, a few milliseconds at
// most. The first batches wait until the input proves longer.
constexpr long long kThreadedBatches = 2;

constexpr std::size_t kLine = 64;

std::size_t roundUp(std::size_t bytes) { return (bytes + kLine - 1) / kLine * kLine; }

double* samplesOf(const BlockScheduler* s, Batch* batch, int round, int channel) {
    return batch->samples + (static_cast<std::size_t>(round) * s->channels + channel) * kBlockFrames;
}

std::uint8_t* codesOf(const BlockScheduler* s, const Batch* batch, int round, int channel) {
    return batch->codes + (static_cast<std::size_t>(round) * s->channels + channel) * kBlockFrames;
}

Batch* batchAt(BlockScheduler* s, long long index) { return &s->batches[index % kBatchSlots]; }

// The rounds of one batch for channels [first, first + count), in order; the
// channels' windows and dither streams carry on from the batch before. Each
// round's quantizer runs during the next round's optimizer; the last one's
// is finished before the batch is handed back. Reads and writes the records
// and streams of those channels only.
void processBatch(BlockScheduler* s, int first, int count, Batch* batch) {
    ChannelState* states = s->states + first;
    // The group's dither streams, in this thread's own memory while it runs.
    DitherStream streams[kRecordCount];
    for (int c = 0; c < count; ++c) streams[c] = s->streams[first + c];
    QuantizerSteps steps;
    steps.pending = false;
    auto takeQuantized = [&](int round) {
        for (int c = 0; c < count; ++c) std::memcpy(codesOf(s, batch, round, first + c), steps.codes[c], kBlockFrames);
    };
    for (int r = 0; r < batch->count; ++r) {
        for (int c = 0; c < count; ++c) {
            std::memcpy(states[c].window + (kWindowSize - kBlockFrames), samplesOf(s, batch, r, first + c),
                        sizeof(double) * kBlockFrames);
            states[c].mode = batch->rounds[r].mode;
        }
        if (processChannelBlocks(states, streams, count, batch->reports + first, &steps, *s->simd)) {
            takeQuantized(r - 1);
        }
    }
    if (steps.pending) {
        finishQuantizing(&steps, states);
        takeQuantized(batch->count - 1);
    }
    for (int c = 0; c < count; ++c) s->streams[first + c] = streams[c];
}

void runGroup(GroupThread* t) {
    BlockScheduler* s = t->scheduler;
    const int first = s->groupFirst[t->group];
    const int count = s->groupFirst[t->group + 1] - first;
    for (long long k = 0;; ++k) {
        {
            std::unique_lock<std::mutex> hold(s->lock);
            s->batchReady.wait(hold, [&] { return s->handed > k || s->stop; });
            if (s->stop) return;
        }
        processBatch(s, first, count, batchAt(s, k));
        {
            std::lock_guard<std::mutex> hold(s->lock);
            s->done[t->group] = k + 1;
        }
        s->batchDone.notify_all();
    }
}

void stopThreads(BlockScheduler* s) {
    {
        std::lock_guard<std::mutex> hold(s->lock);
        s->stop = true;
    }
    s->batchReady.notify_all();
    for (int g = 0; g < s->groups; ++g) {
        if (s->threads[g].started) s->threads[g].thread.join();
        s->threads[g].started = false;
    }
}

// A worker thread the system will not start leaves all the work to the
// caller's thread.
void startThreads(BlockScheduler* s, int threads) {
    s->groups = threads < s->channels ? threads : s->channels;
    if (s->groups < 2) {
        s->groups = 0;
        return;
    }
    for (int g = 0; g <= s->groups; ++g) s->groupFirst[g] = g * s->channels / s->groups;
    for (int g = 0; g < s->groups; ++g) {
        GroupThread& t = s->threads[g];
        t.scheduler = s;
        t.group = g;
        try {
            t.thread = std::thread(runGroup, &t);
            t.started = true;
        } catch (...) {
            stopThreads(s);
            s->stop = false;
            s->groups = 0;
            return;
        }
    }
}

bool allDone(const BlockScheduler* s, long long batch) {
    for (int g = 0; g < s->groups; ++g) {
        if (s->done[g] <= batch) return false;
    }
    return true;
}

void handOut(BlockScheduler* s) {
    {
        std::lock_guard<std::mutex> hold(s->lock);
        s->handed = s->closed;
    }
    s->batchReady.notify_all();
}

// The batches closed so far and not yet processed, on the caller's thread.
void processHere(BlockScheduler* s) {
    for (; s->processed < s->closed; ++s->processed) processBatch(s, 0, s->channels, batchAt(s, s->processed));
}

void closeBatch(BlockScheduler* s) {
    ++s->closed;
    if (s->groups == 0) {
        processHere(s);
    } else if (s->threaded || s->closed >= kThreadedBatches) {
        s->threaded = true;
        handOut(s);
    }
}

// A slot to fill: false while every slot holds codes not yet taken.
bool haveSlot(const BlockScheduler* s) { return s->closed - s->received < kBatchSlots; }

void beginRound(BlockScheduler* s) {
    Batch* batch = batchAt(s, s->closed);
    if (batch->count == 0) batch->reportRound = -1;
    Round& round = batch->rounds[batch->count];
    const std::int64_t r = s->rounds;
    if (r < kLookaheadBlocks) {
        round.mode = 0;
        round.block = -1;
    } else {
        round.block = r - kLookaheadBlocks;
        round.mode = s->report && round.block % kReportInterval == 0 ? 2 : 1;
        if (round.mode == 2) batch->reportRound = batch->count;
    }
}

void endRound(BlockScheduler* s) {
    Batch* batch = batchAt(s, s->closed);
    ++batch->count;
    ++s->rounds;
    s->frameInBlock = 0;
    if (batch->count == kBatchRounds) closeBatch(s);
}

// The silence after the input, as far as the slots allow: the rest of a
// partial block, then blocks of zeros up to the last round; then the last
// batch is closed and, on a short input, processed.
void fillTail(BlockScheduler* s) {
    while (s->rounds < s->roundsTotal && haveSlot(s)) {
        Batch* batch = batchAt(s, s->closed);
        if (s->frameInBlock == 0) beginRound(s);
        for (int c = 0; c < s->channels; ++c) {
            double* samples = samplesOf(s, batch, batch->count, c);
            for (int i = s->frameInBlock; i < kBlockFrames; ++i) samples[i] = 0.0;
        }
        endRound(s);
    }
    if (s->rounds < s->roundsTotal) return;
    Batch* last = batchAt(s, s->closed);
    if (s->rounds > 0 && last->count > 0 && haveSlot(s)) closeBatch(s);
    if (s->groups > 0 && !s->threaded) processHere(s);
}

// The one sample format of the signal path: doubles in the window, full
// scale 0.5, so a 16-bit sample s is s / 65536. Full scale 1.0 of the
// floating-point call becomes 0.5 by an exact halving, so a 16-bit value
// pushed as s / 32768 gives the very bits the 16-bit call gives.
double windowValue(std::int16_t sample) { return sample / 65536.0; }

double windowValue(double sample) {
    if (std::isnan(sample)) return 0.0;
    if (sample > 1.0) sample = 1.0;
    if (sample < -1.0) sample = -1.0;
    return sample * 0.5;
}

template <typename Sample>
std::size_t pushAs(BlockScheduler* s, const Sample* frames, std::size_t count) {
    std::size_t taken = 0;
    const int channels = s->channels;
    while (taken < count && haveSlot(s)) {
        Batch* batch = batchAt(s, s->closed);
        if (s->frameInBlock == 0) beginRound(s);
        const std::size_t room = static_cast<std::size_t>(kBlockFrames - s->frameInBlock);
        const int n = static_cast<int>(count - taken < room ? count - taken : room);
        const Sample* from = frames + taken * channels;
        for (int c = 0; c < channels; ++c) {
            double* samples = samplesOf(s, batch, batch->count, c) + s->frameInBlock;
            for (int i = 0; i < n; ++i) samples[i] = windowValue(from[i * channels + c]);
        }
        taken += static_cast<std::size_t>(n);
        s->framesIn += n;
        s->frameInBlock += n;
        if (s->frameInBlock == kBlockFrames) endRound(s);
    }
    return taken;
}

// Whether the codes of the oldest batch not yet taken are ready; waits for
// them when `wait` is set and the threads are at work on them.
bool oldestReady(BlockScheduler* s, bool wait) {
    const long long k = s->received;
    if (k >= s->closed) return false;
    if (s->groups == 0 || !s->threaded) return k < s->processed;
    std::unique_lock<std::mutex> hold(s->lock);
    if (wait) s->batchDone.wait(hold, [&] { return allDone(s, k); });
    return allDone(s, k);
}

void gatherReport(BlockScheduler* s, const Batch* batch, const char** report, std::size_t* length) {
    std::size_t at = 0;
    for (int c = 0; c < s->channels; ++c) {
        const ReportText& text = batch->reports[c];
        std::memcpy(s->reportText + at, text.text, static_cast<std::size_t>(text.length));
        at += static_cast<std::size_t>(text.length);
    }
    if (report != nullptr) *report = s->reportText;
    if (length != nullptr) *length = at;
}

}  // namespace

bool startScheduler(BlockScheduler* s, int sampleRate, int channels, int threads, bool report,
                    const SimdVariant& simd) {
    s->channels = channels;
    s->report = report;
    s->simd = &simd;
    s->memory = nullptr;
    s->reportText = nullptr;
    s->groups = 0;
    s->handed = 0;
    for (long long& d : s->done) d = 0;
    s->stop = false;
    s->threaded = false;
    s->closed = 0;
    s->processed = 0;
    s->received = 0;
    s->takeRound = 0;
    s->takeFrame = 0;
    s->rounds = 0;
    s->frameInBlock = 0;
    s->framesIn = 0;
    s->finished = false;
    s->roundsTotal = 0;
    s->framesOut = 0;
    s->framesTaken = 0;
    for (GroupThread& t : s->threads) t.started = false;

    s->states = new (std::nothrow) ChannelState[static_cast<std::size_t>(channels)];
    const std::size_t perRound = static_cast<std::size_t>(channels) * kBlockFrames;
    const std::size_t samplesBytes = roundUp(sizeof(double) * perRound * kBatchRounds);
    const std::size_t codesBytes = roundUp(perRound * kBatchRounds);
    const std::size_t reportsBytes = roundUp(sizeof(ReportText) * static_cast<std::size_t>(channels));
    const std::size_t slotBytes = samplesBytes + codesBytes + reportsBytes;
    const std::size_t textBytes = roundUp(sizeof(ReportText::text) * static_cast<std::size_t>(channels));
    s->memory = ::operator new[](slotBytes * kBatchSlots + textBytes, std::align_val_t{kLine}, std::nothrow);
    if (s->states == nullptr || s->memory == nullptr) {
        stopScheduler(s);
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(s->memory);
    for (Batch& batch : s->batches) {
        batch.samples = reinterpret_cast<double*>(bytes);
        batch.codes = bytes + samplesBytes;
        batch.reports = reinterpret_cast<ReportText*>(bytes + samplesBytes + codesBytes);
        batch.count = 0;
        batch.reportRound = -1;
        bytes += slotBytes;
    }
    s->reportText = reinterpret_cast<char*>(bytes);

    for (int c = 0; c < channels; ++c) {
        initChannelState(&s->states[c]);
        s->states[c].sampleRate = sampleRate;
        setupChannel(&s->states[c]);
        s->streams[c] = channelDitherStream(kDitherStartState, c, channels);
    }
    startThreads(s, threads);
    return true;
}

std::size_t pushFrames(BlockScheduler* s, const void* frames, SampleKind kind, std::size_t count) {
    if (s->finished) return 0;
    if (kind == SampleKind::int16) return pushAs(s, static_cast<const std::int16_t*>(frames), count);
    return pushAs(s, static_cast<const double*>(frames), count);
}

void finishInput(BlockScheduler* s, bool pad) {
    s->finished = true;
    const std::int64_t blocks = (s->framesIn + kBlockFrames - 1) / kBlockFrames;
    s->framesOut = pad ? blocks * kBlockFrames : s->framesIn;
    s->roundsTotal = blocks > 0 ? blocks + kLookaheadBlocks : 0;
    fillTail(s);
}

std::size_t takeCodes(BlockScheduler* s, std::uint8_t* codes, std::size_t capacity, const char** report,
                      std::size_t* reportLength) {
    if (report != nullptr) *report = nullptr;
    if (reportLength != nullptr) *reportLength = 0;
    const int channels = s->channels;
    const std::size_t wanted = capacity / static_cast<std::size_t>(channels);
    std::size_t given = 0;
    // Waiting is for a caller who can do nothing else: one whose push was
    // refused, or one who has finished.
    const bool mayWait = s->finished || !haveSlot(s);
    while (given < wanted) {
        if (s->finished && s->framesTaken == s->framesOut) break;
        if (!oldestReady(s, mayWait && given == 0)) break;
        Batch* batch = batchAt(s, s->received);
        while (given < wanted && s->takeRound < batch->count) {
            const Round& round = batch->rounds[s->takeRound];
            if (round.block < 0) {
                ++s->takeRound;
                continue;
            }
            if (s->takeFrame == 0 && s->takeRound == batch->reportRound) {
                if (given > 0) return given * static_cast<std::size_t>(channels);
                gatherReport(s, batch, report, reportLength);
            }
            std::size_t n = static_cast<std::size_t>(kBlockFrames - s->takeFrame);
            if (n > wanted - given) n = wanted - given;
            if (s->finished && static_cast<std::int64_t>(n) > s->framesOut - s->framesTaken) {
                n = static_cast<std::size_t>(s->framesOut - s->framesTaken);
            }
            std::uint8_t* to = codes + given * channels;
            for (int c = 0; c < channels; ++c) {
                const std::uint8_t* from = codesOf(s, batch, s->takeRound, c) + s->takeFrame;
                for (std::size_t i = 0; i < n; ++i) to[i * channels + c] = from[i];
            }
            given += n;
            s->framesTaken += static_cast<std::int64_t>(n);
            s->takeFrame += static_cast<int>(n);
            if (s->takeFrame == kBlockFrames) {
                s->takeFrame = 0;
                ++s->takeRound;
            }
            if (s->finished && s->framesTaken == s->framesOut) break;
        }
        if (s->takeRound < batch->count) break;
        // Every code of the batch is taken: its slot is free again.
        batch->count = 0;
        s->takeRound = 0;
        ++s->received;
        if (s->finished) fillTail(s);
    }
    return given * static_cast<std::size_t>(channels);
}

void stopScheduler(BlockScheduler* s) {
    stopThreads(s);
    delete[] s->states;
    s->states = nullptr;
    if (s->memory != nullptr) ::operator delete[](s->memory, std::align_val_t{kLine});
    s->memory = nullptr;
}
