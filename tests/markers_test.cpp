// Loops and cue points through a trim and a rate change, and the smpl
// chunk written back.
#include "app/markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame_stage.h"

namespace {

// Positions move with the trim and scale as frame counts do, so a loop
// that ends at the last frame still ends there at any rate.
TEST(Markers, TrimAndRate) {
    Markers m;
    m.loops.push_back({1, 0, 1000, 44100, 0, 0});
    m.loops.push_back({2, 1, 2001, 2002, 0, 0});
    m.cues.push_back({1, 500});
    m.cues.push_back({2, 20000});
    m.cues.push_back({3, 44100});
    EXPECT_EQ(checkMarkers(&m, 44100), "");
    EXPECT_EQ(moveMarkers(&m, 600, 44100, 44100, 8000), "");
    const std::int64_t total = stageFrames(44100 - 600, 44100, 8000);
    EXPECT_EQ(m.loops[0].start, stageFrames(400, 44100, 8000));
    EXPECT_EQ(m.loops[0].end, total);
    // One frame at 44100 Hz is none at 8000 Hz: it keeps one.
    EXPECT_EQ(m.loops[1].end - m.loops[1].start, 1);
    ASSERT_EQ(m.cues.size(), 2u);  // the cue at 500 was trimmed away
    EXPECT_EQ(m.cues[0].position, stageFrames(19400, 44100, 8000));
    EXPECT_EQ(m.cues[1].position, total);

    Markers outside;
    outside.loops.push_back({1, 0, 10, 101, 0, 0});
    EXPECT_EQ(checkMarkers(&outside, 100), "");  // one past the end: taken to end at it
    EXPECT_EQ(outside.loops[0].end, 100);
    outside.loops[0].end = 102;
    EXPECT_NE(checkMarkers(&outside, 100), "");
    Markers cut;
    cut.loops.push_back({1, 0, 10, 50, 0, 0});
    EXPECT_NE(moveMarkers(&cut, 20, 100, 100, 100), "");
}

// The smpl chunk written back: the end is inclusive, the period follows
// the rate.
TEST(Markers, SamplerChunk) {
    Markers m;
    m.sampler = true;
    m.unityNote = 48;
    m.loops.push_back({7, 0, 100, 200, 0, 3});
    const std::vector<unsigned char> bytes = wavMarkerChunks(m, 22050);
    ASSERT_EQ(bytes.size(), 8u + 36 + 24);
    auto at = [&](std::size_t i) {
        return static_cast<std::uint32_t>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | bytes[i + 3] << 24);
    };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "smpl");
    EXPECT_EQ(at(4), 60u);
    EXPECT_EQ(at(16), 45351u);  // 10^9 / 22050 ns
    EXPECT_EQ(at(20), 48u);
    EXPECT_EQ(at(36), 1u);
    EXPECT_EQ(at(44), 7u);
    EXPECT_EQ(at(52), 100u);
    EXPECT_EQ(at(56), 199u);
    EXPECT_EQ(at(64), 3u);
    EXPECT_TRUE(wavMarkerChunks(Markers{}, 8000).empty());
}

}  // namespace
