/*
 * Checks the per-frame noise level estimate on short hand-made frames whose levels can be worked
 * out on paper. fLevels joins the frames into one signal, builds settings for 8-sample frames and
 * returns one level per frame. The expected values show the rule: the smallest magnitudes are
 * averaged up to a wide enough gap above them, and a frame without such a gap repeats the level
 * before it, or gets 0.0 at the start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "suppression/noise_estimator.h"

namespace osdenoise {
namespace {

const std::vector<double> kFrameA = {0.30, 0.10, 0.05, 0.20, 0.90, 0.15, 0.40, 2.00};
const std::vector<double> kFrameB = {0.12, 0.80, 0.10, 0.60, 0.13, 0.50, 0.11, 0.70};

// Frames of 8 samples with the search from rank 2, as 8 ms at 1000 Hz and a
// confidence of 0.5 give them.
AnalysisSettings fEightSampleFrames(double snr, std::size_t samples) {
  return fComputeSettings(8, 0.5, snr, 1000, static_cast<std::int32_t>(samples));
}

std::vector<double> fLevels(const std::vector<std::vector<double>>& frames, double snr) {
  std::vector<double> magnitudes;
  for (const auto& frame : frames) magnitudes.insert(magnitudes.end(), frame.begin(), frame.end());
  const AnalysisSettings settings = fEightSampleFrames(snr, magnitudes.size());
  EXPECT_EQ(settings.StartRank, 2);
  FrameSearcher searcher(8);
  // No real level is negative, so an entry that was left unwritten stands out as -1.0.
  std::vector<double> levels(frames.size(), -1.0);
  fEstimateNoiseLevels(ChannelView(std::span(magnitudes)), settings, searcher, levels);
  return levels;
}

// Mean of the absolute value of a standard normal variable, sqrt(2/pi) or about 0.7979. Dividing a
// mean magnitude by it gives the standard deviation of Gaussian noise.
const double kChiMean = std::tgamma(1.0) * 1.4142135623730951 / std::tgamma(0.5);

TEST(NoiseLevelEstimator, FrameAQualifiesOnlyWithSnr2) {
  EXPECT_EQ(fLevels({kFrameA}, 0.0)[0], 0.0);  // no rank qualifies: the first frame's fallback
  const double level = fLevels({kFrameA}, 2.0)[0];
  // EXPECT_EQ compares doubles exactly, so the sum runs from 0.0 in ascending order; another order
  // could round differently.
  EXPECT_EQ(level, (0.0 + 0.05 + 0.10) / (2.0 * kChiMean));
  EXPECT_NEAR(level, 0.093999, 1e-6);
}

TEST(NoiseLevelEstimator, FrameBQualifiesAtTheFourthValue) {
  // Sorted, B begins 0.10, 0.11, 0.12, 0.13 and then jumps to 0.50, so four values are averaged:
  // 0.46 / (4 * 0.7979) is about 0.1441.
  const double expected = (0.0 + 0.10 + 0.11 + 0.12 + 0.13) / (4.0 * kChiMean);
  EXPECT_EQ(fLevels({kFrameB}, 0.0)[0], expected);
  EXPECT_EQ(fLevels({kFrameB}, 2.0)[0], expected);
  EXPECT_NEAR(expected, 0.144131, 1e-6);
}

TEST(NoiseLevelEstimator, FrameOfZerosQualifiesAtOnceWithLevelZero) {
  const double level = fLevels({kFrameB, std::vector<double>(8, 0.0)}, 2.0)[1];
  EXPECT_EQ(level, 0.0);
}

TEST(NoiseLevelEstimator, ConstantFrameQualifiesOnlyThroughTheSentinel) {
  for (const double snr : {0.0, 2.0}) {
    const double level = fLevels({std::vector<double>(8, 0.25)}, snr)[0];
    // No value stands out above the rest, so all eight count: 8 * 0.25 = 2.0.
    EXPECT_EQ(level, 2.0 / (8.0 * kChiMean)) << snr;
    EXPECT_NEAR(level, 0.313329, 1e-6);
  }
}

TEST(NoiseLevelEstimator, FramesWithoutACrossingCarryTheLastLevelForward) {
  const double b = fLevels({kFrameB}, 0.0)[0];
  const std::vector<double> levels = fLevels({kFrameA, kFrameB, kFrameA, kFrameA}, 0.0);
  EXPECT_EQ(levels, (std::vector<double>{0.0, b, b, b}));
}

TEST(NoiseLevelEstimator, InfiniteThresholdFactorSendsEveryFrameToTheFallback) {
  // B has a level of its own at SNR 0 and 2, so its 0.0 here comes from the fallback.
  const std::vector<double> levels = fLevels({kFrameB, std::vector<double>(8, 0.0), kFrameA}, 40.0);
  EXPECT_EQ(levels, (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST(NoiseLevelEstimator, ThresholdAboveTheSentinelDoesNotQualifyAtTheLastIndex) {
  // A constant frame of 1e300: every threshold exceeds the next value, and at
  // the last index it exceeds the sentinel too.
  EXPECT_EQ(fLevels({kFrameB, std::vector<double>(8, 1e300)}, 2.0)[1], fLevels({kFrameB}, 2.0)[0]);
}

TEST(NoiseLevelEstimator, NaNFrameFinishesAndTakesTheFallback) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double b = fLevels({kFrameB}, 2.0)[0];
  const std::vector<double> levels = fLevels({kFrameB, std::vector<double>(8, nan)}, 2.0);
  EXPECT_EQ(levels[1], b);
  // A single NaN among numbers still leaves a level for the frame.
  std::vector<double> mixed = kFrameB;
  mixed[1] = nan;
  EXPECT_EQ(fLevels({mixed}, 2.0).size(), 1u);
}

TEST(NoiseLevelEstimator, SignsOfTheSamplesDoNotMatter) {
  std::vector<double> signedB = kFrameB;
  // The even positions hold 0.12, 0.10, 0.13 and 0.11, the very values B's level is averaged from,
  // so a sign that got through would change the result.
  for (std::size_t i = 0; i < signedB.size(); i += 2) signedB[i] = -signedB[i];
  EXPECT_EQ(fLevels({signedB, kFrameA}, 2.0), fLevels({kFrameB, kFrameA}, 2.0));
}

TEST(NoiseLevelEstimator, ReadsOneChannelAmongInterleavedValues) {
  // Channel 1 holds frame B then frame A; channel 0 holds values that would
  // give other levels if they were read.
  std::vector<double> interleaved;
  for (const auto* frame : {&kFrameB, &kFrameA}) {
    for (const double value : *frame) {
      interleaved.push_back(0.0);
      interleaved.push_back(value);
    }
  }
  // 16 counts the samples of one channel, not the 32 interleaved values.
  const AnalysisSettings settings = fEightSampleFrames(2.0, 16);
  FrameSearcher searcher(8);
  std::vector<double> levels(2);
  fEstimateNoiseLevels(fChannel(interleaved, 2, 1), settings, searcher, levels);
  EXPECT_EQ(levels, fLevels({kFrameB, kFrameA}, 2.0));
}

TEST(NoiseLevelEstimator, NoWholeFrameWritesNoLevel) {
  const AnalysisSettings settings = fEightSampleFrames(2.0, 7);
  ASSERT_EQ(settings.FrameCount, 0);
  std::vector<double> magnitudes(7, 0.5);
  FrameSearcher searcher(8);
  // The span for the levels is empty, so even one write would be out of bounds.
  fEstimateNoiseLevels(ChannelView(std::span(magnitudes)), settings, searcher, {});
}

}  // namespace
}  // namespace osdenoise
