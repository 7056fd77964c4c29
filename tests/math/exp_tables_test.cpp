// math/exp_tables.h is what tools/make_exp_tables.cpp writes: the test
// builds the text again with MPFR and compares it with the file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#define MAKE_EXP_TABLES_NO_MAIN
#include "../../tools/make_exp_tables.cpp"

namespace {

TEST(ExpTables, CheckedInFileIsTheGeneratorsOutput) {
#ifndef NSQUANT_SOURCE_DIR
    GTEST_SKIP() << "the build does not name the source directory";
#else
    const std::string path = NSQUANT_SOURCE_DIR "/math/exp_tables.h";
    std::ifstream in(path);
    ASSERT_TRUE(in) << "cannot open " << path;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(text.str() == expTablesSource())
        << path << " differs from tools/make_exp_tables.cpp's output; regenerate it";
#endif
}

}  // namespace
