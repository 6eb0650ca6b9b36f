/*
 * Checks the values derived from window, confidence, SNR, sample rate and length against worked
 * tables, closed formulas and the edges of the accepted range. Window and rate give the frame
 * size; margin and start rank follow from that size and the confidence, the threshold factor from
 * the SNR, and the frame count from the length. The tests share no state, as each computes its
 * settings afresh. Refusals arrive as exceptions, which are examined for the rule they name and
 * held against fWindowLimits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/failure.h"
#include "params/parameters.h"
#include "suppression/analysis_settings.h"

namespace osdenoise {
namespace {

// Window is in milliseconds and Rate in Hz; the other fields are the results expected at a
// confidence of 0.95, which the test fixes.
struct FrameCase {
  int Window;
  int Rate;
  int FrameSize;
  double Margin;
  int StartRank;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase to name a failing case in readable form.
void PrintTo(const FrameCase& c, std::ostream* out) {
  *out << c.Window << " ms at " << c.Rate << " Hz";
}

class FrameSettings : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameSettings, MatchTheWorkedValuesAtConfidence095) {
  const FrameCase& c = GetParam();
  const AnalysisSettings s = fComputeSettings(c.Window, 0.95, 2.0, c.Rate, 100000);
  EXPECT_EQ(s.FrameSize, c.FrameSize);
  // The tolerance is half a unit of the tenth decimal, to which the table gives its margins.
  EXPECT_NEAR(s.ConfidenceMargin, c.Margin, 5e-11);
  EXPECT_EQ(s.StartRank, c.StartRank);
  EXPECT_EQ(s.ChiDegrees, 1);
  // Integer division drops the part frame: 100000 samples in frames of 220 give 454.
  EXPECT_EQ(s.FrameCount, 100000 / c.FrameSize);
}

// The frame is window × rate / 1000, cut to a whole number and raised to even: 441 at 22050 Hz
// becomes 442, while 220.5 at 11025 Hz becomes 220. The start ranks fit half the frame less frame
// size × margin, rounded down: 80 - 160 × 0.17678 = 51.7 gives 51.
INSTANTIATE_TEST_SUITE_P(Worked, FrameSettings,
                         ::testing::Values(FrameCase{20, 8000, 160, 0.1767766953, 51},
                                           FrameCase{20, 11025, 220, 0.1507556723, 76},
                                           FrameCase{20, 16000, 320, 0.1250000000, 120},
                                           FrameCase{20, 22050, 442, 0.1063589075, 173},
                                           FrameCase{25, 22050, 552, 0.0951733735, 223},
                                           FrameCase{20, 44100, 882, 0.0752923252, 374},
                                           FrameCase{20, 48000, 960, 0.0721687836, 410}));

// A higher confidence widens the interval about the median and so lowers its start: at 8000 Hz,
// 0.5 gives 80 - 8.9, rank 71, and 0.99 gives 80 - 63.2, rank 16.
TEST(AnalysisSettingsTest, StartRankByConfidence) {
  const struct {
    double Confidence;
    int At8000, At22050, At44100;
  } table[] = {{0.5, 71, 206, 420}, {0.9, 60, 187, 394}, {0.95, 51, 173, 374}, {0.99, 16, 115, 292}};
  for (const auto& row : table) {
    EXPECT_EQ(fComputeSettings(20, row.Confidence, 0, 8000, 0).StartRank, row.At8000);
    EXPECT_EQ(fComputeSettings(20, row.Confidence, 0, 22050, 0).StartRank, row.At22050);
    EXPECT_EQ(fComputeSettings(20, row.Confidence, 0, 44100, 0).StartRank, row.At44100);
  }
}

TEST(AnalysisSettingsTest, ConfidenceMarginIsFixedToTheBit) {
  const AnalysisSettings s = fComputeSettings(20, 0.95, 2.0, 22050, 0);
  // Compared without tolerance, so even a regrouping of the formula that rounds differently fails
  // here. The 442 is the 441 samples of 20 ms raised to even.
  EXPECT_EQ(s.ConfidenceMargin, 1.0 / std::sqrt((1.0 - 0.95) * 4.0 * 442.0));
}

// The factor is acosh(exp(SNR²/2)) / SNR: for 2, acosh(7.389) = 2.6885, halved to 1.3443. Zero of
// either sign would divide by zero and is given 1 instead; a negative SNR only turns the sign.
TEST(AnalysisSettingsTest, ThresholdFactorBySnr) {
  const struct {
    double Snr;
    double Factor;
  } table[] = {{0.0, 1.0},          {-0.0, 1.0},          {0.5, 1.0209576910},
               {1.0, 1.0850385019}, {2.0, 1.3442682487},  {3.0, 1.7310387756},
               {5.0, 2.6386294361}, {10.0, 5.0693147181}, {-1.0, -1.0850385019}};
  for (const auto& row : table) {
    EXPECT_NEAR(fComputeSettings(20, 0.95, row.Snr, 8000, 0).ThresholdFactor, row.Factor, 5e-11)
        << row.Snr;
  }
  EXPECT_EQ(fComputeSettings(20, 0.95, 0.0, 8000, 0).ThresholdFactor, 1.0);
  EXPECT_EQ(fComputeSettings(20, 0.95, 2.0, 8000, 0).ThresholdFactor,
            std::acosh(std::exp(2.0 * 2.0 / 2.0)) * (1.0 / 2.0));
  // exp(SNR²/2) is exactly 1 here, and acosh(1) is 0: only an SNR of zero gives 1.
  EXPECT_EQ(fComputeSettings(20, 0.95, 1e-9, 8000, 0).ThresholdFactor, 0.0);
  // exp(800) overflows to infinity, which acosh and the division keep; the sign of the SNR then
  // decides the sign of the result.
  EXPECT_EQ(fComputeSettings(20, 0.95, 40.0, 8000, 0).ThresholdFactor,
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(fComputeSettings(20, 0.95, -40.0, 8000, 0).ThresholdFactor,
            -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(fComputeSettings(20, 0.95, NAN, 8000, 0).ThresholdFactor));
}

TEST(AnalysisSettingsTest, ChiMeanIsTheMeanMagnitudeOfAUnitNormal) {
  const double c = fComputeSettings(20, 0.95, 2.0, 8000, 0).ChiMean;
  // This is the square root of 2/π, written with the gamma function for one degree of freedom.
  EXPECT_EQ(c, std::tgamma(1.0) * 1.4142135623730951 / std::tgamma(0.5));
  EXPECT_NEAR(c, 0.79788456080, 1e-11);
}

TEST(AnalysisSettingsTest, FrameCountIsTheNumberOfWholeFrames) {
  const struct {
    int Samples, Window, Rate, Count;
  } table[] = {{8000, 20, 8000, 50}, {8001, 20, 8000, 50}, {7999, 20, 8000, 49},
               {20, 10, 1000, 2},    {25, 10, 1000, 2},    {0, 20, 8000, 0},
               {159, 20, 8000, 0},   {160, 20, 8000, 1}};
  for (const auto& row : table) {
    EXPECT_EQ(fComputeSettings(row.Window, 0.95, 2.0, row.Rate, row.Samples).FrameCount, row.Count)
        << row.Samples;
  }
}

TEST(AnalysisSettingsTest, FrameCountOfALengthBeyondThirtyTwoBits) {
  // The length needs 64 bits although the frame count fits 32; cut to 32 bits on the way, it would
  // give a wrong count.
  const std::int64_t samples = std::int64_t{3} << 31;  // 6,442,450,944 samples
  EXPECT_EQ(fComputeSettings(20, 0.95, 2.0, 8000, samples).FrameCount, samples / 160);
  // One sample short of a further whole frame, so the count must not round up.
  EXPECT_EQ(fWholeFrames(std::int64_t{160} * 40265318 + 159, 160), 40265318);
}

// The refused pairs cover a product below 1000, which gives no whole sample, zero and negative
// input, and products beyond 32 bits, such as 100000 × 48000 = 4.8 billion.
TEST(AnalysisSettingsTest, FrameShorterThanTwoSamplesIsRefused) {
  const struct {
    int Window, Rate;
  } refused[] = {{0, 8000},   {1, 999},        {-20, 8000},   {20, 0},
                 {20, -8000}, {100000, 48000}, {INT32_MAX, 2}};
  for (const auto& row : refused) {
    EXPECT_THROW(fComputeSettings(row.Window, 0.95, 2.0, row.Rate, 1000), Failure)
        << row.Window << " ms at " << row.Rate;
  }
  // 1000 to 1999 give one sample, raised to the even 2.
  EXPECT_EQ(fComputeSettings(1, 0.5, 2.0, 1000, 10).FrameSize, 2);
  EXPECT_EQ(fComputeSettings(1, 0.5, 2.0, 1999, 10).FrameSize, 2);
}

// The largest product that fits 32 bits gives 2147483 samples, raised to
// 2147484; the refusal gives the rate and the windows the rule keeps there,
// and the param file's text the same bounds as the rule.
TEST(AnalysisSettingsTest, RefusalNamesTheBoundsTheRuleKeeps) {
  EXPECT_EQ(fComputeSettings(1, 0.5, 2.0, INT32_MAX, 10).FrameSize, 2147484);
  // 2147482 is already even and stays as it is.
  EXPECT_EQ(fComputeSettings(1, 0.5, 2.0, 2147482999, 10).FrameSize, 2147482);
  try {
    // 3 × 1073741823 is beyond 32 bits, while 2 × 1073741823 = 2147483646 still fits; hence the
    // longest window of 2 expected below.
    fComputeSettings(3, 0.5, 2.0, INT32_MAX / 2, 10);
    FAIL() << "no failure";
  } catch (const SettingRefused& refused) {
    const SettingRefused::Fact& fact = refused.fFact();
    EXPECT_EQ(fact.Broken, SettingRefused::Rule::FrameAtRate);
    EXPECT_EQ(fact.Value, 3.0);
    EXPECT_EQ(fact.SampleRate, INT32_MAX / 2);
    EXPECT_EQ(fact.Shortest, 1);
    EXPECT_EQ(fact.Longest, 2);
    EXPECT_EQ(fParamRefusalText(fact),
              "param: a window of 3 ms at the recording's 1073741823 Hz does not give a frame of "
              "2 to 2147484 samples; set window so that window × sample rate / 1000 is 1 to "
              "2147483 (raised to an even count)");
  }
}

TEST(AnalysisSettingsTest, ConfidenceOfOneOrMoreIsRefused) {
  // NaN is listed on its own because a plain comparison with 1 is false for it. At 1 the margin's
  // formula would divide by zero, and above 1 take the root of a negative number.
  for (const double confidence : {1.0, 1.5, std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(fComputeSettings(20, confidence, 2.0, 8000, 1000), Failure) << confidence;
  }
}

// The windows fWindowLimits gives are exactly those fComputeSettings takes,
// and a refusal says which value it refuses.
TEST(AnalysisSettingsTest, WindowLimitsAreTheWindowsThatGiveAFrame) {
  for (const std::int32_t rate :
       {1, 7, 999, 1000, 1001, 8000, 22050, 44100, 192000, INT32_MAX / 2, INT32_MAX}) {
    const WindowLimits limits = fWindowLimits(rate);
    // Each bound is tried with its outer neighbour, so a limit that is off by one in either
    // direction shows.
    for (const std::int64_t window :
         {limits.Shortest - 1, limits.Shortest, limits.Longest, limits.Longest + 1}) {
      // A neighbour may not fit the 32-bit window; the cast would then wrap it round and try
      // another window.
      if (window < INT32_MIN || window > INT32_MAX) continue;
      const bool within = window >= limits.Shortest && window <= limits.Longest;
      try {
        fComputeSettings(static_cast<std::int32_t>(window), 0.5, 2.0, rate, 0);
        EXPECT_TRUE(within) << window << " ms at " << rate << " Hz";
      } catch (const SettingRefused& refused) {
        EXPECT_FALSE(within) << window << " ms at " << rate << " Hz: " << refused.what();
        EXPECT_EQ(refused.fSetting(), SettingRefused::Setting::Window);
      }
    }
  }
  // A rate of 0 has no valid window, which the limits express as an empty range.
  EXPECT_LT(fWindowLimits(0).Longest, fWindowLimits(0).Shortest);
  try {
    fComputeSettings(20, 1.0, 2.0, 8000, 0);
    FAIL() << "no failure";
  } catch (const SettingRefused& refused) {
    EXPECT_EQ(refused.fSetting(), SettingRefused::Setting::Confidence);
  }
}

TEST(AnalysisSettingsTest, StartRankBelowOneStartsAtTheSmallestValue) {
  EXPECT_EQ(fComputeSettings(8, 0.95, 2.0, 1000, 100).StartRank, 1);          // bound -3
  EXPECT_EQ(fComputeSettings(2, 0.5, 2.0, 1000, 100).StartRank, 1);           // FrameSize 2
  // 1.0 - 1e-16 rounds to the double just below 1, so it is accepted, yet puts the bound hundreds
  // of millions below rank 1.
  EXPECT_EQ(fComputeSettings(20, 1.0 - 1e-16, 2.0, 8000, 100).StartRank, 1);  // bound far below
  // Half of 8 samples less 2 gives rank 2, so the floor of 1 does not come into play.
  EXPECT_EQ(fComputeSettings(8, 0.5, 2.0, 1000, 100).StartRank, 2);
  // A very low confidence narrows the interval to the median itself.
  EXPECT_EQ(fComputeSettings(20, -std::numeric_limits<double>::infinity(), 2.0, 8000, 100).StartRank,
            80);
}

}  // namespace
}  // namespace osdenoise
