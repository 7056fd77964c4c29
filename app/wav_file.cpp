#include "app/wav_file.h"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "app/exit_status.h"

namespace {

constexpr int kSearchBudget = 10;

// A chunk size reaches 2^32 - 1 and its pad byte one more; the relative
// seeks below pass such offsets to fseek as a long.
static_assert(sizeof(long) >= 8, "fseek offsets must hold any chunk size");

// Above a few megahertz the threshold in quiet falls toward the smallest
// doubles and the band weights toward infinity; a field of 2^31 or more is a
// negative rate. Rate 0 is kept: the analysis handles it (every bin at 0 Hz).
constexpr std::int32_t kMaxSampleRate = 4000000;

// Header reads are not checked for end of file: a short read fills what it
// finds and leaves the rest of the field as it was, so the checks below see
// the previous contents.
void readInto(std::FILE* input, void* field, std::size_t size) {
    std::size_t got = std::fread(field, 1, size, input);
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

// Walks the chunk list until `wanted` turns up or the shared budget runs out,
// printing each chunk passed over. The budget is spent across both searches.
void searchChunk(std::FILE* input, ChunkId* id, unsigned char* sizeField, int* budget, const char* wanted,
                 const char* skipLine) {
    readInto(input, id->text, 4);
    while (!idIs(*id, wanted) && *budget != 0) {
        std::printf(skipLine, id->text);
        readInto(input, sizeField, 4);
        // Sizes are unsigned; an odd-sized chunk is followed by a pad byte
        // (writers of LIST/INFO chunks with odd-length strings rely on it).
        const std::uint32_t size = unsignedLittleEndian32(sizeField);
        std::fseek(input, static_cast<long>(size) + (size & 1u), SEEK_CUR);
        readInto(input, id->text, 4);
        *budget = *budget - 1;
    }
}

// A truncated download, or a streaming writer that left its placeholder size
// (0xFFFFFFFF), claims more data than the file holds: count only what is
// there, so the output carries the real audio and no invented tail.
std::uint32_t dataBytesPresent(std::FILE* input, std::uint32_t declared) {
    struct stat info;
    if (fstat(fileno(input), &info) != 0 || !S_ISREG(info.st_mode)) return declared;
    const long position = std::ftell(input);
    if (position < 0) return declared;
    const long long present = static_cast<long long>(info.st_size) - position;
    if (present < 0) return 0;
    return present < static_cast<long long>(declared) ? static_cast<std::uint32_t>(present) : declared;
}

}  // namespace

int readWavHeader(std::FILE* input, WavFormat* format) {
    ChunkId id;
    std::memset(id.text, 0, sizeof id.text);
    unsigned char sizeField[4] = {0, 0, 0, 0};
    unsigned char tagField[2] = {0, 0};
    unsigned char channelField[2] = {0, 0};
    unsigned char rateField[4] = {0, 0, 0, 0};
    unsigned char byteRateField[4] = {0, 0, 0, 0};
    unsigned char dataSizeField[4] = {0, 0, 0, 0};

    readInto(input, id.text, 4);
    if (!idIs(id, "RIFF")) return kStatusNotRiff;
    std::fseek(input, 4, SEEK_CUR);
    readInto(input, id.text, 4);
    if (!idIs(id, "WAVE")) return kStatusNotWave;

    int budget = kSearchBudget;
    searchChunk(input, &id, sizeField, &budget, "fmt ", "fmt  != %s\r\n");
    // With the budget spent the format chunk counts as missing, even when its
    // id was the last one read; the data search then fails at once.
    if (budget != 0) {
        readInto(input, sizeField, 4);
        readInto(input, tagField, 2);
        const std::uint16_t tag = littleEndian16(tagField);
        if (tag != 1 && tag != 0xFFFE) {
            std::printf("%s", kMessageNotPcm);
            return kStatusNotPcm;
        }
        readInto(input, channelField, 2);
        const std::uint16_t channels = littleEndian16(channelField);
        if (channels == 0 || channels >= 8) {
            std::printf("%s", kMessageBadChannels);
            return kStatusBadChannels;
        }
        readInto(input, rateField, 4);
        readInto(input, byteRateField, 4);
        const std::uint32_t rate = unsignedLittleEndian32(rateField);
        const std::uint32_t byteRate = unsignedLittleEndian32(byteRateField);
        // 16-bit input is recognised by its byte rate alone.
        if (byteRate != rate * 2u * channels) {
            std::printf("%s", kMessageNot16Bit);
            return kStatusNot16Bit;
        }
        if (littleEndian32(rateField) < 0 || littleEndian32(rateField) > kMaxSampleRate) {
            std::printf("%s", kMessageBadRate);
            return kStatusBadRate;
        }
        // Unsigned like every chunk size; below 12 the fields just read ran
        // past the chunk, and the move goes back to its end.
        const std::uint32_t fmtSize = unsignedLittleEndian32(sizeField);
        std::fseek(input, static_cast<long>(fmtSize) - 12 + static_cast<long>(fmtSize & 1u), SEEK_CUR);
    }

    searchChunk(input, &id, sizeField, &budget, "data", "data!=%s\r\n");
    if (budget == 0) {
        std::printf("%s", kMessageNoData);
        return kStatusNoData;
    }
    readInto(input, dataSizeField, 4);

    const std::uint16_t channels = littleEndian16(channelField);
    format->sampleRate = littleEndian32(rateField);
    format->channels = channels;
    format->blockCount = static_cast<std::int32_t>(dataBytesPresent(input, unsignedLittleEndian32(dataSizeField)) /
                                                   (channels * 128u));
    std::printf("SAMPLE RATE: %d\r\n", format->sampleRate);
    std::printf(" FRAMES NUM: %d\r\n", format->blockCount);
    std::printf("CHANNEL NUM: %d\r\n", format->channels);
    return kStatusDone;
}

void writeWavHeader(std::FILE* output, const WavFormat& format) {
    const std::uint32_t channels = format.channels;
    const std::uint32_t rate = static_cast<std::uint32_t>(format.sampleRate);
    const std::uint32_t dataSize = static_cast<std::uint32_t>(format.blockCount) * 64u * channels;
    unsigned char header[44];
    auto put32 = [&header](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto put16 = [&header](int at, std::uint32_t v) {
        header[at] = static_cast<unsigned char>(v & 0xFF);
        header[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    };
    std::memcpy(header + 0, "RIFF", 4);
    put32(4, dataSize + 36u);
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
