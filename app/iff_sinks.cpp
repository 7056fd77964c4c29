// The IFF writers, big-endian both: 8SVX (the Amiga's sampled sound, which
// ProTracker and the other trackers load) and AIFF. Both written here rather
// than through libsndfile, which takes the loops and cue points
// (SFC_SET_INSTRUMENT, SFC_SET_CUE) and drops them: libsndfile 1.2.0 leaves
// 8SVX's repeat part at 0 and writes AIFF without a MARK or an INST chunk;
// and for an odd number of 8-bit samples its AIFF counts the pad byte as one
// more frame (measured).
#include <cstring>

#include "app/exit_status.h"
#include "app/output_sink.h"
#include "app/platform.h"

namespace {

// The largest body a chunk's 32-bit size leaves room for beside the other
// chunks of the FORM.
constexpr std::int64_t kMaxBody = 0xFFFFFFFFll - 4096;

struct Bytes {
    std::vector<unsigned char> data;
    void id(const char* text) {
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<unsigned char>(text[i]));
    }
    void u8(unsigned v) { data.push_back(static_cast<unsigned char>(v)); }
    void u16(unsigned v) {
        u8(v >> 8 & 0xFF);
        u8(v & 0xFF);
    }
    void u32(std::uint64_t v) {
        u16(static_cast<unsigned>(v >> 16 & 0xFFFF));
        u16(static_cast<unsigned>(v & 0xFFFF));
    }
    // A Pascal string: its length, its characters, and a pad byte when the
    // two together are odd.
    void pstring(const std::string& text) {
        u8(static_cast<unsigned>(text.size()));
        for (char c : text) data.push_back(static_cast<unsigned char>(c));
        if ((text.size() + 1) % 2 == 1) u8(0);
    }
    void append(const Bytes& more) {
        for (unsigned char b : more.data) data.push_back(b);
    }
    void chunk(const char* name, const Bytes& body) {
        id(name);
        u32(body.data.size());
        append(body);
        if (body.data.size() % 2 == 1) u8(0);
    }
};

int put(OutputWriter* w, const Bytes& bytes, std::string* reason) {
    if (std::fwrite(bytes.data.data(), 1, bytes.data.size(), w->file) != bytes.data.size()) return writeFailed(reason);
    return kStatusDone;
}

int tooBig(const char* format, std::string* reason) {
    *reason = std::string("its output would be over 4 GiB, more than ") + format + " holds";
    return kStatusLayout;
}

int lengthDiffers(const OutputWriter* w, std::int64_t frames, std::string* reason) {
    *reason = "it held " + std::to_string(frames) + " frames where its header said " +
              std::to_string(w->output.frames);
    return kStatusReadFailed;
}

// The codes as signed bytes, through a small buffer.
int putSigned(std::FILE* file, const std::uint8_t* codes, std::size_t count, std::string* reason) {
    unsigned char values[4096];
    while (count > 0) {
        const std::size_t n = count < sizeof values ? count : sizeof values;
        signedCodes(codes, n, values);
        if (std::fwrite(values, 1, n, file) != n) return writeFailed(reason);
        codes += n;
        count -= n;
    }
    return kStatusDone;
}

// ---------------------------------------------------------------- 8SVX

// FORM 8SVX: VHDR (the one-shot part, then the repeat part that loops, the
// rate as a 16-bit field), CHAN for stereo, then BODY. A stereo BODY holds
// all of the left channel and then all of the right.
int svxBegin(void* state, const OutputDescription& o, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    w->output = o;
    if (o.channels > 2) {
        *reason = "8SVX holds mono or stereo, not " + std::to_string(o.channels) +
                  " channels (--channels 1 mixes them down)";
        return kStatusLayout;
    }
    if (o.sampleRate > 65535) {
        *reason = "8SVX holds rates up to 65535 Hz, not " + std::to_string(o.sampleRate) + " (--rate changes it)";
        return kStatusLayout;
    }
    const std::int64_t body = o.frames * o.channels;
    if (body > kMaxBody) return tooBig("an 8SVX file", reason);
    if (o.channels == 2) {
        w->spill = openScratchFile();
        if (w->spill == nullptr) {
            *reason = "no temporary file for the right channel (see TMPDIR)";
            return kStatusWriteFailed;
        }
    }
    std::int64_t oneShot = o.frames;
    std::int64_t repeat = 0;
    if (!o.markers.loops.empty()) {
        // Only the first loop has a place; frames after it stay in the BODY,
        // past the repeat part, where a looping player never gets to.
        oneShot = o.markers.loops[0].start;
        repeat = o.markers.loops[0].end - o.markers.loops[0].start;
    }
    Bytes header;
    Bytes vhdr;
    vhdr.u32(static_cast<std::uint64_t>(oneShot));
    vhdr.u32(static_cast<std::uint64_t>(repeat));
    vhdr.u32(0);  // samples per cycle of the highest octave: not a tuned instrument
    vhdr.u16(static_cast<unsigned>(o.sampleRate));
    vhdr.u8(1);         // one octave
    vhdr.u8(0);         // not compressed
    vhdr.u32(0x10000);  // full volume, 1.0 in 16.16 fixed point
    Bytes chunks;
    chunks.chunk("VHDR", vhdr);
    if (o.channels == 2) {
        Bytes chan;
        chan.u32(6);  // stereo: left (2) and right (4)
        chunks.chunk("CHAN", chan);
    }
    const std::uint64_t formSize = 4 + chunks.data.size() + 8 + static_cast<std::uint64_t>(body) + (body & 1);
    header.id("FORM");
    header.u32(formSize);
    header.id("8SVX");
    header.append(chunks);
    header.id("BODY");
    header.u32(static_cast<std::uint64_t>(body));
    return put(w, header, reason);
}

int svxWrite(void* state, const std::uint8_t* codes, std::size_t bytes, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    if (w->output.channels == 1) return putSigned(w->file, codes, bytes, reason);
    unsigned char left[2048];
    unsigned char right[2048];
    while (bytes > 0) {
        const std::size_t frames = bytes / 2 < sizeof left ? bytes / 2 : sizeof left;
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = static_cast<unsigned char>(codes[2 * i] ^ 0x80u);
            right[i] = static_cast<unsigned char>(codes[2 * i + 1] ^ 0x80u);
        }
        if (std::fwrite(left, 1, frames, w->file) != frames) return writeFailed(reason);
        if (std::fwrite(right, 1, frames, w->spill) != frames) {
            *reason = "writing the right channel to a temporary file failed (see TMPDIR)";
            return kStatusWriteFailed;
        }
        codes += 2 * frames;
        bytes -= 2 * frames;
    }
    return kStatusDone;
}

int svxEnd(void* state, std::int64_t frames, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    if (frames != w->output.frames) return lengthDiffers(w, frames, reason);
    if (w->spill != nullptr) {
        if (std::fflush(w->spill) != 0 || !seekToStart(w->spill)) {
            *reason = "writing the right channel to a temporary file failed (see TMPDIR)";
            return kStatusWriteFailed;
        }
        unsigned char buffer[1 << 14];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, w->spill)) > 0) {
            if (std::fwrite(buffer, 1, got, w->file) != got) return writeFailed(reason);
        }
        if (std::ferror(w->spill)) {
            *reason = "reading the right channel back from its temporary file failed";
            return kStatusWriteFailed;
        }
    }
    if ((frames * w->output.channels) % 2 == 1 && std::fputc(0, w->file) == EOF) return writeFailed(reason);
    return std::ferror(w->file) ? writeFailed(reason) : kStatusDone;
}

// ---------------------------------------------------------------- AIFF

// An integer rate as the 80-bit extended float of the COMM chunk: exact.
void extendedRate(Bytes* b, int rate) {
    if (rate <= 0) {
        for (int i = 0; i < 10; ++i) b->u8(0);
        return;
    }
    int exponent = 0;
    while ((static_cast<std::uint64_t>(rate) >> (exponent + 1)) != 0) ++exponent;
    b->u16(static_cast<unsigned>(16383 + exponent));
    const std::uint64_t mantissa = static_cast<std::uint64_t>(rate) << (63 - exponent);
    b->u32(mantissa >> 32);
    b->u32(mantissa & 0xFFFFFFFFu);
}

// AIFF's loop modes: 1 forward, 2 forward and back; a backward loop has
// none of its own and loops forward.
unsigned aiffLoopMode(std::uint32_t smplType) { return smplType == 1 ? 2 : 1; }

// COMM, MARK (the cue points, then the first two loops' ends), INST (the
// first loop sustains, the second is the release loop), SSND.
int aiffBegin(void* state, const OutputDescription& o, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    w->output = o;
    const std::int64_t body = o.frames * o.channels;
    if (body > kMaxBody) return tooBig("an AIFF file", reason);
    Bytes chunks;
    Bytes comm;
    comm.u16(static_cast<unsigned>(o.channels));
    comm.u32(static_cast<std::uint64_t>(o.frames));
    comm.u16(8);
    extendedRate(&comm, o.sampleRate);
    chunks.chunk("COMM", comm);

    const Markers& m = o.markers;
    const std::size_t loops = m.loops.size() < 2 ? m.loops.size() : 2;
    const std::size_t count = m.cues.size() + 2 * loops;
    if (count > 0) {
        Bytes mark;
        mark.u16(static_cast<unsigned>(count));
        unsigned id = 1;
        for (const CuePoint& cue : m.cues) {
            mark.u16(id++);
            mark.u32(static_cast<std::uint64_t>(cue.position));
            mark.pstring("cue " + std::to_string(cue.id));
        }
        for (std::size_t i = 0; i < loops; ++i) {
            mark.u16(id++);
            mark.u32(static_cast<std::uint64_t>(m.loops[i].start));
            mark.pstring("loop " + std::to_string(i + 1) + " start");
            mark.u16(id++);
            mark.u32(static_cast<std::uint64_t>(m.loops[i].end));
            mark.pstring("loop " + std::to_string(i + 1) + " end");
        }
        chunks.chunk("MARK", mark);
    }
    if (m.sampler || loops > 0) {
        Bytes inst;
        inst.u8(m.unityNote < 128 ? m.unityNote : 60);  // the note the sample plays at its pitch
        inst.u8(0);    // detune
        inst.u8(0);    // lowest note
        inst.u8(127);  // highest note
        inst.u8(1);    // lowest velocity
        inst.u8(127);  // highest velocity
        inst.u16(0);   // gain in dB
        const unsigned firstLoopMarker = static_cast<unsigned>(m.cues.size()) + 1;
        for (std::size_t i = 0; i < 2; ++i) {
            if (i < loops) {
                inst.u16(aiffLoopMode(m.loops[i].type));
                inst.u16(firstLoopMarker + 2 * static_cast<unsigned>(i));
                inst.u16(firstLoopMarker + 2 * static_cast<unsigned>(i) + 1);
            } else {
                inst.u16(0);
                inst.u16(0);
                inst.u16(0);
            }
        }
        chunks.chunk("INST", inst);
    }
    Bytes header;
    header.id("FORM");
    header.u32(4 + chunks.data.size() + 16 + static_cast<std::uint64_t>(body) + (body & 1));
    header.id("AIFF");
    header.append(chunks);
    header.id("SSND");
    header.u32(8 + static_cast<std::uint64_t>(body));
    header.u32(0);  // offset
    header.u32(0);  // block size
    return put(w, header, reason);
}

int aiffWrite(void* state, const std::uint8_t* codes, std::size_t bytes, std::string* reason) {
    return putSigned(static_cast<OutputWriter*>(state)->file, codes, bytes, reason);
}

int aiffEnd(void* state, std::int64_t frames, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    if (frames != w->output.frames) return lengthDiffers(w, frames, reason);
    if ((frames * w->output.channels) % 2 == 1 && std::fputc(0, w->file) == EOF) return writeFailed(reason);
    return std::ferror(w->file) ? writeFailed(reason) : kStatusDone;
}

}  // namespace

CodeSink svxSink(OutputWriter* writer) { return CodeSink{writer, svxBegin, svxWrite, svxEnd}; }
CodeSink aiffSink(OutputWriter* writer) { return CodeSink{writer, aiffBegin, aiffWrite, aiffEnd}; }
