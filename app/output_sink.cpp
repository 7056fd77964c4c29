#include "app/output_sink.h"

#include "app/exit_status.h"
#include "app/platform.h"
#include "app/wav_file.h"

namespace {

// A data chunk, its pad byte and the 36 bytes of header before it all fit a
// RIFF size field.
constexpr std::int64_t kMaxDataBytes = 0xFFFFFFFFll - 37;

int wavBegin(void* state, const OutputDescription& output, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    w->output = output;
    w->trailer = wavMarkerChunks(output.markers, output.sampleRate);
    const std::int64_t room = kMaxDataBytes - static_cast<std::int64_t>(w->trailer.size());
    if (output.frames > room / output.channels) {
        *reason = "its output would be over 4 GiB, more than a WAV file holds";
        return kStatusLayout;
    }
    if (w->seekable) {
        static const unsigned char zeros[44] = {};
        std::fwrite(zeros, 1, sizeof zeros, w->file);
    } else {
        // A stream writer's size for a length not known in advance.
        const std::uint32_t size =
            output.frames >= 0 ? static_cast<std::uint32_t>(output.frames * output.channels) : 0xFFFFFFFFu;
        writeWavHeader8(w->file, output.sampleRate, output.channels, size,
                        static_cast<std::uint32_t>(w->trailer.size()));
    }
    return std::ferror(w->file) ? writeFailed(reason) : kStatusDone;
}

int plainWrite(void* state, const std::uint8_t* codes, std::size_t bytes, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    if (std::fwrite(codes, 1, bytes, w->file) != bytes) return writeFailed(reason);
    return kStatusDone;
}

int wavEnd(void* state, std::int64_t frames, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    const std::int64_t bytes = frames * w->output.channels;
    if (bytes > kMaxDataBytes - static_cast<std::int64_t>(w->trailer.size())) {
        *reason = "its output is over 4 GiB, more than a WAV file holds";
        return kStatusLayout;
    }
    if (bytes % 2 == 1 && std::fputc(0, w->file) == EOF) return writeFailed(reason);
    if (!w->trailer.empty() && std::fwrite(w->trailer.data(), 1, w->trailer.size(), w->file) != w->trailer.size()) {
        return writeFailed(reason);
    }
    if (w->seekable) {
        // Going back flushes what is buffered, and that write can fail too.
        if (!seekToStart(w->file)) return writeFailed(reason);
        writeWavHeader8(w->file, w->output.sampleRate, w->output.channels, static_cast<std::uint32_t>(bytes),
                        static_cast<std::uint32_t>(w->trailer.size()));
    } else if (w->output.frames >= 0 && frames != w->output.frames) {
        *reason = "it held " + std::to_string(frames) + " frames where its header said " +
                  std::to_string(w->output.frames) + ", and the output's header, written first, says so too";
        return kStatusReadFailed;
    }
    return std::ferror(w->file) ? writeFailed(reason) : kStatusDone;
}

int rawBegin(void* state, const OutputDescription& output, std::string*) {
    static_cast<OutputWriter*>(state)->output = output;
    return kStatusDone;
}

int rawWrite(void* state, const std::uint8_t* codes, std::size_t bytes, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    if (!w->output.isSigned) return plainWrite(state, codes, bytes, reason);
    unsigned char values[4096];
    while (bytes > 0) {
        const std::size_t n = bytes < sizeof values ? bytes : sizeof values;
        signedCodes(codes, n, values);
        if (std::fwrite(values, 1, n, w->file) != n) return writeFailed(reason);
        codes += n;
        bytes -= n;
    }
    return kStatusDone;
}

int rawEnd(void* state, std::int64_t, std::string* reason) {
    return std::ferror(static_cast<OutputWriter*>(state)->file) ? writeFailed(reason) : kStatusDone;
}

}  // namespace

int writeFailed(std::string* reason) {
    *reason = "writing the output failed";
    return kStatusWriteFailed;
}

void signedCodes(const std::uint8_t* codes, std::size_t count, unsigned char* into) {
    // code - 128 in two's complement is the code with its top bit flipped.
    for (std::size_t i = 0; i < count; ++i) into[i] = static_cast<unsigned char>(codes[i] ^ 0x80u);
}

CodeSink codeSinkFor(OutputFormat format, OutputWriter* writer, std::FILE* file, bool seekable) {
    *writer = OutputWriter{};
    writer->file = file;
    writer->seekable = seekable;
    switch (format) {
        case OutputFormat::raw:
            return CodeSink{writer, rawBegin, rawWrite, rawEnd};
        case OutputFormat::c:
            return cHeaderSink(writer);
        case OutputFormat::svx:
            return svxSink(writer);
        case OutputFormat::aiff:
            return aiffSink(writer);
        case OutputFormat::wav:
        case OutputFormat::none:
            break;
    }
    return CodeSink{writer, wavBegin, plainWrite, wavEnd};
}

void closeWriter(OutputWriter* writer) {
    if (writer->spill != nullptr) std::fclose(writer->spill);
    writer->spill = nullptr;
}

const char* defaultExtension(OutputFormat format, bool isSigned) {
    switch (format) {
        case OutputFormat::aiff:
            return "aiff";
        case OutputFormat::svx:
            return "8svx";
        case OutputFormat::raw:
            return isSigned ? "s8" : "u8";
        case OutputFormat::c:
            return "h";
        case OutputFormat::wav:
        case OutputFormat::none:
            break;
    }
    return "wav";
}
