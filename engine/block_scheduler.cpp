#include "engine/block_scheduler.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/platform.h"
#include "shaping/quantizer.h"
#include "shaping/report.h"

namespace {

constexpr int kLookaheadBlocks = 3;
constexpr int kReportInterval = 4096;

// The work goes in batches of rounds; a round is one block of every channel
// (a priming block or one of the main loop). A block of one channel is some
// ten microseconds of work, so the threads meet once per batch, not per
// block. kBatchSlots batches are in flight: read, being processed, written.
constexpr int kBatchRounds = 64;
constexpr int kBatchSlots = 4;
static_assert(kBatchRounds <= kReportInterval, "at most one report round per batch");

// The last sample a loop read, as its two little-endian bytes. Where the
// lookahead of a file shorter than three blocks reads past its end, a read
// that finds nothing repeats the last sample, and one that finds a single
// byte replaces only its low byte.
struct SampleReader {
    unsigned char bytes[2] = {0, 0};
};

struct Round {
    std::int16_t samples[kRecordCount][kBlockFrames];  // the block each window takes in
    int mode;
    std::int32_t block;  // the output block of a main-loop round; -1 while priming
};

// Each channel's codes of a round fill one 64-byte line of their own, so
// threads writing neighbouring channels never share a cache line.
struct Batch {
    Round rounds[kBatchRounds];
    int count;
    alignas(64) std::uint8_t codes[kBatchRounds][kRecordCount][kBlockFrames];
    ReportText reports[kRecordCount];  // of the batch's report round
};

// A block's samples come in with one read. Only the priming reads of a file
// with fewer than three blocks may run past its end: a read that comes up
// short there has met the end of the input, and every later read finds
// nothing, so the samples it did not reach take the values that reading them
// one at a time would have given: the last whole sample, or its high byte
// under a lone low byte. Anywhere else a short read means the input failed
// or shrank, and it ends the run rather than pass invented samples off as
// audio; so does any read error, which would leave the stream at an unknown
// place (one lost byte swaps the channels of everything after it).
bool readBlock(std::FILE* input, Round* round, int channels, SampleReader* reader, bool mustBeWhole) {
    unsigned char bytes[kBlockFrames * kRecordCount * 2];
    const std::size_t wanted = static_cast<std::size_t>(kBlockFrames * channels * 2);
    const std::size_t got = std::fread(bytes, 1, wanted, input);
    if (got < wanted && (mustBeWhole || std::ferror(input))) return false;
    if (got == wanted) {  // the usual case: every sample whole
        for (int i = 0; i < kBlockFrames; ++i) {
            for (int c = 0; c < channels; ++c) {
                const unsigned char* b = bytes + 2 * (i * channels + c);
                round->samples[c][i] = static_cast<std::int16_t>(b[0] | b[1] << 8);
            }
        }
        reader->bytes[0] = bytes[wanted - 2];
        reader->bytes[1] = bytes[wanted - 1];
        return true;
    }
    unsigned char low = reader->bytes[0];
    unsigned char high = reader->bytes[1];
    std::size_t at = 0;
    for (int i = 0; i < kBlockFrames; ++i) {
        for (int c = 0; c < channels; ++c, at += 2) {
            if (at < got) low = bytes[at];
            if (at + 1 < got) high = bytes[at + 1];
            round->samples[c][i] = static_cast<std::int16_t>(low | high << 8);
        }
    }
    reader->bytes[0] = low;
    reader->bytes[1] = high;
    return true;
}

void feedSilence(Round* round, int channels) {
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < kBlockFrames; ++i) round->samples[c][i] = 0;
    }
}

// Interleaves the channels' codes frame by frame, channel 0 first.
bool writeBlock(std::FILE* output, const std::uint8_t (*codes)[kBlockFrames], int channels) {
    unsigned char frames[kBlockFrames * kRecordCount];
    int n = 0;
    for (int i = 0; i < kBlockFrames; ++i) {
        for (int c = 0; c < channels; ++c) frames[n++] = codes[c][i];
    }
    return std::fwrite(frames, 1, static_cast<std::size_t>(n), output) == static_cast<std::size_t>(n);
}

// A file shorter than this many rounds runs on one thread: starting the
// threads and waking them costs about as much as they would save, a few
// milliseconds at most.
constexpr std::int64_t kThreadedRounds = 2 * kBatchRounds;

// Threads for a file of `channels` channels: one per channel, up to the
// processors this process may use. NSQUANT_THREADS, a whole number from 1
// up, sets the number instead (never more than the channels); any other
// value is ignored.
int threadCount(int channels) {
    int threads = usableProcessorCount();
    if (const char* setting = std::getenv("NSQUANT_THREADS")) {
        char* end = nullptr;
        const long wanted = std::strtol(setting, &end, 10);
        if (end != setting && *end == '\0' && wanted >= 1) threads = wanted < kRecordCount ? static_cast<int>(wanted) : kRecordCount;
    }
    return threads < channels ? threads : channels;
}

// Everything the pipeline and its threads share. The main thread reads the
// input and writes the output; the channels are split into one group per
// thread, and each group works through the batches on its own, as far as
// the input has been read. A batch is written once every group is done with
// it, and its slot is read into again once it is written.
struct Pipeline {
    ChannelState* states;
    const SimdVariant* simd;
    int channels;
    int groups;
    int groupFirst[kRecordCount + 1];  // group g: channels [groupFirst[g], groupFirst[g + 1])
    DitherStream streams[kRecordCount];
    WorkerThread threads[kRecordCount];

    std::mutex lock;
    std::condition_variable batchRead;  // filled grew, or stop
    std::condition_variable batchDone;  // some done[g] grew
    long long filled = 0;               // batches read
    long long done[kRecordCount] = {};  // batches each group has processed
    bool stop = false;
};

Batch batches[kBatchSlots];

void takeCodes(const QuantizerSteps& steps, int first, std::uint8_t (*codes)[kBlockFrames]) {
    for (int c = 0; c < steps.channels; ++c) {
        for (int i = 0; i < kBlockFrames; ++i) codes[first + c][i] = steps.codes[c][i];
    }
}

// The rounds of one batch for the channels of group g, in order; the
// channels' windows and dither streams carry on from the batch before. Each
// round's quantizer runs during the next round's optimizer; the last one's
// is finished before the batch is handed back.
void processBatch(Pipeline* p, int g, Batch* batch) {
    const int first = p->groupFirst[g];
    const int count = p->groupFirst[g + 1] - first;
    ChannelState* states = p->states + first;
    // The group's dither streams, in this thread's own memory while it runs.
    DitherStream streams[kRecordCount];
    for (int c = 0; c < count; ++c) streams[c] = p->streams[first + c];
    QuantizerSteps steps;
    steps.pending = false;
    for (int r = 0; r < batch->count; ++r) {
        const Round& round = batch->rounds[r];
        for (int c = 0; c < count; ++c) {
            // The window takes the sample as a double: s / 65536.
            for (int i = 0; i < kBlockFrames; ++i) states[c].window[192 + i] = round.samples[first + c][i] / 65536.0;
            states[c].mode = round.mode;
        }
        if (processChannelBlocks(states, streams, count, batch->reports + first, &steps, *p->simd)) {
            takeCodes(steps, first, batch->codes[r - 1]);
        }
    }
    if (steps.pending) {
        finishQuantizing(&steps, states);
        takeCodes(steps, first, batch->codes[batch->count - 1]);
    }
    for (int c = 0; c < count; ++c) p->streams[first + c] = streams[c];
}

struct GroupThread {
    Pipeline* pipeline;
    int group;
};
GroupThread groupThreads[kRecordCount];

void runGroup(void* argument) {
    const GroupThread* t = static_cast<const GroupThread*>(argument);
    Pipeline* p = t->pipeline;
    for (long long k = 0;; ++k) {
        {
            std::unique_lock<std::mutex> hold(p->lock);
            // Stopped: every batch is written, or the run failed.
            p->batchRead.wait(hold, [&] { return p->filled > k || p->stop; });
            if (p->stop) return;
        }
        processBatch(p, t->group, &batches[k % kBatchSlots]);
        {
            std::lock_guard<std::mutex> hold(p->lock);
            p->done[t->group] = k + 1;
        }
        p->batchDone.notify_one();
    }
}

// Where the reading stands: the next round, and what ended it.
struct Reading {
    std::int64_t round = 0;
    std::int64_t rounds;  // three priming rounds and one per output block
    bool failed = false;
    SampleReader primingReader;
    SampleReader mainReader;
};

// Reads the next batch's rounds; stops early at a read that fails.
void readBatch(std::FILE* input, const WavFormat& format, Reading* reading, Batch* batch) {
    const int channels = format.channels;
    batch->count = 0;
    while (batch->count < kBatchRounds && reading->round < reading->rounds) {
        Round* round = &batch->rounds[batch->count];
        const std::int64_t r = reading->round;
        bool read = true;
        if (r < kLookaheadBlocks) {
            // Fill the lookahead: the first block written is analysed together
            // with the three blocks that follow it.
            read = readBlock(input, round, channels, &reading->primingReader, r < format.blockCount);
            round->mode = 0;
            round->block = -1;
        } else {
            const std::int32_t b = static_cast<std::int32_t>(r - kLookaheadBlocks);
            if (static_cast<std::int64_t>(b) + kLookaheadBlocks < format.blockCount) {
                read = readBlock(input, round, channels, &reading->mainReader, true);
            } else {
                feedSilence(round, channels);
            }
            round->mode = (b & (kReportInterval - 1)) == 0 ? 2 : 1;
            round->block = b;
        }
        if (!read) {
            reading->failed = true;
            return;
        }
        ++batch->count;
        ++reading->round;
    }
}

// The console text and the bytes of a processed batch, round by round as the
// single sequence prints and writes them: the progress line and the reports
// of a report block before its bytes.
bool writeBatch(std::FILE* output, const Batch& batch, const WavFormat& format) {
    for (int r = 0; r < batch.count; ++r) {
        const Round& round = batch.rounds[r];
        if (round.block < 0) continue;
        if (round.mode == 2) {
            std::printf("%4.1f%%\r\n", 100.0 * round.block / format.blockCount);
            for (int c = 0; c < format.channels; ++c) {
                std::fwrite(batch.reports[c].text, 1, static_cast<std::size_t>(batch.reports[c].length), stdout);
            }
            std::printf("\r\n");
        }
        // A full disk stops the run: converting on would only lose more time.
        if (!writeBlock(output, batch.codes[r], format.channels)) return false;
    }
    return true;
}

Pipeline pipeline;

}  // namespace

PipelineResult runBlockPipeline(std::FILE* input, std::FILE* output, ChannelState* states, const WavFormat& format) {
    Pipeline* p = &pipeline;
    p->states = states;
    p->channels = format.channels;
    const std::int64_t rounds = kLookaheadBlocks + (format.blockCount > 0 ? format.blockCount : 0);
    p->groups = rounds < kThreadedRounds ? 1 : threadCount(format.channels);
    for (int g = 0; g <= p->groups; ++g) p->groupFirst[g] = g * p->channels / p->groups;
    // Every run starts the generator afresh.
    for (int c = 0; c < p->channels; ++c) p->streams[c] = channelDitherStream(kDitherStartState, c, p->channels);
    p->simd = &simdVariantNamed(std::getenv("NSQUANT_SIMD"));
    p->filled = 0;
    for (long long& d : p->done) d = 0;
    p->stop = false;

    // Groups past the first run on threads of their own while the main
    // thread reads and writes; with one group the main thread does it all.
    // A thread the system will not start leaves its channels to the groups
    // that remain.
    int started = 0;
    if (p->groups > 1) {
        for (int g = 0; g < p->groups; ++g) {
            groupThreads[g] = {p, g};
            if (!startWorkerThread(&p->threads[g], runGroup, &groupThreads[g])) break;
            ++started;
        }
        if (started < p->groups) {
            {
                std::lock_guard<std::mutex> hold(p->lock);
                p->stop = true;
            }
            p->batchRead.notify_all();
            for (int g = 0; g < started; ++g) joinWorkerThread(&p->threads[g]);
            started = 0;
            p->stop = false;
            p->groups = 1;
            p->groupFirst[1] = p->channels;
        }
    }

    Reading reading;
    reading.rounds = rounds;
    PipelineResult result = PipelineResult::done;
    long long written = 0;
    for (;;) {
        // Keep every free slot read ahead, so the threads never wait for it.
        while (p->filled - written < kBatchSlots && reading.round < reading.rounds && !reading.failed) {
            Batch* batch = &batches[p->filled % kBatchSlots];
            readBatch(input, format, &reading, batch);
            if (batch->count == 0) break;
            if (started == 0) {
                processBatch(p, 0, batch);
                p->done[0] = p->filled + 1;
            }
            {
                std::lock_guard<std::mutex> hold(p->lock);
                ++p->filled;
            }
            p->batchRead.notify_all();
            if (started == 0) break;
        }
        if (written == p->filled) break;
        {
            std::unique_lock<std::mutex> hold(p->lock);
            p->batchDone.wait(hold, [&] {
                for (int g = 0; g < p->groups; ++g) {
                    if (p->done[g] <= written) return false;
                }
                return true;
            });
        }
        if (!writeBatch(output, batches[written % kBatchSlots], format)) {
            result = PipelineResult::writeFailed;
            break;
        }
        ++written;
    }
    if (started > 0) {
        {
            std::lock_guard<std::mutex> hold(p->lock);
            p->stop = true;
        }
        p->batchRead.notify_all();
        for (int g = 0; g < started; ++g) joinWorkerThread(&p->threads[g]);
    }
    if (result == PipelineResult::done && reading.failed) result = PipelineResult::readFailed;
    return result;
}
