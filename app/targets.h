// The machines people make 8-bit sound for (--target): each names the rate,
// channels, container, signedness and level processing its players expect,
// and the rates it can play, from which --max-bytes picks the highest that
// fits. docs/targets.md gives each machine's facts and where they come from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"

// Which rates a target's player can play, for --max-bytes to choose among.
enum class RateLadder {
    fixed,       // the target's rate and no other
    gba,         // a whole number of samples in each video frame: the MP2K driver's rates
    avrPwm,      // 62500 Hz PWM (a 16 MHz timer over 256 steps) divided by a whole number
    protracker,  // the notes of the ProTracker period table
};

struct Target {
    const char* name;
    const char* machine;  // one line for --list-targets
    int rate;             // Hz; for protracker, A-3 on a PAL machine
    int channels;
    OutputFormat format;
    Signedness sign;
    bool progmem;
    Levels levels;
    std::int64_t maxBytes;  // 0: no limit
    RateLadder ladder;
};

// The target of that name, or null.
const Target* findTarget(const std::string& name);

// --list-targets: one paragraph per target, its settings in option form.
std::string targetList();

// The names of every target, "pico8, gba, ..." for a message.
std::string targetNames();

// ProTracker's notes C-1 to B-3 (index 0 to 35) and their periods.
constexpr int kNoteCount = 36;
constexpr int kDefaultNote = 33;

// "A-3", "a#2", "C3" (octave 1 to 3, sharps only): the note's index, or -1.
int parseNote(const std::string& text);
std::string noteName(int note);

// The sample rate that plays `note` at its pitch on a PAL (or NTSC) Amiga:
// the Paula clock over twice the period, rounded to the nearest hertz.
int noteRate(int note, bool ntsc);

// The rates of `ladder` below `wanted`, highest first, down to kLowestRate:
// what --max-bytes tries after `wanted` itself (none for RateLadder::fixed;
// the notes' rates for protracker).
constexpr int kLowestRate = 1000;
std::vector<int> lowerRates(RateLadder ladder, int wanted, bool ntsc);
