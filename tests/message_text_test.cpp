/*
 * Pins the exact text that messages show for doubles and for counted things, and checks that a
 * double's text parses back to the same value.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "common/message_text.h"

namespace osdenoise {
namespace {

TEST(NumberText, ShowsTheDigitsThatMatter) {
  const struct {
    double Value;
    const char* Text;
  } table[] = {{1.0000001, "1.0000001"}, {1.0, "1"},
               {0.95, "0.95"},           {-0.0, "-0"},
               {1e-300, "1e-300"},       {INFINITY, "inf"},
               {-INFINITY, "-inf"},      {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& row : table) EXPECT_EQ(fNumberText(row.Value), row.Text) << row.Text;
  EXPECT_EQ(fNumberText(NAN), "nan");
}

TEST(NumberText, ReadsBackAsTheSameDouble) {
  // Largest finite value, smallest normal values of either sign, smallest subnormal: a digit too
  // few shows up here first.
  for (double value : {DBL_MAX, -DBL_MIN, DBL_TRUE_MIN, 2.2250738585072014e-308, M_PI / 3}) {
    EXPECT_EQ(std::strtod(fNumberText(value).c_str(), nullptr), value) << fNumberText(value);
  }
}

TEST(CountText, OneThingIsSingular) {
  EXPECT_EQ(fCountText(1, "channel"), "1 channel");
  EXPECT_EQ(fCountText(0, "frame"), "0 frames");
  EXPECT_EQ(fCountText(2, "value"), "2 values");
  EXPECT_EQ(fCountText(-1, "sample"), "-1 samples");
  // This count is 2^32, so narrowing it to 32 bits would give "0 values".
  EXPECT_EQ(fCountText(4294967296, "value"), "4294967296 values");
}

}  // namespace
}  // namespace osdenoise
