#include "app/converter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DefaultOutputPath, ReplacesOnlyAThreeCharacterExtension) {
    struct Case {
        const char* input;
        const char* output;
    };
    const Case cases[] = {
        {"song.wav", "song.8b.wav"},
        {"take.WAV", "take.8b.wav"},
        {"track.mp3", "track.8b.wav"},
        {"song.flac", "song.flac.8b.wav"},
        {"a.tar.gz", "a.tar.gz.8b.wav"},
        {"x.wa", "x.wa.8b.wav"},
        {".wav", ".8b.wav"},
        {"dir.x/file", "dir.x/file.8b.wav"},
        {"dir/x.y/song.wav", "dir/x.y/song.8b.wav"},
        // Only the fourth character from the end is looked at, separators included.
        {"a.b/c", "a.8b.wav"},
        // Too short to have a dot four from the end: nothing to replace.
        {"abc", "abc.8b.wav"},
        {"ab", "ab.8b.wav"},
        {"a", "a.8b.wav"},
        {"", ".8b.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(defaultOutputPath(c.input), c.output);
    }
}

}  // namespace
