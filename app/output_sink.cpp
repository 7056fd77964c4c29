#include "app/output_sink.h"

#include "app/exit_status.h"
#include "app/platform.h"
#include "app/wav_file.h"

namespace {

// A data chunk, its pad byte and the 36 bytes of header before it all fit a
// RIFF size field.
constexpr std::int64_t kMaxDataBytes = 0xFFFFFFFFll - 37;

int writeFailed(std::string* reason) {
    *reason = "writing the output failed";
    return kStatusWriteFailed;
}

int wavBegin(void* state, int sampleRate, int channels, std::int64_t frames, std::string* reason) {
    auto* w = static_cast<WavWriter*>(state);
    w->sampleRate = sampleRate;
    w->channels = channels;
    w->expected = frames;
    if (frames > kMaxDataBytes / channels) {
        *reason = "its output would be over 4 GiB, more than a WAV file holds";
        return kStatusLayout;
    }
    if (w->seekable) {
        static const unsigned char zeros[44] = {};
        std::fwrite(zeros, 1, sizeof zeros, w->file);
    } else {
        // A stream writer's size for a length not known in advance.
        const std::uint32_t size = frames >= 0 ? static_cast<std::uint32_t>(frames * channels) : 0xFFFFFFFFu;
        writeWavHeader8(w->file, sampleRate, channels, size);
    }
    return std::ferror(w->file) ? writeFailed(reason) : kStatusDone;
}

int wavWrite(void* state, const std::uint8_t* codes, std::size_t bytes, std::string* reason) {
    auto* w = static_cast<WavWriter*>(state);
    if (std::fwrite(codes, 1, bytes, w->file) != bytes) return writeFailed(reason);
    return kStatusDone;
}

int wavEnd(void* state, std::int64_t frames, std::string* reason) {
    auto* w = static_cast<WavWriter*>(state);
    const std::int64_t bytes = frames * w->channels;
    if (bytes > kMaxDataBytes) {
        *reason = "its output is over 4 GiB, more than a WAV file holds";
        return kStatusLayout;
    }
    if (bytes % 2 == 1 && std::fputc(0, w->file) == EOF) return writeFailed(reason);
    if (w->seekable) {
        // Going back flushes what is buffered, and that write can fail too.
        if (!seekToStart(w->file)) return writeFailed(reason);
        writeWavHeader8(w->file, w->sampleRate, w->channels, static_cast<std::uint32_t>(bytes));
    } else if (w->expected >= 0 && frames != w->expected) {
        *reason = "it held " + std::to_string(frames) + " frames where its header said " + std::to_string(w->expected) +
                  ", and the output's header, written first, says so too";
        return kStatusReadFailed;
    }
    return std::ferror(w->file) ? writeFailed(reason) : kStatusDone;
}

}  // namespace

CodeSink wavCodeSink(WavWriter* writer, std::FILE* file, bool seekable) {
    *writer = WavWriter{file, seekable, 0, 0, -1};
    return CodeSink{writer, wavBegin, wavWrite, wavEnd};
}
