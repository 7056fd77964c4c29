#include "app/wav_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/exit_status.h"

namespace {

constexpr int kSearchBudget = 10;

// Above a few megahertz the threshold in quiet falls toward the smallest
// doubles and the band weights toward infinity; a field of 2^31 or more is a
// negative rate. Rate 0 is kept: the analysis handles it (every bin at 0 Hz).
constexpr std::int32_t kMaxSampleRate = 4000000;

// The converter reads three blocks ahead whatever the block count; past a
// data chunk shorter than that, the reads take what follows it.
constexpr std::uint64_t kLookaheadBlocks = 3;

// Header reads are not checked for end of file: a short read fills what it
// finds and leaves the rest of the field as it was, so the checks below see
// the previous contents. A read that fails is another matter: the caller
// stops at once (input->failed).
void readInto(InputStream* input, void* field, std::size_t size) {
    std::size_t got = readInput(input, field, size);
    (void)got;
}

std::int32_t littleEndian32(const unsigned char* b) {
    const std::uint32_t u = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                            static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    return static_cast<std::int32_t>(u);
}

std::uint32_t unsignedLittleEndian32(const unsigned char* b) {
    return static_cast<std::uint32_t>(littleEndian32(b));
}

std::uint16_t littleEndian16(const unsigned char* b) {
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

// The id buffer has eight bytes and only the first four are ever read into,
// so it is always a terminated string of at most four characters.
struct ChunkId {
    char text[8];
};

bool idIs(const ChunkId& id, const char* wanted) { return std::strcmp(id.text, wanted) == 0; }

__attribute__((format(printf, 2, 3))) void say(std::FILE* console, const char* format, ...) {
    if (console == nullptr) return;
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(console, format, arguments);
    va_end(arguments);
}

int readFailed(std::FILE* console) {
    say(console, "%s", kMessageReadFailed);
    return kStatusReadFailed;
}

// Walks the chunk list until `wanted` turns up or the shared budget runs out,
// printing each chunk passed over. The budget is spent across both searches.
void searchChunk(InputStream* input, ChunkId* id, unsigned char* sizeField, int* budget, const char* wanted,
                 const char* skipLine, std::FILE* console) {
    readInto(input, id->text, 4);
    while (!input->failed && !idIs(*id, wanted) && *budget != 0) {
        if (console != nullptr) std::fprintf(console, skipLine, id->text);
        readInto(input, sizeField, 4);
        // Sizes are unsigned; an odd-sized chunk is followed by a pad byte
        // (writers of LIST/INFO chunks with odd-length strings rely on it).
        const std::uint32_t size = unsignedLittleEndian32(sizeField);
        moveInput(input, static_cast<std::int64_t>(size) + (size & 1u));
        readInto(input, id->text, 4);
        *budget = *budget - 1;
    }
}

// A writer that streams its output cannot go back to patch the header
// (`mpg123 -w -`, a recorder stopped before it finished): it leaves the data
// size 0 and a RIFF size that ends at or before the data chunk's header
// (36 in a canonical header), or 0xFFFFFFFF. A finished file whose data
// chunk is really empty counts the chunks after it in its RIFF size.
bool headerUnfinished(std::uint32_t riffSize, std::uint32_t dataSize, std::uint64_t firstSampleByte) {
    return dataSize == 0 && (riffSize == 0xFFFFFFFFu || static_cast<std::uint64_t>(riffSize) + 8 <= firstSampleByte);
}

}  // namespace

int readWavHeader(InputStream* input, WavFormat* format, std::FILE* console) {
    ChunkId id;
    std::memset(id.text, 0, sizeof id.text);
    unsigned char riffSizeField[4] = {0, 0, 0, 0};
    unsigned char sizeField[4] = {0, 0, 0, 0};
    unsigned char tagField[2] = {0, 0};
    unsigned char channelField[2] = {0, 0};
    unsigned char rateField[4] = {0, 0, 0, 0};
    unsigned char byteRateField[4] = {0, 0, 0, 0};
    unsigned char dataSizeField[4] = {0, 0, 0, 0};

    readInto(input, id.text, 4);
    if (input->failed) return readFailed(console);
    if (!idIs(id, "RIFF")) return kStatusNotRiff;
    readInto(input, riffSizeField, 4);
    readInto(input, id.text, 4);
    if (input->failed) return readFailed(console);
    if (!idIs(id, "WAVE")) return kStatusNotWave;

    int budget = kSearchBudget;
    searchChunk(input, &id, sizeField, &budget, "fmt ", "fmt  != %s\r\n", console);
    if (input->failed) return readFailed(console);
    // With the budget spent the format chunk counts as missing, even when its
    // id was the last one read; the data search then fails at once.
    if (budget != 0) {
        readInto(input, sizeField, 4);
        readInto(input, tagField, 2);
        if (input->failed) return readFailed(console);
        const std::uint16_t tag = littleEndian16(tagField);
        if (tag != 1 && tag != 0xFFFE) {
            say(console, "%s", kMessageNotPcm);
            return kStatusNotPcm;
        }
        readInto(input, channelField, 2);
        if (input->failed) return readFailed(console);
        const std::uint16_t channels = littleEndian16(channelField);
        if (channels == 0 || channels >= 8) {
            say(console, "%s", kMessageBadChannels);
            return kStatusBadChannels;
        }
        readInto(input, rateField, 4);
        readInto(input, byteRateField, 4);
        if (input->failed) return readFailed(console);
        const std::uint32_t rate = unsignedLittleEndian32(rateField);
        const std::uint32_t byteRate = unsignedLittleEndian32(byteRateField);
        // 16-bit input is recognised by its byte rate alone.
        if (byteRate != rate * 2u * channels) {
            say(console, "%s", kMessageNot16Bit);
            return kStatusNot16Bit;
        }
        if (littleEndian32(rateField) < 0 || littleEndian32(rateField) > kMaxSampleRate) {
            say(console, "%s", kMessageBadRate);
            return kStatusBadRate;
        }
        // Unsigned like every chunk size; below 12 the fields just read ran
        // past the chunk, and the move goes back to its end.
        const std::uint32_t fmtSize = unsignedLittleEndian32(sizeField);
        moveInput(input, static_cast<std::int64_t>(fmtSize) - 12 + static_cast<std::int64_t>(fmtSize & 1u));
    }

    searchChunk(input, &id, sizeField, &budget, "data", "data!=%s\r\n", console);
    if (input->failed) return readFailed(console);
    if (budget == 0) {
        say(console, "%s", kMessageNoData);
        return kStatusNoData;
    }
    readInto(input, dataSizeField, 4);
    if (input->failed) return readFailed(console);

    const std::uint16_t channels = littleEndian16(channelField);
    const std::uint32_t dataSize = unsignedLittleEndian32(dataSizeField);
    // Up to 4 GiB - 1, what a data chunk can declare, when the header never
    // got its size.
    const bool unfinished = headerUnfinished(unsignedLittleEndian32(riffSizeField), dataSize, input->position);
    const std::uint64_t declared = unfinished ? 0xFFFFFFFFu : dataSize;
    // FFmpeg's placeholder or an unfinished header: the audio runs to the
    // end of the input, which may hold more than a data chunk can.
    const bool lengthUnknown = unfinished || dataSize == 0xFFFFFFFFu;
    // A truncated download, or a streaming writer's placeholder size
    // (0xFFFFFFFF from FFmpeg, 0x7FFFF000 from SoX), claims more than there
    // is: count only what is there, so the output carries the real audio and
    // no invented tail. A stream's audio is copied aside while it is counted.
    const std::uint64_t blockBytes = static_cast<std::uint64_t>(channels) * 128;
    std::uint64_t present = 0;
    bool more = false;
    if (!takeSampleData(input, std::max(declared, kLookaheadBlocks * blockBytes), &present,
                        lengthUnknown ? &more : nullptr)) {
        return readFailed(console);
    }

    format->sampleRate = littleEndian32(rateField);
    format->channels = channels;
    format->blockCount = static_cast<std::int32_t>(std::min(declared, present) / blockBytes);
    format->frameCount = static_cast<std::int64_t>(std::min(declared, present) / (2u * channels));
    format->inputLonger = more;
    say(console, "SAMPLE RATE: %d\r\n", format->sampleRate);
    say(console, " FRAMES NUM: %d\r\n", format->blockCount);
    say(console, "CHANNEL NUM: %d\r\n", format->channels);
    return kStatusDone;
}

void writeWavHeader(std::FILE* output, const WavFormat& format) {
    writeWavHeader8(output, format.sampleRate, format.channels,
                    static_cast<std::uint32_t>(format.blockCount) * 64u * format.channels);
}

void writeWavHeader8(std::FILE* output, std::int32_t sampleRate, int channelCount, std::uint32_t dataSize,
                     std::uint32_t trailingBytes) {
    const std::uint32_t channels = static_cast<std::uint32_t>(channelCount);
    const std::uint32_t rate = static_cast<std::uint32_t>(sampleRate);
    unsigned char header[44];
    auto put32 = [&header](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto put16 = [&header](int at, std::uint32_t v) {
        header[at] = static_cast<unsigned char>(v & 0xFF);
        header[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    };
    std::memcpy(header + 0, "RIFF", 4);
    // An odd-sized data chunk is followed by a pad byte, which RIFF counts.
    put32(4, dataSize + 36u + (dataSize & 1u) + trailingBytes);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put32(16, 16);
    put16(20, 1);
    put16(22, channels);
    put32(24, rate);
    put32(28, rate * channels);
    put16(32, channels);
    put16(34, 8);
    std::memcpy(header + 36, "data", 4);
    put32(40, dataSize);
    std::fwrite(header, 1, sizeof header, output);
}
