#include "app/option_mode.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/audio_source.h"
#include "app/converter.h"
#include "app/engine_settings.h"
#include "app/exit_status.h"
#include "app/frame_stage.h"
#include "app/levels.h"
#include "app/markers.h"
#include "app/options.h"
#include "app/output_sink.h"
#include "app/plain_rounding.h"
#include "app/platform.h"
#include "app/targets.h"
#include "engine/nsquant.h"

namespace {

// Frames read, mixed and resampled at a time.
constexpr std::size_t kChunkFrames = 4096;

// One input and what became of it. The counters are read by the thread that
// draws the progress line while a worker converts.
struct Job {
    std::string input;   // as given; "-" for standard input
    std::string output;  // "-" for standard output
    std::string cName;   // a C header's array
    int status = kStatusDone;
    std::string reason;  // why it failed
    std::atomic<std::int64_t> framesRead{0};
    std::atomic<std::int64_t> framesTotal{-1};  // -1 until known
    std::atomic<bool> finished{false};
};

struct Run {
    const Options* options;
    Job* jobs;
    std::size_t jobCount;
    nsq_settings settings;
    std::atomic<std::size_t> next{0};

    std::mutex consoleLock;  // standard error and the report file
    bool drawsProgress = false;
    bool progressShown = false;
    OutputFile report{};
    bool reporting = false;

    std::mutex doneLock;
    std::condition_variable changed;
    std::size_t finishedCount = 0;
};

std::string baseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
#ifdef _WIN32
    const std::size_t backslash = path.find_last_of('\\');
    if (backslash != std::string::npos && (slash == std::string::npos || backslash > slash)) slash = backslash;
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// NAME for NAME.EXT.
std::string withoutExtension(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

// DIR/NAME.wav (or the format's extension) for DIR and the input's NAME.EXT.
std::string outputInFolder(const std::string& folder, const std::string& input, const std::string& extension) {
    bool separated = folder.back() == '/';
#ifdef _WIN32
    separated = separated || folder.back() == '\\';
#endif
    return folder + (separated ? "" : "/") + withoutExtension(baseName(input)) + "." + extension;
}

// Beside the input: NAME.8b.wav as the two-argument form names it, or for
// the other formats NAME and the format's extension (NAME.8b and the
// extension where that would be the input's own name).
std::string outputBeside(const std::string& input, OutputFormat format, const std::string& extension) {
    if (format == OutputFormat::wav) return defaultOutputPath(input);
    const std::string base = baseName(input);
    const std::string folder = input.substr(0, input.size() - base.size());
    const std::string path = folder + withoutExtension(base) + "." + extension;
    return path == input ? folder + withoutExtension(base) + ".8b." + extension : path;
}

void clearProgress(Run* run) {
    if (!run->progressShown) return;
    std::fprintf(stderr, "\r%72s\r", "");
    run->progressShown = false;
}

// "nsquant: PATH: reason", the progress line moved out of its way.
void reportFailure(Run* run, const Job& job) {
    std::lock_guard<std::mutex> hold(run->consoleLock);
    clearProgress(run);
    std::fprintf(stderr, "nsquant: %s: %s\n", job.input == "-" ? "standard input" : job.input.c_str(),
                 job.reason.c_str());
    std::fflush(stderr);
}

std::string clockTime(double seconds) {
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

// " 42.0%  0:12 elapsed  0:17 left  3 of 30 files", each file counting as
// an equal share.
void drawProgress(Run* run, double elapsed) {
    double share = 0;
    std::size_t done = 0;
    for (std::size_t i = 0; i < run->jobCount; ++i) {
        const Job& job = run->jobs[i];
        if (job.finished) {
            share += 1;
            ++done;
            continue;
        }
        const std::int64_t total = job.framesTotal;
        if (total > 0) share += static_cast<double>(job.framesRead) / static_cast<double>(total);
    }
    const double fraction = share / static_cast<double>(run->jobCount);
    const std::string left = fraction > 0.005 ? clockTime(elapsed * (1 - fraction) / fraction) + " left" : "";
    std::string files;
    if (run->jobCount > 1) files = "  " + std::to_string(done) + " of " + std::to_string(run->jobCount) + " files";
    std::lock_guard<std::mutex> hold(run->consoleLock);
    std::fprintf(stderr, "\r%5.1f%%  %s elapsed  %-12s%s   ", 100 * (fraction < 1 ? fraction : 1),
                 clockTime(elapsed).c_str(), left.c_str(), files.c_str());
    std::fflush(stderr);
    run->progressShown = true;
}

// Where each pass of the conversion sends its frames: the meter of a
// measuring pass.
bool meterFrames(void* context, const double* frames, std::size_t count) {
    measure(static_cast<LevelMeter*>(context), frames, count);
    return true;
}

std::string withCommas(std::int64_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string seconds(std::int64_t frames, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", rate > 0 ? static_cast<double>(frames) / rate : 0.0);
    return text;
}

// The conversion of one input, from opening it to renaming its output into
// place. Everything it makes is let go however it ends.
//
// Before the conversion, passes over the audio measure what the options
// need, each from the first frame: the channels' means and the peak
// (--dc, --trim), the frames above the trim's threshold after the filters
// (--trim, or a length the input does not tell), and the peak at the
// output's rate (--normalize). Every pass decodes and processes the same
// samples the same way, so what it measures is what the conversion meets.
class Conversion {
public:
    Conversion(Run* run, Job* job) : run_(run), job_(job), options_(*run->options) {}

    ~Conversion() {
        if (outputOpen_) abandonOutput(&output_);
        closeWriter(&writer_);
        nsq_delete(converter_);
        closeStage(&stage_);
        if (sourceOpen_) closeSource(&source_);
        if (input_ != nullptr) std::fclose(input_);
    }

    void run() {
        if (!openInput() || !openAudio() || !prepare() || !openOutputFile()) return;
        if (!convert()) return;
        outputOpen_ = false;
        if (!finishOutput(&output_)) {
            fail(kStatusWriteFailed, "writing the output failed");
        } else if (source_.longer) {
            // The output is complete for what it could hold; the run says
            // that the input held more, as the two-argument form does.
            fail(kStatusInputTooLong, "its header leaves its length open and it holds more than a data chunk can: "
                                      "only its first 4 GiB were converted");
        }
    }

private:
    bool fail(int status, const std::string& reason) {
        if (job_->status == kStatusDone) {
            job_->status = status;
            job_->reason = reason;
        }
        return false;
    }

    bool openInput() {
        const std::string& path = job_->input;
        if (path == "-") {
            if (isTerminal(stdin)) return fail(kStatusNoInput, "standard input is a terminal, not audio");
            input_ = stdin;
        } else {
            errno = 0;
            input_ = openInputFile(path.c_str());
            if (input_ == nullptr) {
                return fail(kStatusNoInput, std::string("cannot be opened") +
                                                (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : ""));
            }
            if (isDirectory(input_)) return fail(kStatusNoInput, "is a folder");
        }
        if (isRegularFile(input_)) return true;
        // A pipe is read to its end into a scratch file first: the readers
        // look at the header more than once, and the length is then known.
        std::FILE* scratch = openScratchFile();
        if (scratch == nullptr) return fail(kStatusReadFailed, "no temporary file to hold it (see TMPDIR)");
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[1 << 16]);
        bool ok = true;
        for (;;) {
            const std::size_t got = std::fread(buffer.get(), 1, 1 << 16, input_);
            if (got > 0 && std::fwrite(buffer.get(), 1, got, scratch) != got) ok = false;
            if (got < (1 << 16) || !ok) break;
        }
        const bool readFailed = std::ferror(input_) != 0;
        std::fclose(input_);
        input_ = scratch;
        if (readFailed) return fail(kStatusReadFailed, "reading it failed");
        if (!ok || std::fflush(scratch) != 0 || !seekToStart(scratch)) {
            return fail(kStatusReadFailed, "no room to hold it in a temporary file (see TMPDIR)");
        }
        return true;
    }

    bool openAudio() {
        if (!options_.noMarkers && !readWavMarkers(input_, &markers_)) {
            return fail(kStatusReadFailed, "reading it failed");
        }
        SourceError error{};
        sourceOpen_ = true;
        std::FILE* file = input_;
        input_ = nullptr;  // the source has it now
        if (!openSource(file, &source_, &error)) return fail(error.status, error.reason);
        job_->framesTotal = source_.frames;
        return true;
    }

    // What a stage reads of the options (the channels, --mix), with `rate`:
    // a copy without the list of inputs, which may be long.
    Options stageOptions(int rate) const {
        Options options;
        options.channels = options_.channels;
        options.mix = options_.mix;
        options.rate = rate;
        return options;
    }

    // One measuring pass over the whole input, through a stage set up with
    // `rate` (0: the input's) and `levels`.
    bool measurePass(int rate, const StageLevels& levels, LevelMeter* meter) {
        if (passes_++ > 0) {
            SourceError error{};
            if (!rewindSource(&source_, &error)) return fail(error.status, error.reason);
        }
        const Options options = stageOptions(rate);
        FrameStage stage{};
        std::string reason;
        const int status = setupStage(&stage, source_.channels, source_.sampleRate, options, kChunkFrames, &reason,
                                      &levels);
        if (status != kStatusDone) {
            closeStage(&stage);
            return fail(status, reason);
        }
        const FrameSink toMeter{meterFrames, meter};
        bool ok = true;
        for (;;) {
            SourceError error{};
            const std::size_t got = readSource(&source_, samples_.get(), kChunkFrames, &error);
            if (got == 0) {
                if (error.status != kStatusDone) ok = fail(error.status, error.reason);
                break;
            }
            job_->framesRead += static_cast<std::int64_t>(got);
            if (!runStage(&stage, samples_.get(), got, toMeter)) {
                ok = fail(kStatusWriteFailed, "resampling failed");
                break;
            }
        }
        if (ok && !finishStage(&stage, toMeter)) ok = fail(kStatusWriteFailed, "resampling failed");
        closeStage(&stage);
        return ok;
    }

    // "18157 Hz", or for ProTracker "note A-3 (27928 Hz, PAL)".
    std::string rateText(int rate) const {
        const Target* target = options_.target;
        if (target != nullptr && target->ladder == RateLadder::protracker) {
            for (int note = 0; note < kNoteCount; ++note) {
                if (noteRate(note, options_.ntsc) == rate) {
                    return "note " + noteName(note) + " (" + std::to_string(rate) + " Hz, " +
                           (options_.ntsc ? "NTSC" : "PAL") + ")";
                }
            }
        }
        return std::to_string(rate) + " Hz";
    }

    // The rate --max-bytes allows: the wanted one when its output fits,
    // else the highest of the rates below it that the target's player
    // plays (any whole rate down to kLowestRate without a target, or with
    // --rate given over a target of one fixed rate).
    bool chooseRate(std::int64_t kept, int outChannels, int* rate) {
        const int inRate = source_.sampleRate;
        const std::int64_t most = options_.maxBytes;
        auto bytesAt = [&](int r) { return sampleBytes(stageFrames(kept, inRate, r), outChannels); };
        const int wanted = *rate;
        int chosen = 0;
        int lowest = wanted;
        if (bytesAt(wanted) <= most) {
            chosen = wanted;
        } else if (options_.target != nullptr && options_.target->ladder != RateLadder::fixed) {
            for (int r : lowerRates(options_.target->ladder, wanted, options_.ntsc)) {
                lowest = r;
                if (bytesAt(r) <= most) {
                    chosen = r;
                    break;
                }
            }
        } else if ((options_.target == nullptr || options_.rateGiven) && wanted > kLowestRate && canResample()) {
            // The bytes grow with the rate: the highest rate that fits, by
            // bisection.
            lowest = kLowestRate;
            int low = kLowestRate;
            int high = wanted;
            if (bytesAt(low) <= most) {
                while (high - low > 1) {
                    const int mid = low + (high - low) / 2;
                    (bytesAt(mid) <= most ? low : high) = mid;
                }
                chosen = low;
            }
        }
        if (chosen == 0) {
            std::string reason = "its " + seconds(stageFrames(kept, inRate, wanted), wanted) + " need " +
                                 withCommas(bytesAt(wanted)) + " bytes at " + rateText(wanted);
            if (lowest != wanted) {
                reason += " and " + withCommas(bytesAt(lowest)) + " at " + rateText(lowest) + ", the lowest tried";
            }
            return fail(kStatusLayout, reason + ": more than --max-bytes " + withCommas(most));
        }
        std::string text = rateText(chosen) + ", " + withCommas(bytesAt(chosen)) + " bytes";
        if (chosen != wanted) {
            text += " (" + rateText(wanted) + " would need " + withCommas(bytesAt(wanted)) + ")";
        }
        note(text + ": within --max-bytes " + withCommas(most));
        *rate = chosen;
        return true;
    }

    // A line about this input on standard error that is no failure.
    void note(const std::string& text) {
        std::lock_guard<std::mutex> hold(run_->consoleLock);
        clearProgress(run_);
        std::fprintf(stderr, "nsquant: %s: %s\n", job_->input == "-" ? "standard input" : job_->input.c_str(),
                     text.c_str());
        std::fflush(stderr);
    }

    bool prepare() {
        const Levels& levels = options_.levels;
        const OutputFormat format = options_.format;
        samples_.reset(new double[kChunkFrames * static_cast<std::size_t>(source_.channels)]);
        codes_.reset(new std::uint8_t[kCodeBytes]);

        // The channels asked for, checked before any pass.
        std::string reason;
        const Options asked = stageOptions(0);
        int status = setupStage(&stage_, source_.channels, source_.sampleRate, asked, kChunkFrames, &reason);
        const int outChannels = stage_.outChannels;
        closeStage(&stage_);
        if (status != kStatusDone) return fail(status, reason);

        // An MP3's length is libmpg123's estimate, not a count: measured
        // where it matters, as for an input that does not tell.
        std::int64_t frames = source_.framesSlack == 0 ? source_.frames : -1;
        const bool lengthNeeded = format == OutputFormat::c || format == OutputFormat::svx ||
                                  format == OutputFormat::aiff || levels.fadeMs > 0 || options_.maxBytes > 0 ||
                                  !markers_.loops.empty() || !markers_.cues.empty();
        const bool meanPass = levels.dc || levels.trim;
        const bool boundsPass = levels.trim || (frames < 0 && lengthNeeded);
        const int passes = (meanPass ? 1 : 0) + (boundsPass ? 1 : 0) + (levels.normalize ? 1 : 0) + 1;
        if (source_.frames >= 0) job_->framesTotal = source_.frames * passes;

        StageLevels plan = noLevels();
        double peak = 0;
        if (meanPass) {
            LevelMeter meter{};
            startMeter(&meter, outChannels, -1);
            if (!measurePass(0, noLevels(), &meter)) return false;
            for (int c = 0; c < outChannels && levels.dc; ++c) plan.offset[c] = meterMean(meter, c);
            plan.removesDc = levels.dc;
            peak = meter.peak;
            frames = meter.frames;
        }
        plan.highpassHz = levels.highpassHz;
        plan.lowpassHz = levels.lowpassHz;
        if (boundsPass) {
            LevelMeter meter{};
            startMeter(&meter, outChannels, levels.trim ? peak * decibelsToGain(levels.trimDb) : -1);
            if (!measurePass(0, plan, &meter)) return false;
            frames = meter.frames;
            if (levels.trim) {
                if (meter.first < 0) return fail(kStatusLayout, "it is silent: --trim would leave nothing (--no-trim keeps it)");
                plan.keepFrom = meter.first;
                plan.keepTo = meter.last + 1;
            }
        }
        if (frames >= 0) job_->framesTotal = frames * passes;

        // Loops and cues must lie in the audio, and in what the trim keeps.
        const std::int64_t keepFrom = plan.keepFrom;
        const std::int64_t keepTo = plan.keepTo >= 0 ? plan.keepTo : frames;
        if (frames >= 0) {
            reason = checkMarkers(&markers_, frames);
            if (!reason.empty()) return fail(kStatusLayout, reason);
        }

        int rate = options_.rate > 0 ? options_.rate : source_.sampleRate;
        const std::int64_t kept = frames >= 0 ? keepTo - keepFrom : -1;
        if (options_.maxBytes > 0 && !chooseRate(kept, outChannels, &rate)) return false;
        if (frames >= 0) {
            reason = moveMarkers(&markers_, keepFrom, keepTo, source_.sampleRate, rate);
            if (!reason.empty()) return fail(kStatusLayout, reason);
        }
        if (format == OutputFormat::svx && (outChannels > 2 || rate > 65535)) {
            return fail(kStatusLayout, outChannels > 2 ? "8SVX holds mono or stereo, not " +
                                                             std::to_string(outChannels) +
                                                             " channels (--channels 1 mixes them down)"
                                                       : "8SVX holds rates up to 65535 Hz, not " +
                                                             std::to_string(rate) + " (--rate changes it)");
        }
        expected_ = kept >= 0 ? stageFrames(kept, source_.sampleRate, rate) : -1;

        if (levels.normalize) {
            LevelMeter meter{};
            startMeter(&meter, outChannels, -1);
            if (!measurePass(rate == source_.sampleRate ? 0 : rate, plan, &meter)) return false;
            const double ceiling = options_.noShaping ? kPlainCeiling : decibelsToGain(kShapedCeilingDb);
            if (meter.peak > 0) {
                plan.scales = true;
                plan.gain = ceiling * decibelsToGain(levels.normalizeDb) / meter.peak;
            }
        }
        if (levels.fadeMs > 0) {
            // Whole frames, at least one: the first and the last frame are
            // silent whatever the length. A looped sample keeps its end: a
            // fade there would fade every pass of a loop that reaches it.
            const double frames = levels.fadeMs * rate / 1000;
            plan.fadeFrames = frames < 1 ? 1 : static_cast<std::int64_t>(frames + 0.5);
            plan.fadesOut = markers_.loops.empty();
            plan.totalFrames = expected_;
        }

        // The conversion's own pass.
        if (passes_++ > 0) {
            SourceError error{};
            if (!rewindSource(&source_, &error)) return fail(error.status, error.reason);
        }
        const Options final = stageOptions(rate == source_.sampleRate ? 0 : rate);
        status = setupStage(&stage_, source_.channels, source_.sampleRate, final, kChunkFrames, &reason, &plan);
        if (status != kStatusDone) return fail(status, reason);
        fadesIn_ = plan.fadeFrames > 0;
        fadesOut_ = fadesIn_ && plan.fadesOut;
        if (!options_.noShaping) {
            int error = NSQ_OK;
            converter_ = startConverter(stage_.outRate, stage_.outChannels, run_->settings, &error);
            if (converter_ == nullptr) return fail(kStatusLayout, nsq_strerror(error));
        }
        return true;
    }

    // Opened only now, so a refused input never creates or truncates it.
    bool openOutputFile() {
        const std::string& path = job_->output;
        if (path == "-") {
            // Audio, not console lines: filled buffers rather than lines.
            std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
            output_ = OutputFile{};
            output_.file = stdout;
        } else if (!openOutput(path.c_str(), &output_)) {
            return fail(kStatusNoOutput, "cannot write " + path);
        }
        outputOpen_ = true;
        sink_ = codeSinkFor(options_.format, &writer_, output_.file, output_.seekable);
        OutputDescription description{};
        description.format = options_.format;
        description.sampleRate = stage_.outRate;
        description.channels = stage_.outChannels;
        description.frames = expected_;
        description.isSigned = options_.sign == Signedness::isSigned;
        description.progmem = options_.progmem;
        description.name = job_->cName;
        description.source = job_->input == "-" ? "standard input" : baseName(job_->input);
        description.markers = markers_;
        std::string reason;
        const int status = sink_.begin(sink_.state, description, &reason);
        return status == kStatusDone || fail(status, reason);
    }

    bool convert() {
        const FrameSink onward{pushFrames, this};
        for (;;) {
            SourceError error{};
            const std::size_t got = readSource(&source_, samples_.get(), kChunkFrames, &error);
            if (got == 0) {
                if (error.status != kStatusDone) return fail(error.status, error.reason);
                break;
            }
            job_->framesRead += static_cast<std::int64_t>(got);
            if (!runStage(&stage_, samples_.get(), got, onward)) return fail(kStatusWriteFailed, writeReason());
        }
        if (!finishStage(&stage_, onward)) return fail(kStatusWriteFailed, writeReason());
        if (converter_ != nullptr) {
            nsq_finish(converter_, 0);
            if (!takeCodes()) return fail(kStatusWriteFailed, writeReason());
        }
        std::string reason;
        const int status = sink_.end(sink_.state, framesOut_, &reason);
        return status == kStatusDone || fail(status, reason);
    }

    std::string writeReason() const { return sinkReason_.empty() ? "resampling failed" : sinkReason_; }

    static bool pushFrames(void* context, const double* frames, std::size_t count) {
        auto* self = static_cast<Conversion*>(context);
        const std::size_t channels = static_cast<std::size_t>(self->stage_.outChannels);
        if (self->converter_ == nullptr) {
            // Plain rounding: the codes at once, a piece at a time.
            const std::size_t most = kCodeBytes / channels;
            while (count > 0) {
                const std::size_t n = count < most ? count : most;
                roundToCodes(frames, n * channels, self->codes_.get());
                if (!self->writeCodes(n * channels)) return false;
                frames += n * channels;
                count -= n;
            }
            return true;
        }
        while (count > 0) {
            const std::size_t taken = nsq_push_double(self->converter_, frames, count);
            frames += taken * channels;
            count -= taken;
            if (!self->takeCodes()) return false;
        }
        return true;
    }

    // The codes ready (all that are left once the converter is finished),
    // into the output, and their reports into the report file.
    bool takeCodes() {
        for (;;) {
            const char* report = nullptr;
            std::size_t reportLength = 0;
            const std::size_t n = nsq_receive(converter_, codes_.get(), kCodeBytes, &report, &reportLength);
            if (n == 0) return true;
            if (report != nullptr && run_->reporting) writeReport(report, reportLength);
            if (!writeCodes(n)) return false;
        }
    }

    // codes_[0 .. n), whole frames, into the output.
    bool writeCodes(std::size_t n) {
        const std::int64_t channels = stage_.outChannels;
        const std::int64_t frames = static_cast<std::int64_t>(n) / channels;
        if (fadesIn_) {
            // The fades bring the signal to zero at the first and the last
            // frame; the shaped noise can still move those codes a level or
            // two off the centre, and the file is to start and end on it.
            for (const std::int64_t edge : {std::int64_t{0}, fadesOut_ ? expected_ - 1 : std::int64_t{-1}}) {
                if (edge >= framesOut_ && edge < framesOut_ + frames) {
                    for (std::int64_t c = 0; c < channels; ++c) codes_[(edge - framesOut_) * channels + c] = 128;
                }
            }
        }
        const int status = sink_.write(sink_.state, codes_.get(), n, &sinkReason_);
        if (status != kStatusDone) {
            if (sinkReason_.empty()) sinkReason_ = "writing the output failed";
            return false;
        }
        framesOut_ += frames;
        return true;
    }

    void writeReport(const char* report, std::size_t length) {
        const std::int64_t block = framesOut_ / NSQ_BLOCK_FRAMES;
        std::lock_guard<std::mutex> hold(run_->consoleLock);
        std::FILE* file = run_->report.file;
        std::fprintf(file, "%s, block %lld at %.3f s:\r\n", job_->input.c_str(), static_cast<long long>(block),
                     stage_.outRate > 0 ? static_cast<double>(framesOut_) / stage_.outRate : 0.0);
        std::fwrite(report, 1, length, file);
        std::fprintf(file, "\r\n");
    }

    static constexpr std::size_t kCodeBytes = 1 << 16;

    Run* run_;
    Job* job_;
    const Options& options_;
    std::FILE* input_ = nullptr;
    AudioSource source_{};
    bool sourceOpen_ = false;
    int passes_ = 0;  // passes begun over the source
    Markers markers_;
    FrameStage stage_{};
    bool fadesIn_ = false;
    bool fadesOut_ = false;
    nsq_converter* converter_ = nullptr;
    std::int64_t expected_ = -1;
    OutputFile output_{};
    bool outputOpen_ = false;
    OutputWriter writer_{};
    CodeSink sink_{};
    std::string sinkReason_;
    std::int64_t framesOut_ = 0;
    std::unique_ptr<double[]> samples_;
    std::unique_ptr<std::uint8_t[]> codes_;
};

void convertJob(Run* run, Job* job) {
    if (job->status == kStatusDone) {
        Conversion conversion(run, job);
        conversion.run();
    }
    if (job->status != kStatusDone) reportFailure(run, *job);
    job->finished = true;
    {
        std::lock_guard<std::mutex> hold(run->doneLock);
        ++run->finishedCount;
    }
    run->changed.notify_all();
}

void work(void* argument) {
    Run* run = static_cast<Run*>(argument);
    for (;;) {
        const std::size_t i = run->next++;
        if (i >= run->jobCount) return;
        convertJob(run, &run->jobs[i]);
    }
}

int usage(const std::string& reason) {
    std::fprintf(stderr, "nsquant: %s\nTry 'nsquant --help' for more information.\n", reason.c_str());
    return kStatusUsage;
}

// Each input's output path; a path that an earlier input already writes,
// or the input itself, fails that input before anything is opened.
void planOutputs(const Options& options, Job* jobs, std::size_t count) {
    const std::string extension = defaultExtension(options.format, options.sign == Signedness::isSigned);
    for (std::size_t i = 0; i < count; ++i) {
        Job& job = jobs[i];
        if (!options.outputFolder.empty()) {
            job.output = outputInFolder(options.outputFolder, job.input, extension);
        } else if (!options.output.empty()) {
            job.output = options.output;
        } else {
            job.output = job.input == "-" ? "-" : outputBeside(job.input, options.format, extension);
        }
        if (options.format == OutputFormat::c) {
            // Named by --name, else after the header's file, else after the
            // input; "sound" for standard input to standard output.
            const std::string& named = job.output != "-" ? job.output : job.input;
            job.cName = !options.name.empty() ? options.name : named == "-" ? "sound" : cNameFromPath(named);
            if (job.cName.empty()) {
                job.status = kStatusUsage;
                job.reason = "no C name can be made of '" + baseName(named) + "': give one with --name";
                continue;
            }
        }
        if (job.output == "-") {
            if (isTerminal(stdout)) {
                job.status = kStatusNoOutput;
                job.reason = "standard output is a terminal: name an output file, or redirect it";
            }
            continue;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (jobs[j].output == job.output) {
                job.status = kStatusSamePath;
                job.reason = "its output " + job.output + " is also that of " + jobs[j].input;
                break;
            }
        }
        if (job.input != "-" && (job.input == job.output || namesSameFile(job.input.c_str(), job.output.c_str()))) {
            job.status = kStatusSamePath;
            job.reason = "its output " + job.output + " is the input itself";
        }
    }
}

}  // namespace

int runOptionMode(int argc, char** argv) {
    Options options;
    std::string problem;
    if (parseOptions(argc, argv, &options, &problem) != kStatusDone) return usage(problem);
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return kStatusDone;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return kStatusDone;
    }
    if (options.listTargets) {
        std::fputs(targetList().c_str(), stdout);
        return kStatusDone;
    }
    if (!options.outputFolder.empty() && !makeFolders(options.outputFolder.c_str())) {
        return usage("--output " + options.outputFolder + ": cannot make this folder");
    }

    const std::size_t count = options.inputs.size();
    std::unique_ptr<Job[]> jobs(new Job[count]);
    for (std::size_t i = 0; i < count; ++i) jobs[i].input = options.inputs[i];
    planOutputs(options, jobs.get(), count);

    Run run;
    run.options = &options;
    run.jobs = jobs.get();
    run.jobCount = count;
    const int running = options.jobs < static_cast<int>(count) ? options.jobs : static_cast<int>(count);
    run.settings = settingsFromEnvironment(!options.reportPath.empty(), running);
    run.drawsProgress = isTerminal(stderr);
    if (!options.reportPath.empty()) {
        if (!openOutput(options.reportPath.c_str(), &run.report)) {
            std::fprintf(stderr, "nsquant: --report %s: cannot be written\n", options.reportPath.c_str());
            return kStatusNoOutput;
        }
        run.reporting = true;
    }

    // The conversions run on threads of their own, with the terminating
    // signals blocked there; this thread takes the signals and draws the
    // progress line. Where no thread starts, it converts itself.
    std::vector<WorkerThread> workers(static_cast<std::size_t>(running));
    int started = 0;
    for (WorkerThread& worker : workers) {
        if (!startWorkerThread(&worker, work, &run)) break;
        ++started;
    }
    if (started == 0) work(&run);
    const auto start = std::chrono::steady_clock::now();
    if (run.drawsProgress) drawProgress(&run, 0);
    {
        std::unique_lock<std::mutex> hold(run.doneLock);
        while (run.finishedCount < count) {
            run.changed.wait_for(hold, std::chrono::milliseconds(250));
            if (!run.drawsProgress || run.finishedCount == count) continue;
            hold.unlock();
            drawProgress(&run, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            hold.lock();
        }
    }
    for (int i = 0; i < started; ++i) joinWorkerThread(&workers[static_cast<std::size_t>(i)]);
    clearProgress(&run);

    int status = kStatusDone;
    for (std::size_t i = 0; i < count && status == kStatusDone; ++i) status = jobs[i].status;
    if (run.reporting && !finishOutput(&run.report)) {
        std::fprintf(stderr, "nsquant: --report %s: writing it failed\n", options.reportPath.c_str());
        if (status == kStatusDone) status = kStatusWriteFailed;
    }
    return status;
}
