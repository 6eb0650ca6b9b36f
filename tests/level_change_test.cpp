#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "suppression/level_change.h"

namespace osdenoise {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LevelChange, ComparesTheQuietestTenthAndTheWhole) {
  // Twenty frames: the two quietest (0.01 at frames 3 and 17) fall to a
  // quarter, the loud ones to half.
  std::vector<double> before(20, 1.0);
  std::vector<double> after(20, 0.5);
  before[3] = before[17] = 0.01;
  after[3] = after[17] = 0.0025;
  const LevelChange change = fLevelChange(before, after);
  EXPECT_EQ(change.QuietFramesDb, 10.0 * std::log10(0.005 / 0.02));
  double sumBefore = 0.0;
  double sumAfter = 0.0;
  for (std::size_t f = 0; f < before.size(); ++f) {  // in frame order
    sumBefore += before[f];
    sumAfter += after[f];
  }
  EXPECT_EQ(change.OverallDb, 10.0 * std::log10(sumAfter / sumBefore));
  EXPECT_NEAR(change.OverallDb, 10.0 * std::log10((9.0 + 0.005) / (18.0 + 0.02)), 1e-12);
}

TEST(LevelChange, TakesAtLeastOneFrameAndTheEarlierOfEqualPowers) {
  // Fewer than ten frames: the one quietest; of two equal, the first.
  const std::vector<double> before = {0.5, 0.25, 0.25, 1.0};
  const std::vector<double> after = {0.5, 0.125, 0.0, 1.0};
  EXPECT_EQ(fLevelChange(before, after).QuietFramesDb, 10.0 * std::log10(0.5));
}

TEST(LevelChange, LeavesNaNPowersLastAndSaysNaNForSilence) {
  const std::vector<double> before = {kNaN, 0.25, 1.0};
  const std::vector<double> after = {0.0, 0.25, 2.0};
  EXPECT_EQ(fLevelChange(before, after).QuietFramesDb, 0.0);
  const std::vector<double> silence = {0.0, 0.0};
  EXPECT_TRUE(std::isnan(fLevelChange(silence, silence).QuietFramesDb));
  EXPECT_TRUE(std::isnan(fLevelChange(silence, silence).OverallDb));
  EXPECT_TRUE(std::isnan(fLevelChange({}, {}).OverallDb));
  // Made silent: minus infinity.
  EXPECT_EQ(fLevelChange(std::vector<double>{0.5}, std::vector<double>{0.0}).OverallDb, -HUGE_VAL);
}

}  // namespace
}  // namespace osdenoise
