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
#include "app/options.h"
#include "app/output_sink.h"
#include "app/platform.h"
#include "engine/nsquant.h"

namespace {

// Frames read, mixed and resampled at a time.
constexpr std::size_t kChunkFrames = 4096;

// One input and what became of it. The counters are read by the thread that
// draws the progress line while a worker converts.
struct Job {
    std::string input;   // as given; "-" for standard input
    std::string output;  // "-" for standard output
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

// DIR/NAME.wav for DIR and the input's NAME.EXT.
std::string outputInFolder(const std::string& folder, const std::string& input) {
    std::string name = baseName(input);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    bool separated = folder.back() == '/';
#ifdef _WIN32
    separated = separated || folder.back() == '\\';
#endif
    return folder + (separated ? "" : "/") + name + ".wav";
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

// The conversion of one input, from opening it to renaming its output into
// place. Everything it makes is let go however it ends.
class Conversion {
public:
    Conversion(Run* run, Job* job) : run_(run), job_(job) {}

    ~Conversion() {
        if (outputOpen_) abandonOutput(&output_);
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
        SourceError error{};
        sourceOpen_ = true;
        std::FILE* file = input_;
        input_ = nullptr;  // the source has it now
        if (!openSource(file, &source_, &error)) return fail(error.status, error.reason);
        job_->framesTotal = source_.frames;
        return true;
    }

    bool prepare() {
        std::string reason;
        const int status =
            setupStage(&stage_, source_.channels, source_.sampleRate, *run_->options, kChunkFrames, &reason);
        if (status != kStatusDone) return fail(status, reason);
        expected_ = source_.frames >= 0 && source_.framesSlack == 0 ? stageFrames(source_.frames, stage_.inRate, stage_.outRate) : -1;
        int error = NSQ_OK;
        converter_ = startConverter(stage_.outRate, stage_.outChannels, run_->settings, &error);
        if (converter_ == nullptr) return fail(kStatusLayout, nsq_strerror(error));
        samples_.reset(new double[kChunkFrames * static_cast<std::size_t>(source_.channels)]);
        codes_.reset(new std::uint8_t[kCodeBytes]);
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
        sink_ = wavCodeSink(&writer_, output_.file, output_.seekable);
        std::string reason;
        const int status = sink_.begin(sink_.state, stage_.outRate, stage_.outChannels, expected_, &reason);
        return status == kStatusDone || fail(status, reason);
    }

    bool convert() {
        const FrameSink toConverter{pushFrames, this};
        for (;;) {
            SourceError error{};
            const std::size_t got = readSource(&source_, samples_.get(), kChunkFrames, &error);
            if (got == 0) {
                if (error.status != kStatusDone) return fail(error.status, error.reason);
                break;
            }
            job_->framesRead += static_cast<std::int64_t>(got);
            if (!runStage(&stage_, samples_.get(), got, toConverter)) return fail(kStatusWriteFailed, writeReason());
        }
        if (!finishStage(&stage_, toConverter)) return fail(kStatusWriteFailed, writeReason());
        nsq_finish(converter_, 0);
        if (!takeCodes()) return fail(kStatusWriteFailed, writeReason());
        std::string reason;
        const int status = sink_.end(sink_.state, framesOut_, &reason);
        return status == kStatusDone || fail(status, reason);
    }

    std::string writeReason() const { return sinkReason_.empty() ? "resampling failed" : sinkReason_; }

    static bool pushFrames(void* context, const double* frames, std::size_t count) {
        auto* self = static_cast<Conversion*>(context);
        const std::size_t channels = static_cast<std::size_t>(self->stage_.outChannels);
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
            const int status = sink_.write(sink_.state, codes_.get(), n, &sinkReason_);
            if (status != kStatusDone) {
                if (sinkReason_.empty()) sinkReason_ = "writing the output failed";
                return false;
            }
            framesOut_ += static_cast<std::int64_t>(n) / stage_.outChannels;
        }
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
    std::FILE* input_ = nullptr;
    AudioSource source_{};
    bool sourceOpen_ = false;
    FrameStage stage_{};
    nsq_converter* converter_ = nullptr;
    std::int64_t expected_ = -1;
    OutputFile output_{};
    bool outputOpen_ = false;
    WavWriter writer_{};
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
    for (std::size_t i = 0; i < count; ++i) {
        Job& job = jobs[i];
        if (!options.outputFolder.empty()) {
            job.output = outputInFolder(options.outputFolder, job.input);
        } else if (!options.output.empty()) {
            job.output = options.output;
        } else {
            job.output = job.input == "-" ? "-" : defaultOutputPath(job.input);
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
