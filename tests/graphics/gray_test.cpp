/*
 * Runs GrayValue on a table of colours, one test per row, and demands the exact level. Channels go
 * in as blue, green, red, the order of the table's columns.
 */
#include "app/gray.h"

#include <gtest/gtest.h>

namespace {

struct GrayCase {
  const char* name;
  std::uint8_t blue, green, red;
  std::uint8_t level;
};

const GrayCase kReferenceValues[] = {
    {"red", 0, 0, 255, 76},
    {"green", 0, 255, 0, 150},
    {"blue", 255, 0, 0, 27},
    {"black", 0, 0, 0, 0},
    {"white", 255, 255, 255, 255},
    {"mid gray", 128, 128, 128, 128},
    // Reading the bytes as R,G,B instead of B,G,R would give 18.
    {"byte order", 10, 20, 30, 21},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in GrayCase's namespace.
void PrintTo(const GrayCase& c, std::ostream* os) { *os << c.name; }

class GrayValueTest : public ::testing::TestWithParam<GrayCase> {};

TEST_P(GrayValueTest, MatchesReference) {
  const GrayCase c = GetParam();
  EXPECT_EQ(GrayValue(c.blue, c.green, c.red), c.level);
}

INSTANTIATE_TEST_SUITE_P(Table, GrayValueTest, ::testing::ValuesIn(kReferenceValues));

}  // namespace
