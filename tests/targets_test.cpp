// The targets' rates (ProTracker's notes, the rates --max-bytes steps down)
// and the C names of the header writer.
#include "app/targets.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/options.h"

namespace {

TEST(Targets, ProtrackerNotes) {
    struct Row {
        const char* note;
        int index;
        int pal;
        int ntsc;
    };
    // rate = clock / (2 period), PAL 7093789.2 Hz, NTSC 7159090.5 Hz.
    const Row rows[] = {{"A-3", 33, 27928, 28185}, {"C-3", 24, 16574, 16727}, {"C-2", 12, 8287, 8363},
                        {"c-1", 0, 4144, 4182},    {"B-3", 35, 31388, 31677}, {"A#2", 22, 14779, 14915},
                        {"G#1", 8, 6593, 6653}};
    for (const Row& r : rows) {
        EXPECT_EQ(parseNote(r.note), r.index) << r.note;
        EXPECT_EQ(noteRate(r.index, false), r.pal) << r.note;
        EXPECT_EQ(noteRate(r.index, true), r.ntsc) << r.note;
    }
    EXPECT_EQ(noteName(33), "A-3");
    EXPECT_EQ(noteName(22), "A#2");
    EXPECT_EQ(parseNote("A3"), 33);
    for (const char* bad : {"H-3", "A-4", "A-0", "E#2", "B#1", "A", "A--3", "", "A#"}) {
        EXPECT_EQ(parseNote(bad), -1) << bad;
    }
}

TEST(Targets, RatesBelowTheWanted) {
    // The MP2K driver's rates below 18157 Hz.
    EXPECT_EQ(lowerRates(RateLadder::gba, 18157, false), (std::vector<int>{15768, 13379, 10512, 7884, 5734}));
    EXPECT_EQ(lowerRates(RateLadder::gba, 50000, false).front(), 42048);
    EXPECT_EQ(lowerRates(RateLadder::avrPwm, 15625, false).front(), 12500);
    EXPECT_EQ(lowerRates(RateLadder::avrPwm, 15625, false)[1], 10417);
    EXPECT_TRUE(lowerRates(RateLadder::fixed, 8000, false).empty());
    const std::vector<int> notes = lowerRates(RateLadder::protracker, 27928, false);
    EXPECT_EQ(notes.front(), 26273);  // G#3, period 135
    EXPECT_EQ(notes.back(), 4144);    // C-1
    EXPECT_EQ(notes.size(), 33u);
    for (const int rate : notes) EXPECT_GE(rate, kLowestRate);
}

TEST(Names, CNames) {
    for (const char* good : {"jump", "_x", "Jump_2", "sound", "a"}) EXPECT_TRUE(isCName(good)) << good;
    for (const char* bad : {"", "1up", "int", "static", "__x", "a__b", "_X", "a-b", "a b", "PROGMEM", "caf\xc3\xa9"}) {
        EXPECT_FALSE(isCName(bad)) << bad;
    }
    struct Row {
        const char* path;
        const char* name;
    };
    const Row rows[] = {{"jump.h", "jump"},
                        {"sfx/laser-shot.wav", "laser_shot"},
                        {"1up.wav", "sound_1up"},
                        {"int.h", "int_sound"},
                        {"__odd__ name!.h", "odd_name"},
                        {"odd__name.h", "odd_name"},
                        {"my sound.tar.gz", "my_sound"},
                        {"caf\xc3\xa9.h", "caf"},
                        {"***.wav", ""},
                        {"\xc3\xa9\xc3\xa9.h", ""}};
    for (const Row& r : rows) EXPECT_EQ(cNameFromPath(r.path), r.name) << r.path;
}

}  // namespace
