#include <gtest/gtest.h>

#include <cmath>

#include "meters/level_change.h"

namespace osdenoise {
namespace {

TEST(LevelChange, ComparesTheSumsOverTheQuietestTenthAndOverAll) {
  // Twenty frames: the two quietest (0.01 each) fall to a quarter, the
  // eighteen loud ones (1.0 each) to half.
  const LevelChange change = fLevelChange({0.02, 18.02}, {0.005, 9.005});
  EXPECT_EQ(change.QuietFramesDb, 10.0 * std::log10(0.005 / 0.02));
  EXPECT_EQ(change.OverallDb, 10.0 * std::log10(9.005 / 18.02));
  const LevelChange same = fLevelChange({0.25, 2.0}, {0.25, 2.0});
  EXPECT_EQ(same.QuietFramesDb, 0.0);
  EXPECT_EQ(same.OverallDb, 0.0);
}

TEST(LevelChange, IsNaNWhereBothAreSilentAndMinusInfinityWhereMadeSilent) {
  // No frame at all gives sums of zero, as silence does.
  const LevelChange none = fLevelChange({}, {});
  EXPECT_TRUE(std::isnan(none.QuietFramesDb));
  EXPECT_TRUE(std::isnan(none.OverallDb));
  // Silent pauses in a recording that is not silent.
  const LevelChange pauses = fLevelChange({0.0, 1.0}, {0.0, 0.5});
  EXPECT_TRUE(std::isnan(pauses.QuietFramesDb));
  EXPECT_EQ(pauses.OverallDb, 10.0 * std::log10(0.5));
  const LevelChange silenced = fLevelChange({0.5, 0.5}, {0.0, 0.0});
  EXPECT_EQ(silenced.QuietFramesDb, -HUGE_VAL);
  EXPECT_EQ(silenced.OverallDb, -HUGE_VAL);
  // A frame holding a NaN makes the sums that take it NaN.
  const LevelChange held = fLevelChange({0.25, std::nan("")}, {0.25, 2.0});
  EXPECT_EQ(held.QuietFramesDb, 0.0);
  EXPECT_TRUE(std::isnan(held.OverallDb));
}

}  // namespace
}  // namespace osdenoise
