/*
 * Exact checks of two in-place operations: one lowers noise levels that exceed their mean to that
 * mean, the other takes a scaled level off each frame's samples and silences whatever follows the
 * last whole frame. The capping tests pass a plain array, an array with a LevelRun for trailing
 * silent frames, and a ChannelLevels filled one frame at a time. The subtraction tests run one
 * parameterized body over two tables of cases, then check frames with different levels and
 * interleaved channels. No comparison has a tolerance, so even a changed order of additions can
 * fail a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "suppression/noise_subtraction.h"

namespace osdenoise {
namespace {

TEST(CapNoiseLevels, LowersLevelsAboveTheMeanToIt) {
  // The sum is 2.0 over 4 levels, so the mean is 0.5: only 1.125 drops. These values are exact in
  // binary, so rounding plays no part.
  std::vector<double> levels = {0.25, 0.5, 0.125, 1.125};
  fCapNoiseLevels(levels);
  EXPECT_EQ(levels, (std::vector<double>{0.25, 0.5, 0.125, 0.5}));
}

TEST(CapNoiseLevels, SingleLevelAndLevelsEqualToTheMeanStay) {
  std::vector<double> one = {0.3};
  fCapNoiseLevels(one);
  EXPECT_EQ(one[0], 0.3);
  std::vector<double> equal = {0.5, 0.5};
  fCapNoiseLevels(equal);
  EXPECT_EQ(equal, (std::vector<double>{0.5, 0.5}));
}

TEST(CapNoiseLevels, NaNLevelLeavesEveryLevelAsItWas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN spreads to the sum and the mean, and no level compares greater than NaN, so even 5.0
  // stays.
  std::vector<double> levels = {0.1, nan, 5.0};
  fCapNoiseLevels(levels);
  EXPECT_EQ(levels[0], 0.1);
  EXPECT_TRUE(std::isnan(levels[1]));
  EXPECT_EQ(levels[2], 5.0);
}

TEST(CapNoiseLevels, MeanIsTheSequentialSumOverTheCount) {
  std::vector<double> levels = {0.1, 0.2, 0.3, 0.7};
  // Floating-point addition is not associative: the parentheses fix the left-to-right order, and
  // another order could differ in the last bit.
  const double mean = (((0.0 + 0.1) + 0.2) + 0.3 + 0.7) / 4.0;
  fCapNoiseLevels(levels);
  EXPECT_EQ(levels[3], mean);
}

TEST(CapNoiseLevels, SilentTailCountsInTheMeanAndIsCapped) {
  std::vector<double> levels = {0.25, 0.5, 0.125, 1.125};
  // The tail weighs in as four frames, adding 3.0 to the array's 2.0; counted once, it would give
  // 2.75 / 5 = 0.55.
  LevelRun tail{0.75, 4};  // sum 5.0 over 8 levels: mean 0.625
  fCapNoiseLevels(levels, tail);
  EXPECT_EQ(levels, (std::vector<double>{0.25, 0.5, 0.125, 0.625}));
  EXPECT_EQ(tail.Level, 0.625);
  EXPECT_EQ(tail.Frames, 4);
}

// A long channel's levels, which the first pass keeps in parts, are summed
// and capped as the same levels in one array are, to the bit.
TEST(CapNoiseLevels, LevelsKeptInPartsAreCappedAsInOneArray) {
  std::vector<double> levels;
  ChannelLevels channel;
  for (std::int64_t f = 0; f < (std::int64_t{1} << 17) + 3; ++f) {
    // Steps through multiples of 0.001 from 0 to 0.999 in scattered order (0, 0.919, 0.838, ...).
    // Most are inexact in binary, so a sum taken in another order would likely show.
    const double level = 0.001 * static_cast<double>((f * 7919) % 1000);
    levels.push_back(level);
    channel.fKeep(true, level);
  }
  channel.fKeepSilentTail(true, 0.9, 5);
  LevelRun tail{0.9, 5};
  fCapNoiseLevels(levels, tail);
  fCapNoiseLevels(channel);
  // Stops here on a mismatch, before fAt is asked for frames that were not kept. The five tail
  // frames are not part of this count.
  ASSERT_EQ(channel.fCount(), static_cast<std::int64_t>(levels.size()));
  for (std::size_t f = 0; f < levels.size(); ++f) {
    ASSERT_EQ(channel.fAt(static_cast<std::int64_t>(f)), levels[f]) << f;
  }
  EXPECT_EQ(channel.Tail.Level, tail.Level);
}

TEST(CapNoiseLevels, TailBeyondThirtyTwoBitsOfSilentFramesOnlyLowersTheMean) {
  std::vector<double> levels = {0.5, 0.25};
  // Cut to 32 bits, the count 2^33 + 2 would become 2 and the mean 0.375, leaving 0.25 uncapped.
  LevelRun tail{0.0, std::int64_t{1} << 33};
  fCapNoiseLevels(levels, tail);
  const double mean = 0.75 / static_cast<double>((std::int64_t{1} << 33) + 2);
  EXPECT_EQ(levels, (std::vector<double>{mean, mean}));
  EXPECT_EQ(tail.Level, 0.0);
}

struct SubtractionCase {
  double Input;
  double Level;
  double Alpha;
  double Beta;
  double Output;  // compared bit for bit, sign of zero included
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SubtractionCase; without it, failures show the raw bytes.
void PrintTo(const SubtractionCase& c, std::ostream* out) {
  *out << "x " << c.Input << ", level " << c.Level << ", alpha " << c.Alpha << ", beta " << c.Beta;
}

class Subtraction : public ::testing::TestWithParam<SubtractionCase> {};

// One frame of two samples whose level is the case's; the second sample is
// the case's input too.
TEST_P(Subtraction, GivesTheMethodsValue) {
  const SubtractionCase& c = GetParam();
  const SubtractionFactors factors{c.Alpha, c.Beta};
  AnalysisSettings settings;
  settings.FrameSize = 2;
  settings.FrameCount = 1;
  const double levels[] = {c.Level};
  // The third sample lies past the single two-sample frame and starts nonzero, so the last check
  // proves it was overwritten.
  double cleaned[] = {c.Input, c.Input, 0.7};
  fSubtractNoise(factors, settings, levels, ChannelView(std::span(cleaned)));
  for (int i = 0; i < 2; ++i) {
    // NaN equals nothing, itself included, so EXPECT_EQ could not pass here.
    if (std::isnan(c.Output)) {
      EXPECT_TRUE(std::isnan(cleaned[i]));
      continue;
    }
    EXPECT_EQ(cleaned[i], c.Output) << c.Input;
    // -0.0 == 0.0 holds, so the sign needs its own check.
    EXPECT_EQ(std::signbit(cleaned[i]), std::signbit(c.Output)) << c.Input;
  }
  EXPECT_EQ(cleaned[2], 0.0);  // after the last whole frame: silent
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Alpha * Level is 0.02 throughout. Above it the magnitude loses 0.02; below it the magnitude is
// scaled by Beta; exactly at it the result is zero, not 0.1 * 0.02. The input's sign is put back,
// except that -0.0 counts as positive. Names come from the index, so a case inserted midway
// renames those after it.
INSTANTIATE_TEST_SUITE_P(Worked, Subtraction,
                         ::testing::Values(SubtractionCase{0.5, 0.01, 2, 0.1, 0.5 - 2 * 0.01},
                                           SubtractionCase{-0.5, 0.01, 2, 0.1, -(0.5 - 2 * 0.01)},
                                           SubtractionCase{0.25, 0.01, 2, 0.1, 0.25 - 2 * 0.01},
                                           SubtractionCase{0.015, 0.01, 2, 0.1, 0.1 * 0.015},
                                           SubtractionCase{-0.015, 0.01, 2, 0.1, -(0.1 * 0.015)},
                                           SubtractionCase{0.02, 0.01, 2, 0.1, 0.0},
                                           SubtractionCase{-0.02, 0.01, 2, 0.1, -0.0},
                                           SubtractionCase{0.0, 0.01, 2, 0.1, 0.0},
                                           SubtractionCase{-0.0, 0.01, 2, 0.1, 0.0}),
                         [](const auto& test) { return "Case" + std::to_string(test.index); });

INSTANTIATE_TEST_SUITE_P(
    Factors, Subtraction,
    ::testing::Values(SubtractionCase{-0.3, 0.01, 0, 0.1, -0.3},            // Alpha 0 copies
                      SubtractionCase{-0.0, 0.01, 0, 0.1, 0.0},             // ... but not -0.0
                      SubtractionCase{-0.3, 0.01, -1, 0.1, -(0.3 + 0.01)},  // negative Alpha
                      SubtractionCase{0.0, 0.01, -1, 0.1, 0.01},
                      SubtractionCase{-0.0, 0.01, -1, 0.1, 0.01},
                      SubtractionCase{0.015, 0.01, 2, 0, 0.0},  // Beta 0
                      SubtractionCase{-0.015, 0.01, 2, 0, -0.0},
                      SubtractionCase{0.01, 0.01, 2, -0.5, -0.005},  // negative Beta
                      SubtractionCase{-0.01, 0.01, 2, -0.5, 0.005},
                      SubtractionCase{0.015, 0.01, 2, 2, 0.03},  // Beta above 1
                      SubtractionCase{0.04, 0.01, 2, 2, 0.04 - 0.02},
                      SubtractionCase{kNaN, 0.01, 2, 0.1, kNaN},
                      SubtractionCase{0.3, kNaN, 2, 0.1, kNaN}),
    [](const auto& test) { return "Case" + std::to_string(test.index); });

// Frames of two samples, the full level taken off and no floor.
void fSubtractWholeLevels(std::int32_t frameCount, std::span<const double> levels,
                          const ChannelView& samples) {
  const SubtractionFactors factors{1.0, 0.0};
  AnalysisSettings settings;
  settings.FrameSize = 2;
  settings.FrameCount = frameCount;
  fSubtractNoise(factors, settings, levels, samples);
}

TEST(SubtractNoiseFrames, EachFrameUsesItsOwnLevel) {
  const double levels[] = {0.125, 0.25};
  // Frame 0 loses 0.125 and frame 1 loses 0.25; the fifth sample belongs to neither frame and
  // becomes 0.0.
  double samples[] = {0.5, -0.5, 0.5, -0.5, 0.5};
  fSubtractWholeLevels(2, levels, ChannelView(std::span(samples)));
  EXPECT_EQ(std::vector<double>(samples, samples + 5),
            (std::vector<double>{0.375, -0.375, 0.25, -0.25, 0.0}));
}

TEST(SubtractNoiseFrames, RewritesOnlyItsOwnChannel) {
  const double levels[] = {0.125};
  // Three channels, three frames: channel 1 is cleaned, its tail silenced.
  std::vector<double> values = {9, 0.5, 7, 9, -0.5, 7, 9, 0.5, 7};
  // The 1 passed as frame count means one analysis frame of two samples, so channel 1's values at
  // indexes 1 and 4 are cleaned and index 7 is silenced. The 9s and 7s reveal a wrong stride or
  // offset.
  fSubtractWholeLevels(1, levels, fChannel(values, 3, 1));
  EXPECT_EQ(values, (std::vector<double>{9, 0.375, 7, 9, -0.375, 7, 9, 0.0, 7}));
}

}  // namespace
}  // namespace osdenoise
