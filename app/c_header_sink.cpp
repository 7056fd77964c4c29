// The C header writer: the codes as one array with its length, rate,
// channels, loops and cue points as constants, ready for a microcontroller
// sketch (in flash with --progmem) or any C or C++ program:
//
//     #define JUMP_RATE 5512
//     ...
//     static const uint8_t jump[JUMP_LENGTH] PROGMEM = {
//         0x80, 0x80, 0x81, ...
//     };
#include <cctype>
#include <string>

#include "app/exit_status.h"
#include "app/output_sink.h"

static_assert(sizeof(NSQUANT_VERSION) > 1, "NSQUANT_VERSION comes from the build");

namespace {

// Values per line: twelve of "0x80, " or " -12, " make 75 columns.
constexpr int kPerLine = 12;

// Printable ASCII for a comment: no "*/" to end it early, no line breaks.
std::string commentSafe(const std::string& text) {
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) {
            out += '?';
        } else if (c == '/' && !out.empty() && out.back() == '*') {
            out += " /";
        } else {
            out += c;
        }
    }
    return out;
}

std::string upper(const std::string& name) {
    std::string out;
    for (char c : name) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

int put(OutputWriter* w, const std::string& text, std::string* reason) {
    if (std::fwrite(text.data(), 1, text.size(), w->file) != text.size()) return writeFailed(reason);
    return kStatusDone;
}

int cBegin(void* state, const OutputDescription& o, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    w->output = o;
    w->values = 0;
    const std::string macro = upper(o.name);
    const std::string channels = o.channels == 1 ? "mono" : std::to_string(o.channels) + " channels, interleaved";
    std::string text = "/* " + commentSafe(o.name) + ": " + std::to_string(o.frames) + " frames of 8-bit audio at " +
                       std::to_string(o.sampleRate) + " Hz, " + channels + ",\n * made by nsquant " NSQUANT_VERSION;
    if (!o.source.empty()) text += " from " + commentSafe(o.source);
    text += ".\n * ";
    text += o.isSigned ? "Signed: 0 is silence, -127 to 127 the levels."
                       : "Unsigned: 128 is silence, 1 to 255 the levels.";
    text += " */\n#ifndef " + macro + "_H\n#define " + macro + "_H\n\n#include <stdint.h>\n";
    if (o.progmem) {
        // The sketch's board names PROGMEM (AVR's pgmspace.h; other boards'
        // Arduino.h); any other compiler gets an array in ordinary memory.
        text += "#ifdef __AVR__\n#include <avr/pgmspace.h>\n#endif\n#ifndef PROGMEM\n#define PROGMEM\n#endif\n";
    }
    text += "\n#define " + macro + "_RATE " + std::to_string(o.sampleRate) + "\n";
    text += "#define " + macro + "_CHANNELS " + std::to_string(o.channels) + "\n";
    text += "#define " + macro + "_FRAMES " + std::to_string(o.frames) + "\n";
    text += "#define " + macro + "_LENGTH " + std::to_string(o.frames * o.channels) + "  /* bytes */\n";
    for (std::size_t i = 0; i < o.markers.loops.size(); ++i) {
        const SampleLoop& loop = o.markers.loops[i];
        const std::string prefix = macro + (i == 0 ? "_LOOP" : "_LOOP" + std::to_string(i + 1));
        text += "#define " + prefix + "_START " + std::to_string(loop.start) + "  /* the loop's first frame */\n";
        text += "#define " + prefix + "_END " + std::to_string(loop.end) + "  /* the frame after its last */\n";
    }
    if (!o.markers.cues.empty()) {
        text += "#define " + macro + "_CUES " + std::to_string(o.markers.cues.size()) + "\n";
        for (std::size_t i = 0; i < o.markers.cues.size(); ++i) {
            text += "#define " + macro + "_CUE_" + std::to_string(i) + " " +
                    std::to_string(o.markers.cues[i].position) + "  /* frame; cue point " +
                    std::to_string(o.markers.cues[i].id) + " */\n";
        }
    }
    text += "\nstatic const ";
    text += o.isSigned ? "int8_t " : "uint8_t ";
    // An array of none is no C: one silent value stands in for it, and the
    // length constant still says 0.
    text += o.name + "[" + (o.frames == 0 ? std::string("1") : macro + "_LENGTH") + "]" +
            (o.progmem ? " PROGMEM" : "") + " = {";
    return put(w, text, reason);
}

int cWrite(void* state, const std::uint8_t* codes, std::size_t bytes, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    std::string text;
    char value[8];
    for (std::size_t i = 0; i < bytes; ++i) {
        text += w->values % kPerLine == 0 ? (w->values == 0 ? "\n    " : ",\n    ") : ", ";
        if (w->output.isSigned) {
            std::snprintf(value, sizeof value, "%4d", static_cast<int>(codes[i]) - 128);
        } else {
            std::snprintf(value, sizeof value, "0x%02x", static_cast<unsigned>(codes[i]));
        }
        text += value;
        ++w->values;
    }
    return put(w, text, reason);
}

int cEnd(void* state, std::int64_t frames, std::string* reason) {
    auto* w = static_cast<OutputWriter*>(state);
    if (frames != w->output.frames) {
        *reason = "it held " + std::to_string(frames) + " frames where its header said " +
                  std::to_string(w->output.frames);
        return kStatusReadFailed;
    }
    std::string text = w->values == 0 ? std::string("\n    ") + (w->output.isSigned ? "0" : "0x80") : "";
    text += "\n};\n\n#endif\n";
    const int status = put(w, text, reason);
    if (status != kStatusDone) return status;
    return std::ferror(w->file) ? writeFailed(reason) : kStatusDone;
}

}  // namespace

CodeSink cHeaderSink(OutputWriter* writer) { return CodeSink{writer, cBegin, cWrite, cEnd}; }
