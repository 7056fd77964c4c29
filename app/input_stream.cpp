#include "app/input_stream.h"

#include <algorithm>
#include <cstring>

#include "app/platform.h"

namespace {

constexpr int kRecentBytes = 16;

void remember(InputStream* in, const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = count > kRecentBytes ? count - kRecentBytes : 0; i < count; ++i) {
        if (in->recentCount == kRecentBytes) {
            std::memmove(in->recent, in->recent + 1, kRecentBytes - 1);
            --in->recentCount;
        }
        in->recent[in->recentCount++] = bytes[i];
    }
}

std::size_t readFile(InputStream* in, unsigned char* into, std::size_t size) {
    const std::size_t got = std::fread(into, 1, size, in->file);
    if (got < size && std::ferror(in->file)) in->failed = true;
    return got;
}

}  // namespace

void openInputStream(InputStream* in, std::FILE* file) {
    std::memset(in, 0, sizeof *in);
    in->file = file;
    in->samples = file;
    in->seekable = isRegularFile(file);
}

std::size_t readInput(InputStream* in, void* into, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(into);
    std::size_t got = 0;
    while (got < size && in->replayCount > 0) bytes[got++] = in->replay[--in->replayCount];
    if (got < size && !in->failed) got += readFile(in, bytes + got, size - got);
    in->position += got;
    if (!in->seekable) remember(in, bytes, got);
    return got;
}

void moveInput(InputStream* in, std::int64_t offset) {
    if (in->failed) return;
    if (in->seekable) {
        // Past the end is allowed; a position before the start is not, and
        // no header move goes there.
        if (offset < 0 && static_cast<std::uint64_t>(-offset) > in->position) offset = -static_cast<std::int64_t>(in->position);
        // A seek that fails leaves the position unknown: a failed read,
        // not a header that seems to lack its chunks.
        if (seekBy(in->file, offset)) {
            in->position += offset;
        } else {
            in->failed = true;
        }
        return;
    }
    if (offset < 0) {
        // A format chunk shorter than the fields read from it moves back at
        // most 12 bytes, all of them just read.
        const int back = static_cast<int>(std::min<std::int64_t>(-offset, in->recentCount));
        for (int i = 0; i < back; ++i) in->replay[in->replayCount++] = in->recent[--in->recentCount];
        in->position -= back;
        return;
    }
    unsigned char discard[4096];
    std::uint64_t left = static_cast<std::uint64_t>(offset);
    while (left > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof discard));
        const std::size_t got = readInput(in, discard, step);
        left -= got;
        if (got < step) return;  // the end, or a failure
    }
}

bool takeSampleData(InputStream* in, std::uint64_t wanted, std::uint64_t* present, bool* more) {
    *present = 0;
    if (more != nullptr) *more = false;
    if (in->failed) return false;
    if (in->seekable) {
        std::uint64_t left = 0;
        if (!bytesLeft(in->file, &left)) {
            in->failed = true;
            return false;
        }
        *present = std::min(wanted, left);
        if (more != nullptr) *more = left > wanted;
        return true;
    }
    std::FILE* scratch = openScratchFile();
    if (scratch == nullptr) {
        in->failed = true;
        return false;
    }
    in->samples = scratch;
    static unsigned char buffer[1 << 16];
    while (*present < wanted) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(wanted - *present, sizeof buffer));
        const std::size_t got = readInput(in, buffer, step);
        if (got > 0 && std::fwrite(buffer, 1, got, scratch) != got) in->failed = true;
        *present += got;
        if (got < step || in->failed) break;
    }
    if (more != nullptr && *present == wanted && !in->failed) {
        // One byte further tells whether the stream goes on. It does not
        // end here, so its writer would wait, blocked on a full pipe, for
        // the whole conversion: the stream is closed at once instead, and
        // the writer learns that its reader is gone (EPIPE).
        unsigned char next;
        *more = readInput(in, &next, 1) == 1;
        if (*more) {
            closeUnfinishedStream(in->file);
            in->file = nullptr;
        }
    }
    if (std::fflush(scratch) != 0 || !seekToStart(scratch)) in->failed = true;
    return !in->failed;
}

void closeInputStream(InputStream* in) {
    if (in->samples != nullptr && in->samples != in->file) std::fclose(in->samples);
    if (in->file != nullptr) std::fclose(in->file);
    in->samples = nullptr;
    in->file = nullptr;
}
