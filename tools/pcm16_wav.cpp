#include "tools/pcm16_wav.h"

#include <cstdio>
#include <cstring>

namespace {

std::uint32_t le16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

}  // namespace

// Chunks before "data" are walked by their sizes, pad byte included. A data
// size larger than the file (streaming writers leave 0xFFFFFFFF there) is cut
// to what is present.
bool readPcm16(const char* path, Pcm16* out) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::printf("%s: cannot open\n", path);
        return false;
    }
    unsigned char head[12];
    if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        std::printf("%s: not a RIFF/WAVE file\n", path);
        std::fclose(f);
        return false;
    }
    bool haveFormat = false;
    unsigned char chunkHead[8];
    while (std::fread(chunkHead, 1, 8, f) == 8) {
        const std::uint32_t size = le32(chunkHead + 4);
        if (std::memcmp(chunkHead, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (std::fread(fmt, 1, 16, f) != 16) break;
            const std::uint32_t tag = le16(fmt);
            out->channels = static_cast<std::uint16_t>(le16(fmt + 2));
            out->sampleRate = le32(fmt + 4);
            const std::uint32_t bits = le16(fmt + 14);
            if ((tag != 1 && tag != 0xFFFE) || bits != 16 || out->channels == 0) {
                std::printf("%s: not 16-bit linear PCM\n", path);
                std::fclose(f);
                return false;
            }
            haveFormat = true;
            std::fseek(f, static_cast<long>(size - 16 + (size & 1u)), SEEK_CUR);
        } else if (std::memcmp(chunkHead, "data", 4) == 0 && haveFormat) {
            const std::size_t frameBytes = 2u * out->channels;
            std::vector<unsigned char> bytes;
            unsigned char buffer[65536];
            std::size_t wanted = size;
            while (wanted > 0) {
                const std::size_t n = std::fread(buffer, 1, wanted < sizeof buffer ? wanted : sizeof buffer, f);
                if (n == 0) break;
                bytes.insert(bytes.end(), buffer, buffer + n);
                wanted -= n;
            }
            bytes.resize(bytes.size() / frameBytes * frameBytes);
            out->samples.resize(bytes.size() / 2);
            for (std::size_t i = 0; i < out->samples.size(); ++i) {
                out->samples[i] = static_cast<std::int16_t>(le16(&bytes[2 * i]));
            }
            std::fclose(f);
            return true;
        } else {
            std::fseek(f, static_cast<long>(size) + (size & 1u), SEEK_CUR);
        }
    }
    std::printf("%s: no %s chunk\n", path, haveFormat ? "data" : "fmt");
    std::fclose(f);
    return false;
}
