// Moves the frames of one stream through its channels block by block: the
// batches of blocks, the threads that process the channels side by side, the
// codes and reports on their way out. nsquant.cpp puts the public calls on
// top of it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "analysis/channel_state.h"
#include "shaping/quantizer.h"
#include "shaping/report.h"
#include "shaping/simd_dispatch.h"

// The work goes in batches of rounds; a round is one block of every channel
// (a priming block, or the block whose codes come out). A block of one
// channel is some ten microseconds of work, so the threads meet once per
// batch, not per block. kBatchSlots batches are in flight: being filled,
// being processed, and waiting for their codes to be taken.
constexpr int kBatchRounds = 64;
constexpr int kBatchSlots = 4;

// Round r takes in block r of the input and, from the fourth round on, gives
// the codes of block r - 3.
constexpr int kLookaheadBlocks = 3;

// Every 4096th block, from the first, carries a report when reports are on.
constexpr int kReportInterval = 4096;
static_assert(kBatchRounds <= kReportInterval, "at most one report round per batch");

struct Round {
    std::int32_t mode;   // 0 priming, 1 normal, 2 with a report
    std::int64_t block;  // the block whose codes the round gives; -1 while priming
};

// Memory of one batch, allocated with the scheduler. Each channel's samples
// and codes of a round fill lines of their own, so threads working on
// neighbouring channels never share a cache line.
struct Batch {
    Round rounds[kBatchRounds];
    int count;             // rounds filled
    double* samples;       // [kBatchRounds][channels][kBlockFrames], in the window's scale
    std::uint8_t* codes;   // [kBatchRounds][channels][kBlockFrames]
    ReportText* reports;   // [channels], of the batch's report round
    int reportRound;       // that round, or -1
};

struct BlockScheduler;

// One group of channels on a thread of its own.
struct GroupThread {
    BlockScheduler* scheduler;
    int group;
    std::thread thread;
    bool started;
};

struct BlockScheduler {
    int channels;
    bool report;
    const SimdVariant* simd;
    ChannelState* states;  // [channels]
    DitherStream streams[kRecordCount];
    Batch batches[kBatchSlots];
    void* memory;  // the batches' arrays, in one allocation

    // Channel groups, one per worker thread; none (0) when the caller's
    // thread does all the work.
    int groups;
    int groupFirst[kRecordCount + 1];  // group g: channels [groupFirst[g], groupFirst[g + 1])
    GroupThread threads[kRecordCount];

    // Shared with the worker threads.
    std::mutex lock;
    std::condition_variable batchReady;  // handed grew, or stop
    std::condition_variable batchDone;   // some done[g] grew
    long long handed;                    // batches handed to the groups
    long long done[kRecordCount];        // batches each group has processed
    bool stop;

    // The caller's side.
    bool threaded;          // closed batches go to the groups (decided once the input is long enough)
    long long closed;       // batches filled, the one being filled is closed % kBatchSlots
    long long processed;    // batches processed on the caller's thread
    long long received;     // batches whose codes have all been taken
    int takeRound;          // where taking stands in batch `received`: its round...
    int takeFrame;          // ... and frame
    std::int64_t rounds;    // rounds begun
    int frameInBlock;       // frames of the newest round's block filled so far
    std::int64_t framesIn;  // frames pushed
    bool finished;
    std::int64_t roundsTotal;   // after finishing: every round the input needs
    std::int64_t framesOut;     // after finishing: the codes to hand out, in frames
    std::int64_t framesTaken;   // frames whose codes were taken
    char* reportText;           // [channels * sizeof ReportText::text]: the report being handed out
};

// Allocates and starts everything: the records set up for `sampleRate`,
// the batches, and `threads` worker threads (at most one per channel; fewer
// when the system starts fewer, none for 0 or 1). False when memory ran out;
// the scheduler is then stopped already.
bool startScheduler(BlockScheduler* s, int sampleRate, int channels, int threads, bool report,
                    const SimdVariant& simd);

// How samples arrive: whole 16-bit values, or doubles at full scale 1.0.
enum class SampleKind { int16, fullScaleDouble };

// Takes up to `count` interleaved frames; returns how many it took.
std::size_t pushFrames(BlockScheduler* s, const void* frames, SampleKind kind, std::size_t count);

// Ends the input (see nsq_finish).
void finishInput(BlockScheduler* s, bool pad);

// Copies ready codes (see nsq_receive).
std::size_t takeCodes(BlockScheduler* s, std::uint8_t* codes, std::size_t capacity, const char** report,
                      std::size_t* reportLength);

// Stops the threads and frees the memory.
void stopScheduler(BlockScheduler* s);
