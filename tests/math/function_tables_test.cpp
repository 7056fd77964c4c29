// math/function_tables.cpp is what tools/make_function_tables.cpp writes:
// the test builds the text again with MPFR and compares it with the file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#define MAKE_FUNCTION_TABLES_NO_MAIN
#include "../../tools/make_function_tables.cpp"

namespace {

TEST(FunctionTables, CheckedInFileIsTheGeneratorsOutput) {
#ifndef NSQUANT_SOURCE_DIR
    GTEST_SKIP() << "the build does not name the source directory";
#else
    const std::string path = NSQUANT_SOURCE_DIR "/math/function_tables.cpp";
    std::ifstream in(path);
    ASSERT_TRUE(in) << "cannot open " << path;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(text.str() == functionTablesSource())
        << path << " differs from tools/make_function_tables.cpp's output; regenerate it";
#endif
}

}  // namespace
