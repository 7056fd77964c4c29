// Feeds arbitrary bytes to the WAV header reader, and to the reader of the
// loops and cue points beside it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "app/markers.h"
#include "app/wav_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader prints its chunk lines; keep the fuzzer's console readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A memory-backed regular file, so the reader's size checks see a real
    // file length, as they would on disk.
    const int fd = memfd_create("header", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        return 0;
    }
    // The markers of any file: those kept lie within the frames they are
    // checked against, and stay there through a trim and a rate change.
    Markers markers;
    if (readWavMarkers(file, &markers)) {
        const std::int64_t frames = size;
        if (checkMarkers(&markers, frames).empty()) {
            for (const SampleLoop& loop : markers.loops) {
                if (loop.start < 0 || loop.start >= loop.end || loop.end > frames) __builtin_trap();
            }
            if (moveMarkers(&markers, 0, frames, 44100, 8000).empty()) {
                const std::int64_t total = (2 * frames * 8000 + 44100) / (2 * 44100);
                for (const SampleLoop& loop : markers.loops) {
                    if (loop.start < 0 || loop.end > total || (total > 0 && loop.start >= loop.end)) __builtin_trap();
                }
            }
        }
    }
    InputStream input;
    openInputStream(&input, file);
    WavFormat format{};
    if (readWavHeader(&input, &format) == 0) {
        // An accepted header must describe something the converter can run.
        if (format.channels < 1 || format.channels > 7 || format.blockCount < 0) __builtin_trap();
    }
    closeInputStream(&input);
    return 0;
}
