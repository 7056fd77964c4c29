#include "app/targets.h"

#include <cctype>
#include <iterator>

namespace {

// The levels of the targets for sound effects and samples: the mean
// removed, the silence around the sound trimmed, the peak normalized, and
// short fades so that the player starts and stops on the centre value, not
// with a click (no fade-out for a looped sample).
constexpr Levels kEffectLevels = [] {
    Levels l;
    l.dc = true;
    l.trim = true;
    l.normalize = true;
    l.fadeMs = 2;
    return l;
}();

// The telephone band of 300 to 3400 Hz, DC removed, normalized; nothing
// trimmed (a message keeps its pauses).
constexpr Levels kTelephoneLevels = [] {
    Levels l;
    l.dc = true;
    l.highpassHz = 300;
    l.lowpassHz = 3400;
    l.normalize = true;
    return l;
}();

// The longest sample ProTracker holds: its length field counts 16-bit
// words, 65535 of them.
constexpr std::int64_t kProtrackerMaxBytes = 131070;

const Target kTargets[] = {
    {"pico8", "PICO-8's PCM stream (serial 0x808): unsigned 8-bit at 5512 Hz", 5512, 1, OutputFormat::raw,
     Signedness::isUnsigned, false, kEffectLevels, 0, RateLadder::fixed},
    {"gba", "Game Boy Advance Direct Sound: signed 8-bit, frame-synced rates", 18157, 1,
     OutputFormat::raw, Signedness::isSigned, false, kEffectLevels, 0, RateLadder::gba},
    {"protracker", "Amiga ProTracker sample: 8SVX at the rate of a note",
     27928, 1, OutputFormat::svx, Signedness::isSigned, false, kEffectLevels, kProtrackerMaxBytes,
     RateLadder::protracker},
    {"avr-pwm", "AVR timer PWM (16 MHz, 8-bit fast PWM): a C array in flash", 15625, 1, OutputFormat::c,
     Signedness::isUnsigned, true, kEffectLevels, 0, RateLadder::avrPwm},
    {"arduino", "Arduino PCM playback at 8 kHz: a C array in flash (PROGMEM)", 8000, 1,
     OutputFormat::c, Signedness::isUnsigned, true, kEffectLevels, 0, RateLadder::fixed},
    {"telephone", "The telephone band, 300 to 3400 Hz at 8000 Hz: an 8-bit WAV", 8000, 1, OutputFormat::wav,
     Signedness::isUnsigned, false, kTelephoneLevels, 0, RateLadder::fixed},
};

// ProTracker's periods for finetune 0, C-1 to B-3.
constexpr int kPeriods[kNoteCount] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // octave 1
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // octave 2
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // octave 3
};

// The Amiga's Paula clock in tenths of a hertz: PAL 7093789.2 Hz, NTSC
// 7159090.5 Hz (twice the colour subcarrier each system derives it from).
constexpr std::int64_t kPalClockTenths = 70937892;
constexpr std::int64_t kNtscClockTenths = 71590905;

const char* const kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

// The GBA draws 280896 cycles of its 2^24 Hz clock per video frame
// (228 lines of 1232 cycles). A player that refills its buffer once a frame
// plays n samples per frame at n * 2^24 / 280896 Hz; these n, each a
// divisor of 280896 (a whole number of cycles per sample), are the mixing
// rates of the MP2K sound driver, 5734 to 42048 Hz.
constexpr std::int64_t kGbaClock = 16777216;
constexpr std::int64_t kGbaFrameCycles = 280896;
constexpr std::int64_t kGbaSamplesPerFrame[] = {96, 132, 176, 224, 264, 304, 352, 448, 528, 608, 672, 704};

std::string number(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

const Target* findTarget(const std::string& name) {
    for (const Target& target : kTargets) {
        if (name == target.name) return &target;
    }
    return nullptr;
}

std::string targetNames() {
    std::string names;
    for (const Target& target : kTargets) names += (names.empty() ? "" : ", ") + std::string(target.name);
    return names;
}

std::string targetList() {
    std::string text;
    for (const Target& t : kTargets) {
        text += t.name;
        text += std::string(t.name).size() < 12 ? std::string(12 - std::string(t.name).size(), ' ') : " ";
        text += t.machine;
        text += "\n            ";
        text += t.ladder == RateLadder::protracker ? "--note A-3 (27928 Hz)" : "--rate " + std::to_string(t.rate);
        text += " --channels " + std::to_string(t.channels) + " --format " + formatLabel(t.format);
        if (t.format == OutputFormat::raw || t.format == OutputFormat::c) {
            text += t.sign == Signedness::isSigned ? " --signed" : " --unsigned";
        }
        if (t.progmem) text += " --progmem";
        text += "\n            ";
        const Levels& l = t.levels;
        std::string levels;
        if (l.dc) levels += " --dc";
        if (l.highpassHz > 0) levels += " --highpass " + number(l.highpassHz);
        if (l.lowpassHz > 0) levels += " --lowpass " + number(l.lowpassHz);
        if (l.trim) levels += " --trim=" + number(l.trimDb);
        if (l.normalize) levels += " --normalize=" + number(l.normalizeDb);
        if (l.fadeMs > 0) levels += " --fade " + number(l.fadeMs);
        if (t.maxBytes > 0) levels += " --max-bytes " + std::to_string(t.maxBytes);
        text += levels.substr(1);
        text += "\n";
    }
    return text;
}

int parseNote(const std::string& text) {
    if (text.size() < 2 || text.size() > 3) return -1;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    const char* const letters = "C-D-EF-G-A-B";
    int semitone = -1;
    for (int i = 0; i < 12; ++i) {
        if (letters[i] == letter) semitone = i;
    }
    if (semitone < 0) return -1;
    std::size_t at = 1;
    if (text.size() == 3) {
        if (text[1] == '#') {
            if (letter == 'E' || letter == 'B') return -1;
            ++semitone;
        } else if (text[1] != '-') {
            return -1;
        }
        at = 2;
    }
    const int octave = text[at] - '0';
    if (octave < 1 || octave > 3) return -1;
    return (octave - 1) * 12 + semitone;
}

std::string noteName(int note) {
    if (note < 0 || note >= kNoteCount) return "?";
    return kNoteNames[note % 12] + std::to_string(note / 12 + 1);
}

int noteRate(int note, bool ntsc) {
    const std::int64_t clock = ntsc ? kNtscClockTenths : kPalClockTenths;
    // clock / (2 * period) in hertz, rounded half up: exact in integers.
    const std::int64_t divisor = 20 * static_cast<std::int64_t>(kPeriods[note]);
    return static_cast<int>((clock + divisor / 2) / divisor);
}

std::vector<int> lowerRates(RateLadder ladder, int wanted, bool ntsc) {
    std::vector<int> rates;
    auto add = [&](std::int64_t rate) {
        if (rate < wanted && rate >= kLowestRate && (rates.empty() || rate < rates.back())) {
            rates.push_back(static_cast<int>(rate));
        }
    };
    switch (ladder) {
        case RateLadder::fixed:
            break;
        case RateLadder::gba:
            for (int i = static_cast<int>(std::size(kGbaSamplesPerFrame)) - 1; i >= 0; --i) {
                const std::int64_t n = kGbaSamplesPerFrame[i];
                add((n * kGbaClock * 2 + kGbaFrameCycles) / (2 * kGbaFrameCycles));
            }
            break;
        case RateLadder::avrPwm:
            for (std::int64_t k = 1; 62500 / k >= kLowestRate; ++k) add((62500 * 2 + k) / (2 * k));
            break;
        case RateLadder::protracker:
            for (int note = kNoteCount - 1; note >= 0; --note) add(noteRate(note, ntsc));
            break;
    }
    return rates;
}
