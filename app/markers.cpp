#include "app/markers.h"

#include <cstring>

#include "app/frame_stage.h"
#include "app/platform.h"

namespace {

// Enough for any sampler's file; a chunk that declares more is read this far.
constexpr std::size_t kMaxLoops = 64;
constexpr std::size_t kMaxCues = 1024;
// Chunks looked at before giving up: markers sit among the first few.
constexpr int kChunkBudget = 64;

std::uint32_t get32(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void put32(std::vector<unsigned char>* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void putId(std::vector<unsigned char>* out, const char* id) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(id[i]));
}

// Reads up to `size` bytes of a chunk body; what a short file leaves is
// what there is.
std::vector<unsigned char> body(std::FILE* file, std::uint32_t size, std::size_t most) {
    std::vector<unsigned char> bytes(size < most ? size : most);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    return bytes;
}

void parseSampler(const std::vector<unsigned char>& b, Markers* m) {
    if (b.size() < 36) return;
    m->sampler = true;
    m->manufacturer = get32(&b[0]);
    m->product = get32(&b[4]);
    m->unityNote = get32(&b[12]);
    m->pitchFraction = get32(&b[16]);
    m->smpteFormat = get32(&b[20]);
    m->smpteOffset = get32(&b[24]);
    const std::uint32_t declared = get32(&b[28]);
    for (std::size_t i = 0; i < declared && i < kMaxLoops && 36 + 24 * (i + 1) <= b.size(); ++i) {
        const unsigned char* l = &b[36 + 24 * i];
        // The end is the loop's last frame, which it plays too.
        m->loops.push_back({get32(l), get32(l + 4), get32(l + 8), static_cast<std::int64_t>(get32(l + 12)) + 1,
                            get32(l + 16), get32(l + 20)});
    }
}

void parseCues(const std::vector<unsigned char>& b, Markers* m) {
    if (b.size() < 4) return;
    const std::uint32_t declared = get32(&b[0]);
    for (std::size_t i = 0; i < declared && i < kMaxCues && 4 + 24 * (i + 1) <= b.size(); ++i) {
        const unsigned char* c = &b[4 + 24 * i];
        // In PCM data the sample offset (the last field) is the frame.
        m->cues.push_back({get32(c), get32(c + 20)});
    }
}

std::string frameText(std::int64_t frame) { return std::to_string(frame); }

}  // namespace

bool readWavMarkers(std::FILE* file, Markers* markers) {
    *markers = Markers{};
    unsigned char header[12];
    bool ok = true;
    if (std::fread(header, 1, 12, file) == 12 && std::memcmp(header, "RIFF", 4) == 0 &&
        std::memcmp(header + 8, "WAVE", 4) == 0) {
        bool sampler = false;
        bool cues = false;
        for (int budget = kChunkBudget; budget > 0 && !(sampler && cues); --budget) {
            unsigned char chunk[8];
            if (std::fread(chunk, 1, 8, file) != 8) break;
            const std::uint32_t size = get32(chunk + 4);
            if (std::memcmp(chunk, "smpl", 4) == 0 && !sampler) {
                const std::vector<unsigned char> b = body(file, size, 36 + 24 * kMaxLoops);
                parseSampler(b, markers);
                sampler = true;
                if (!seekBy(file, static_cast<std::int64_t>(size) - static_cast<std::int64_t>(b.size()) + (size & 1))) {
                    break;
                }
            } else if (std::memcmp(chunk, "cue ", 4) == 0 && !cues) {
                const std::vector<unsigned char> b = body(file, size, 4 + 24 * kMaxCues);
                parseCues(b, markers);
                cues = true;
                if (!seekBy(file, static_cast<std::int64_t>(size) - static_cast<std::int64_t>(b.size()) + (size & 1))) {
                    break;
                }
            } else {
                // A data chunk whose writer never filled in its size runs to
                // the end of the file: nothing after it to find.
                if (std::memcmp(chunk, "data", 4) == 0 && (size == 0 || size == 0xFFFFFFFFu)) break;
                if (!seekBy(file, static_cast<std::int64_t>(size) + (size & 1))) break;
            }
        }
    }
    if (std::ferror(file)) ok = false;
    std::clearerr(file);
    if (!seekToStart(file)) ok = false;
    return ok;
}

std::string checkMarkers(Markers* m, std::int64_t frames) {
    for (std::size_t i = 0; i < m->loops.size(); ++i) {
        SampleLoop& loop = m->loops[i];
        if (loop.end == frames + 1) loop.end = frames;
        if (loop.start >= loop.end || loop.end > frames) {
            return "its loop " + std::to_string(i + 1) + " (frames " + frameText(loop.start) + " to " +
                   frameText(loop.end - 1) + ") lies outside its " + frameText(frames) +
                   " frames (--no-markers leaves the loops out)";
        }
    }
    for (const CuePoint& cue : m->cues) {
        if (cue.position > frames) {
            return "its cue point " + std::to_string(cue.id) + " at frame " + frameText(cue.position) +
                   " lies outside its " + frameText(frames) + " frames (--no-markers leaves the cue points out)";
        }
    }
    return "";
}

std::string moveMarkers(Markers* m, std::int64_t from, std::int64_t to, int inRate, int outRate) {
    const std::int64_t kept = to - from;
    const std::int64_t total = stageFrames(kept, inRate, outRate);
    for (std::size_t i = 0; i < m->loops.size(); ++i) {
        SampleLoop& loop = m->loops[i];
        if (loop.start < from || loop.end > to) {
            return "the trim keeps frames " + frameText(from) + " to " + frameText(to - 1) + ", and its loop " +
                   std::to_string(i + 1) + " (frames " + frameText(loop.start) + " to " + frameText(loop.end - 1) +
                   ") reaches beyond them (--no-trim keeps them all)";
        }
        loop.start = stageFrames(loop.start - from, inRate, outRate);
        loop.end = stageFrames(loop.end - from, inRate, outRate);
        // A loop of a frame or two may round to none at a much lower rate:
        // it keeps one.
        if (loop.end == loop.start) {
            if (loop.end < total) {
                ++loop.end;
            } else {
                --loop.start;
            }
        }
    }
    // Audio that rounds to no frames at all has no place for a loop.
    if (total == 0) m->loops.clear();
    std::vector<CuePoint> cues;
    for (const CuePoint& cue : m->cues) {
        if (cue.position < from || cue.position > to) continue;
        cues.push_back({cue.id, stageFrames(cue.position - from, inRate, outRate)});
    }
    m->cues = cues;
    return "";
}

std::vector<unsigned char> wavMarkerChunks(const Markers& m, int rate) {
    std::vector<unsigned char> out;
    if (!m.cues.empty()) {
        putId(&out, "cue ");
        put32(&out, static_cast<std::uint32_t>(4 + 24 * m.cues.size()));
        put32(&out, static_cast<std::uint32_t>(m.cues.size()));
        for (const CuePoint& cue : m.cues) {
            const std::uint32_t at = static_cast<std::uint32_t>(cue.position);
            put32(&out, cue.id);
            put32(&out, at);  // the position in playing order: the frame, for a file without a playlist
            putId(&out, "data");
            put32(&out, 0);
            put32(&out, 0);
            put32(&out, at);
        }
    }
    if (m.sampler || !m.loops.empty()) {
        putId(&out, "smpl");
        put32(&out, static_cast<std::uint32_t>(36 + 24 * m.loops.size()));
        put32(&out, m.manufacturer);
        put32(&out, m.product);
        // The sample period in nanoseconds, for the new rate.
        put32(&out, rate > 0 ? static_cast<std::uint32_t>((2000000000ll + rate) / (2ll * rate)) : 0);
        put32(&out, m.unityNote);
        put32(&out, m.pitchFraction);
        put32(&out, m.smpteFormat);
        put32(&out, m.smpteOffset);
        put32(&out, static_cast<std::uint32_t>(m.loops.size()));
        put32(&out, 0);  // no sampler-specific data
        for (const SampleLoop& loop : m.loops) {
            put32(&out, loop.cueId);
            put32(&out, loop.type);
            put32(&out, static_cast<std::uint32_t>(loop.start));
            put32(&out, static_cast<std::uint32_t>(loop.end - 1));
            put32(&out, loop.fraction);
            put32(&out, loop.playCount);
        }
    }
    return out;
}
