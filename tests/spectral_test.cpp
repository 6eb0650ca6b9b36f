// The spectral method on plain arrays: the frame layout, its pieces (the
// sorted history, the noise quantile of the analysis, the exponential
// integral), and the streaming processor's reconstruction, invariance to
// blocks and threads, and what it does to tones and noise.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "spectral/fourier.h"
#include "spectral/gain_rules.h"
#include "spectral/sorted_history.h"
#include "spectral/spectral_channel.h"
#include "spectral/spectral_recording.h"
#include "spectral/spectral_settings.h"

namespace osdenoise {
namespace {

// Tests the spectral method on arrays in memory, from its small pieces up to the streaming
// processor. The pieces are held against closed forms, tabulated values or a window sorted afresh.
// fClean drives a SpectralChannel by pushing blocks and then finishing, and its result from one
// block on one thread is the reference for other block sizes, thread counts and interleaved
// channels. fBurstsInNoise supplies a signal shared by several of these tests, and fToneAmplitude
// and fLevelDb measure it over stretches that must stay in step with its cycle of 1.5 s.
struct FrameLengthCase {
  const char* Name;
  std::int64_t Rate;
  std::int64_t Length;
};

class FrameLengthTest : public testing::TestWithParam<FrameLengthCase> {};

TEST_P(FrameLengthTest, IsAQuickMultipleOfFourNear32Ms) {
  const FrameLengthCase& c = GetParam();
  const std::int64_t length = fSpectralFrameLength(c.Rate);
  EXPECT_EQ(length, c.Length);
  // The duration may miss 32 ms by up to 3.5 ms, which leaves room to pick a length that
  // transforms quickly.
  EXPECT_NEAR(static_cast<double>(length) / static_cast<double>(c.Rate), 0.032, 0.0035);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FrameLengthTest,
    testing::Values(FrameLengthCase{"Rate8k", 8000, 256}, FrameLengthCase{"Rate16k", 16000, 512},
                    FrameLengthCase{"Rate22k", 22050, 720}, FrameLengthCase{"Rate44k", 44100, 1440},
                    FrameLengthCase{"Rate48k", 48000, 1536}, FrameLengthCase{"Rate96k", 96000, 3072},
                    FrameLengthCase{"Rate384k", 384000, 12288}),
    [](const testing::TestParamInfo<FrameLengthCase>& test) { return std::string(test.param.Name); });

// The analysis window, which the synthesis window follows, is the periodic
// Hann window: one period of a raised cosine over the frame's N samples,
// w[n] = w[N − n], not the symmetric one over N − 1. So at a hop of a quarter
// frame the windows over any sample sum to 2 and their squares to 3/2: every
// sample weighs the same in the frames that hold it.
TEST(HannWindowTest, IsPeriodicAndSumsToAConstantUnderItsOverlap) {
  for (const std::int64_t rate : {8000, 22050, 44100}) {
    const std::int64_t n = fSpectralFrameLength(rate);
    const std::int64_t hop = n / 4;
    EXPECT_EQ(fHannWindow(0, n), 0.0) << n;
    EXPECT_NEAR(fHannWindow(n / 2, n), 1.0, 1e-15) << n;
    for (std::int64_t i = 1; i < n; ++i)
      ASSERT_NEAR(fHannWindow(i, n), fHannWindow(n - i, n), 1e-15) << "sample " << i << " of " << n;
    for (std::int64_t i = 0; i < hop; ++i) {
      double sum = 0.0;
      double squares = 0.0;
      for (std::int64_t at = i; at < n; at += hop) {
        sum += fHannWindow(at, n);
        squares += fHannWindow(at, n) * fHannWindow(at, n);
      }
      ASSERT_NEAR(sum, 2.0, 1e-12) << "sample " << i << " of " << n;
      ASSERT_NEAR(squares, 1.5, 1e-12) << "sample " << i << " of " << n;
    }
  }
}

TEST(SortedHistoryTest, QuantilesInterpolateBetweenOrderStatistics) {
  // Two bins with room for eight values, of which four are filled: the quantiles must go by the
  // values held, not by the room.
  SortedHistory history(2, 8);
  for (const auto& row : std::vector<std::vector<double>>{{4, 10}, {1, 30}, {3, 20}, {2, 40}})
    history.fInsert(row);
  EXPECT_EQ(history.fQuantile(0, 0.0), 1.0);
  // Quantile q lies at position q x (n - 1) of the sorted values. Here 0.5 x 3 = 1.5, halfway
  // between 2 and 3.
  EXPECT_EQ(history.fQuantile(0, 0.5), 2.5);
  EXPECT_EQ(history.fQuantile(0, 1.0), 4.0);
  // Position 1/3 x 3 = 1, the second smallest of 10, 20, 30 and 40.
  EXPECT_EQ(history.fQuantile(1, 1.0 / 3.0), 20.0);
  // Removal goes by value in each bin separately: 1 and 40 came in with different rows. What
  // remains is 2, 3, 4 in bin 0 and 10, 20, 30 in bin 1.
  history.fRemove(std::vector<double>{1, 40});
  EXPECT_EQ(history.fQuantile(0, 0.0), 2.0);
  EXPECT_EQ(history.fQuantile(1, 1.0), 30.0);
}

TEST(SortedHistoryTest, FollowsASlidingWindowLikeASort) {
  std::mt19937_64 generator(3);
  std::uniform_int_distribution<int> draw(0, 20);  // many ties
  std::vector<double> values(400);
  for (double& v : values) v = draw(generator);
  values[100] = std::nan("");  // a NaN leaves as it came, without upsetting the rest
  const std::size_t width = 31;
  SortedHistory history(1, static_cast<std::int64_t>(width));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i >= width) history.fRemove(std::span(&values[i - width], 1));
    history.fInsert(std::span(&values[i], 1));
    const std::size_t from = i >= width - 1 ? i + 1 - width : 0;
    std::vector<double> window(values.begin() + static_cast<std::ptrdiff_t>(from),
                               values.begin() + static_cast<std::ptrdiff_t>(i + 1));
    if (std::any_of(window.begin(), window.end(), [](double v) { return std::isnan(v); })) continue;
    std::sort(window.begin(), window.end());
    ASSERT_EQ(history.fQuantile(0, 0.0), window.front()) << "after value " << i;
    ASSERT_EQ(history.fQuantile(0, 1.0), window.back()) << "after value " << i;
    if (window.size() == width) {
      ASSERT_EQ(history.fQuantile(0, 0.2), window[6]) << "after value " << i;
    }
  }
}

// A full history slides by replacing its oldest value in every bin at once:
// each bin reads the quantiles of its window sorted afresh, among many ties,
// and a NaN that enters one bin leaves the other bins' quantiles as they were.
TEST(SortedHistoryTest, ReplacingSlidesEveryBinLikeASort) {
  std::mt19937_64 generator(11);
  std::uniform_int_distribution<int> draw(0, 12);  // many ties
  constexpr std::size_t kBins = 5;
  constexpr std::size_t kWidth = 25;
  std::vector<std::vector<double>> rows(600, std::vector<double>(kBins));
  for (auto& row : rows)
    for (double& v : row) v = draw(generator) * 0.25;
  // A row with NaN in one bin and ordinary values in the other four.
  rows[300][2] = std::nan("");
  SortedHistory history(kBins, kWidth);
  // fReplace swaps one row for another and leaves the count as it is, so the history is filled
  // first.
  for (std::size_t i = 0; i < kWidth; ++i) history.fInsert(rows[i]);
  for (std::size_t i = kWidth; i < rows.size(); ++i) {
    history.fReplace(rows[i - kWidth], rows[i]);
    for (std::size_t b = 0; b < kBins; ++b) {
      // Bin 2 is left out from row 300 to the end, so nothing is claimed here about that bin once
      // the NaN has left again.
      if (b == 2 && i >= 300) continue;
      std::vector<double> window;
      for (std::size_t j = i + 1 - kWidth; j <= i; ++j) window.push_back(rows[j][b]);
      std::sort(window.begin(), window.end());
      for (std::size_t rank = 0; rank < kWidth; ++rank) {
        // Asks for each order statistic in turn: rank 6 of 25 is quantile 6 / 24 = 0.25.
        const double quantile = static_cast<double>(rank) / static_cast<double>(kWidth - 1);
        ASSERT_EQ(history.fQuantile(static_cast<std::int64_t>(b), quantile), window[rank])
            << "bin " << b << " after row " << i << ", rank " << rank;
      }
    }
  }
}

TEST(ExponentialIntegralTest, KnownValues) {
  // E1 at points on both sides of where the series gives way to the fraction.
  const std::vector<std::pair<double, double>> known = {{0.1, 1.8229239584193906},
                                                        {0.5, 0.5597735947761608},
                                                        {1.0, 0.21938393439552062},
                                                        {2.0, 0.04890051070806112},
                                                        {10.0, 4.156968929685324e-06}};
  // The tolerance is relative, since the values run from 1.8 down to 4e-6 and a fixed one would
  // say little about the last.
  for (const auto& [x, e1] : known) EXPECT_NEAR(fExponentialIntegral(x), e1, 1e-13 * e1) << x;
}

TEST(GainRuleTest, FloorsAndLimits) {
  // The Wiener gain is snr / (1 + snr), so an SNR of 1 gives 0.5. At 0 the floor of 0.1 takes over
  // in the next line.
  EXPECT_EQ(fWienerGain(1.0, 0.1), 0.5);
  EXPECT_EQ(fWienerGain(0.0, 0.1), 0.1);
  // The old estimate has weight 0.75 and the new one, the posterior SNR less 1, has the rest: 1.5
  // + 0.25 x 4 = 2.5.
  EXPECT_EQ(fPriorSnr(2.0, 5.0, 0.75), 0.75 * 2.0 + 0.25 * 4.0);
  // 0.5 - 1 is negative and counts as 0, which leaves 0.75 x 2 = 1.5.
  EXPECT_EQ(fPriorSnr(2.0, 0.5, 0.75), 1.5);
  // Taking 2 from a power of 4 leaves half of it, and the amplitude gain is the root of that half.
  EXPECT_EQ(fOverSubtractionGain(4.0, 2.0, 0.01), std::sqrt(0.5));
  // More is taken away than there is, so the floor applies. It is a floor on the power gain: 0.25
  // gives an amplitude gain of 0.5.
  EXPECT_EQ(fOverSubtractionGain(1.0, 2.0, 0.25), 0.5);
  EXPECT_EQ(fOverSubtractionGain(4.0, 0.0, 0.0), 1.0);
  // At a high SNR the log-amplitude gain tends to the Wiener gain, at a low
  // one it stops at the floor; it never exceeds 1.
  EXPECT_NEAR(fLogSpectralAmplitudeGain(1000.0, 1001.0, 0.05), 1000.0 / 1001.0, 1e-6);
  EXPECT_EQ(fLogSpectralAmplitudeGain(1e-6, 0.5, 0.05), 0.05);
  EXPECT_LE(fLogSpectralAmplitudeGain(0.5, 0.01, 0.05), 1.0);
}

std::vector<double> fWhiteNoise(std::size_t count, double deviation, std::uint64_t seed) {
  // The fixed seed gives a test the same noise on each run. A count of 0 gives an empty vector.
  std::mt19937_64 generator(seed);
  std::normal_distribution<double> noise(0.0, deviation);
  std::vector<double> values(count);
  for (double& v : values) v = noise(generator);
  return values;
}

TEST(NoiseScaleTest, GammaQuantilesOfKnownLaws) {
  // Shape 1 is the exponential law; shape 1/2 the square of a Gaussian value.
  for (const double q : {0.01, 0.1, 0.2, 0.5, 0.9})
    EXPECT_NEAR(fGammaQuantile(1.0, q), -std::log(1.0 - q), 1e-12) << q;
  // A standard Gaussian value lies within 0.2533 of zero with probability 0.2, and 0.2533 squared
  // is 0.0642.
  EXPECT_NEAR(fGammaQuantile(0.5, 0.2), 0.06418475466, 1e-9);
  EXPECT_NEAR(fGammaQuantile(0.5, 0.5), 0.45493642312, 1e-9);
  // Shape 25, mean 1: within a percent of the normal law's quantile.
  EXPECT_NEAR(fGammaQuantile(25.0, 0.5), 1.0 - 1.0 / 75.0, 1e-3);
}

// The noise quantile of `values` times the scale that their quantiles imply
// for `bin`, over their mean: 1 where the scale is right.
double fScaledQuantileOverMean(const SpectralSettings& settings, std::int64_t bin,
                               std::vector<double> values) {
  // Sorts the function's own copy, which the quantiles below are read from by index.
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    // The index is cut to a whole number, so q must stay below 1 and `values` must not be empty.
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size()))];
  };
  const double noise = at(settings.Options.NoiseQuantile);
  double mean = 0.0;
  for (const double v : values) mean += v / static_cast<double>(values.size());
  // The ratio of the two quantiles tells fNoiseScale how spread the powers are: close to 1 for a
  // steady tone, lower for noise.
  return noise * fNoiseScale(settings, bin, at(settings.Options.ToneQuantile) / noise) / mean;
}


TEST(NoiseScaleTest, RecoversTheMeanOfAnalysedWhiteNoise) {
  // The powers of real frames of white noise, averaged over three frames.
  const SpectralSettings settings = fSpectralSettings(8000, SpectralOptions{});
  const std::int64_t n = settings.FrameLength;
  const std::int64_t hop = settings.Hop;
  const std::vector<double> noise = fWhiteNoise(static_cast<std::size_t>(4000 * hop), 1.0, 11);
  FourierPlans plans(n);
  RealArray samples = fRealArray(n);
  ComplexArray coefficients = fComplexArray(n / 2 + 1);
  std::vector<std::vector<double>> powers;
  // Takes whole frames alone, one hop apart, so the frames overlap as in the analysis.
  for (std::int64_t start = 0; start + n <= static_cast<std::int64_t>(noise.size()); start += hop) {
    for (std::int64_t i = 0; i < n; ++i)
      samples[i] = noise[static_cast<std::size_t>(start + i)] * fHannWindow(i, n);
    plans.fForward(samples.get(), coefficients.get());
    std::vector<double> row;
    // Stays ten bins clear of both ends, where the law of the powers differs, and takes every
    // seventh bin because the Hann window makes close neighbours depend on each other.
    for (std::int64_t b = 10; b < n / 2 - 10; b += 7)
      row.push_back(coefficients[b][0] * coefficients[b][0] + coefficients[b][1] * coefficients[b][1]);
    powers.push_back(row);
  }
  std::vector<double> smoothed;
  // The first and last frames lack a neighbour on one side and serve only as neighbours.
  for (std::size_t k = 1; k + 1 < powers.size(); ++k)
    for (std::size_t b = 0; b < powers[k].size(); ++b)
      smoothed.push_back((powers[k - 1][b] + powers[k][b] + powers[k + 1][b]) / 3.0);
  // White noise has the same law in the bins taken, so their powers are pooled and bin 20 stands
  // for them.
  EXPECT_NEAR(fScaledQuantileOverMean(settings, 20, smoothed), 1.0, 0.03);
}

TEST(NoiseScaleTest, KeepsASteadyToneAndNeverSpreadsBeyondWhiteNoise) {
  SpectralOptions options;
  // With these quantiles an exponential law has -ln(0.95) = 0.051293 and -ln(0.9) = 0.105361, the
  // two numbers whose ratio is passed below.
  options.NoiseQuantile = 0.1;
  options.ToneQuantile = 0.05;
  const SpectralSettings settings = fSpectralSettings(16000, options);
  std::mt19937_64 generator(2);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> tonePlusNoise(20000);
  std::vector<double> exponential(20000);
  for (std::size_t i = 0; i < tonePlusNoise.size(); ++i) {
    const double re = normal(generator);
    const double im = normal(generator);
    // The power of a steady value of 10 with Gaussian noise of deviation 0.1 on both its parts. It
    // stays close to 100, so its low quantiles nearly equal its mean and the scale must be close
    // to 1.
    tonePlusNoise[i] = (10.0 + 0.1 * re) * (10.0 + 0.1 * re) + 0.01 * im * im;
    exponential[i] = re * re + im * im;
  }
  EXPECT_NEAR(fScaledQuantileOverMean(settings, 20, tonePlusNoise), 1.0, 0.01);
  // Powers as spread as those of one frame, unsmoothed, take white noise's scale.
  EXPECT_EQ(fNoiseScale(settings, 20, 0.051293 / 0.105361), settings.ComplexNoiseScale);
  // Equal quantiles mean no spread at all, so the noise quantile is already the mean.
  EXPECT_EQ(fNoiseScale(settings, 20, 1.0), 1.0);
  // Bins 0 and 1 and the last one take the low scale here although the ratios differ, 0.99 and
  // 0.5.
  EXPECT_EQ(fNoiseScale(settings, 0, 0.99), settings.LowNoiseScale);
  EXPECT_EQ(fNoiseScale(settings, 1, 0.5), settings.LowNoiseScale);
  EXPECT_EQ(fNoiseScale(settings, settings.Bins - 1, 0.5), settings.LowNoiseScale);
  // The 0.1 quantile of the square of a standard Gaussian value.
  EXPECT_NEAR(settings.LowNoiseScale, 1.0 / 0.0157907740934, 1e-4);
}

// The number of the thread an item of fRunOnThreeThreads runs on, -1 on
// any other thread.
thread_local int tWorker = -1;

// Runs the items on three threads of the test's own, each item on the
// thread of its number modulo 3, in reverse order. The items an item runs
// run on its thread, under its number, so that a number stands for one
// thread at a time as a pool's thread index does.
void fRunOnThreeThreads(std::int64_t count,
                        const std::function<void(std::int64_t item, int worker)>& work) {
  if (tWorker >= 0) {
    for (std::int64_t item = count - 1; item >= 0; --item) work(item, tWorker);
    return;
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      tWorker = t;
      for (std::int64_t item = count - 1; item >= 0; --item)
        if (item % 3 == t) work(item, t);
    });
  for (std::thread& thread : threads) thread.join();
}

// Cleans `input` handed over in blocks; with `toldLength` the processor is
// told its length beforehand.
std::vector<double> fClean(const SpectralSettings& settings, std::span<const double> input,
                           std::size_t block, const ItemRunner& run = fRunItemsInOrder,
                           int workers = 1, bool toldLength = false) {
  FourierPlans plans(settings.FrameLength);
  SpectralChannel channel(settings, plans, workers, 1,
                          toldLength ? static_cast<std::int64_t>(input.size()) : -1);
  std::vector<double> output;
  for (std::size_t at = 0; at < input.size(); at += block)
    channel.fPush(input.subspan(at, std::min(block, input.size() - at)), output, run);
  channel.fFinish(output, run);
  return output;
}

SpectralSettings fUnitGain(std::int64_t rate) {
  SpectralOptions options;
  options.GainRule = SpectralGainRule::OverSubtraction;
  // With nothing subtracted the gain is 1, as GainRuleTest checks, so what remains is the analysis
  // and the overlapping resynthesis.
  options.Alpha = 0.0;
  options.Beta = 0.0;
  return fSpectralSettings(rate, options);
}

struct ReconstructionCase {
  const char* Name;
  std::int64_t Rate;
  std::size_t Length;
  std::size_t Block;
};

class ReconstructionTest : public testing::TestWithParam<ReconstructionCase> {};

TEST_P(ReconstructionTest, UnitGainGivesTheInputBack) {
  const ReconstructionCase& c = GetParam();
  // 16-bit values, as read from a 16-bit file.
  std::vector<double> input = fWhiteNoise(c.Length, 0.2, 5);
  // Rounds to multiples of 1 / 32768, so that the scaled input is a whole number for the exact
  // comparison below.
  for (double& v : input) v = std::nearbyint(std::clamp(v, -1.0, 1.0) * 32768.0) / 32768.0;
  const std::vector<double> output = fClean(fUnitGain(c.Rate), input, c.Block);
  ASSERT_EQ(output.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    ASSERT_NEAR(output[i], input[i], 1e-12) << "sample " << i;
    // An error of 1e-12 is about 3e-8 of a 16-bit step, so rounding must return the very same
    // integer.
    ASSERT_EQ(std::nearbyint(output[i] * 32768.0), input[i] * 32768.0) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReconstructionTest,
                         testing::Values(ReconstructionCase{"Empty", 8000, 0, 100},
                                         ReconstructionCase{"OneSample", 8000, 1, 100},
                                         ReconstructionCase{"ShorterThanAFrame", 8000, 200, 7},
                                         ReconstructionCase{"SecondsInOddBlocks", 8000, 40000, 999},
                                         ReconstructionCase{"SampleBySample", 8000, 3000, 1},
                                         ReconstructionCase{"Rate44kWhole", 44100, 100000, 100000}),
                         [](const testing::TestParamInfo<ReconstructionCase>& test) {
                           return std::string(test.param.Name);
                         });

// Noise with a tone in bursts (0.5 s on, 1 s off) and a stretch where the
// noise is 12 dB louder.
std::vector<double> fBurstsInNoise(std::int64_t rate, double seconds) {
  std::vector<double> values =
      fWhiteNoise(static_cast<std::size_t>(seconds * static_cast<double>(rate)), 0.01, 9);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(rate);
    if (std::fmod(t, 1.5) < 0.5) values[i] += 0.1 * std::sin(2.0 * std::numbers::pi * 1000.0 * t);
  }
  return values;
}

TEST(SpectralChannelTest, SameBitsWhateverTheBlocksAndThreads) {
  const std::int64_t rate = 16000;
  std::vector<double> input = fBurstsInNoise(rate, 7.0);
  const SpectralSettings settings = fSpectralSettings(rate, SpectralOptions{});
  const std::vector<double> whole = fClean(settings, input, input.size());
  ASSERT_EQ(whole.size(), input.size());
  // The 7 s are 112000 samples. The blocks range from a single sample to 30000, far more than one
  // 512-sample frame, and 4097 falls on no frame boundary.
  for (const std::size_t block : {1, 160, 4097, 30000}) {
    const std::vector<double> output = fClean(settings, input, block, fRunOnThreeThreads, 3);
    ASSERT_EQ(output.size(), whole.size());
    // Compares bits rather than values, so even a zero of the other sign counts as a difference.
    EXPECT_EQ(std::memcmp(output.data(), whole.data(), whole.size() * sizeof(double)), 0)
        << "blocks of " << block;
  }
}

// Values that are not finite, at their places.
struct NotFiniteCase {
  const char* Name;
  std::vector<std::pair<std::size_t, double>> Values;
};

class NotFiniteTest : public testing::TestWithParam<NotFiniteCase> {};

// A value that is not finite, or so large that its power would overflow,
// comes out as it went in; the frames that hold it are passed through, so
// that the samples only they cover come out as they went in; every other
// frame is cleaned as it is with the value taken as 0.
TEST_P(NotFiniteTest, LeavesTheFramesThatHoldItAndCleansTheRestAsIfItWere0) {
  const std::int64_t rate = 8000;
  const SpectralSettings settings = fSpectralSettings(rate, SpectralOptions{});
  const auto hop = static_cast<std::size_t>(settings.Hop);
  std::vector<double> input = fBurstsInNoise(rate, 4.0);
  std::vector<double> zeroed = input;
  std::vector<bool> held(input.size() / hop + 4, false);  // frame k covers hops k − 3 to k
  for (const auto& [at, value] : GetParam().Values) {
    input[at] = value;
    zeroed[at] = 0.0;
    for (std::size_t k = at / hop; k <= at / hop + 3; ++k) held[k] = true;
  }
  const std::vector<double> output = fClean(settings, input, 999);
  const std::vector<double> reference = fClean(settings, zeroed, zeroed.size());
  ASSERT_EQ(output.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::size_t first = i / hop;
    const auto holding = std::count(held.begin() + static_cast<std::ptrdiff_t>(first),
                                    held.begin() + static_cast<std::ptrdiff_t>(first + 4), true);
    if (!std::isfinite(input[i])) {
      ASSERT_EQ(std::memcmp(&output[i], &input[i], sizeof(double)), 0) << "sample " << i;
    } else if (holding == 0) {
      ASSERT_EQ(std::memcmp(&output[i], &reference[i], sizeof(double)), 0) << "sample " << i;
    } else if (holding == 4) {
      ASSERT_NEAR(output[i], input[i], 1e-15 * std::max(1.0, std::abs(input[i]))) << "sample " << i;
    } else {
      ASSERT_TRUE(std::isfinite(output[i])) << "sample " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, NotFiniteTest,
    testing::Values(NotFiniteCase{"OneNaN", {{14000, std::nan("")}}},
                    NotFiniteCase{"HugeValues", {{14000, -1e300}, {14001, 1e200}}},
                    NotFiniteCase{"InfinitiesAtBothEnds",
                                  {{0, std::numeric_limits<double>::infinity()},
                                   {31999, -std::numeric_limits<double>::infinity()}}},
                    NotFiniteCase{"RunOfNaNs",
                                  [] {
                                    std::vector<std::pair<std::size_t, double>> run;
                                    for (std::size_t at = 9000; at < 11000; ++at)
                                      run.emplace_back(at, std::nan(""));
                                    return run;
                                  }()}),
    [](const testing::TestParamInfo<NotFiniteCase>& test) { return std::string(test.param.Name); });

// A processor told the length holds no more frames than that, and gives
// the same bits: lengths from under a frame to beyond every store's size
// unbounded, in blocks and on threads.
TEST(SpectralChannelTest, SameBitsWhenToldTheLength) {
  const std::int64_t rate = 8000;
  const SpectralSettings settings = fSpectralSettings(rate, SpectralOptions{});
  const std::vector<double> input = fBurstsInNoise(rate, 20.0);
  for (const std::size_t length : {1, 300, 12000, 40000, 100000, 160000}) {
    const auto part = std::span(input).first(length);
    const std::vector<double> untold = fClean(settings, part, length);
    const std::vector<double> told = fClean(settings, part, 999, fRunOnThreeThreads, 3, true);
    ASSERT_EQ(told.size(), length);
    EXPECT_EQ(std::memcmp(told.data(), untold.data(), length * sizeof(double)), 0)
        << length << " samples";
  }
}

TEST(SpectralRecordingTest, CleansEachChannelOnItsOwn) {
  const std::int64_t rate = 8000;
  const SpectralSettings settings = fSpectralSettings(rate, SpectralOptions{});
  const std::vector<std::vector<double>> channels = {fBurstsInNoise(rate, 5.0),
                                                     fWhiteNoise(5 * rate, 0.05, 21),
                                                     fWhiteNoise(5 * rate, 0.001, 22)};
  std::vector<double> interleaved;
  for (std::size_t i = 0; i < channels[0].size(); ++i)
    for (const std::vector<double>& channel : channels) interleaved.push_back(channel[i]);
  for (const std::size_t frames : {1, 333, 100000}) {
    SpectralRecording recording(settings, 3, 3);
    std::vector<double> output;
    for (std::size_t at = 0; at < interleaved.size(); at += 3 * frames)
      recording.fPush(std::span(interleaved).subspan(at, std::min(3 * frames, interleaved.size() - at)),
                      output, fRunOnThreeThreads);
    recording.fFinish(output, fRunOnThreeThreads);
    ASSERT_EQ(output.size(), interleaved.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const std::vector<double> alone = fClean(settings, channels[c], channels[c].size());
      for (std::size_t i = 0; i < alone.size(); ++i)
        ASSERT_EQ(std::memcmp(&output[3 * i + c], &alone[i], sizeof(double)), 0)
            << "channel " << c << ", sample " << i << ", blocks of " << frames << " frames";
    }
  }
}

// The level, in dB, of the samples from `from` to `to` seconds.
double fLevelDb(std::span<const double> values, std::int64_t rate, double from, double to) {
  double sum = 0.0;
  const auto first = static_cast<std::size_t>(from * static_cast<double>(rate));
  const auto last = static_cast<std::size_t>(to * static_cast<double>(rate));
  for (std::size_t i = first; i < last; ++i) sum += values[i] * values[i];
  // `to` must lie beyond `from` and within the recording, since the samples are indexed without a
  // check.
  return 10.0 * std::log10(sum / static_cast<double>(last - first));
}

// The amplitude of the 1 kHz tone in the samples from `from` to `to` seconds.
double fToneAmplitude(std::span<const double> values, std::int64_t rate, double from, double to) {
  double sine = 0.0;
  double cosine = 0.0;
  const auto first = static_cast<std::size_t>(from * static_cast<double>(rate));
  const auto last = static_cast<std::size_t>(to * static_cast<double>(rate));
  for (std::size_t i = first; i < last; ++i) {
    const double phase =
        2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / static_cast<double>(rate);
    sine += values[i] * std::sin(phase);
    cosine += values[i] * std::cos(phase);
  }
  return 2.0 * std::hypot(sine, cosine) / static_cast<double>(last - first);
}

TEST(SpectralChannelTest, KeepsAToneAndLowersTheNoiseAroundIt) {
  const std::int64_t rate = 16000;
  const std::vector<double> input = fBurstsInNoise(rate, 9.0);
  const std::vector<double> output = fClean(fSpectralSettings(rate, SpectralOptions{}), input, 4096);
  // Visits the bursts at 1.5, 3, 4.5 and 6 s and leaves out the one at the very start and the last
  // one.
  for (double burst = 1.5; burst < 7.5; burst += 1.5) {
    // Measures 0.1 s inside both edges of the 0.5 s burst: 300 whole periods of 1 kHz.
    const double kept = 20.0 * std::log10(fToneAmplitude(output, rate, burst + 0.1, burst + 0.4) /
                                          fToneAmplitude(input, rate, burst + 0.1, burst + 0.4));
    EXPECT_LT(std::fabs(kept), 0.5) << "tone at " << burst << " s";
    // The tone ends at 0.5 s and returns at 1.5 s, so 0.2 s on each side of the noise stays out of
    // the measurement.
    const double lowered = fLevelDb(input, rate, burst + 0.7, burst + 1.3) -
                           fLevelDb(output, rate, burst + 0.7, burst + 1.3);
    EXPECT_GT(lowered, 15.0) << "noise after the tone at " << burst << " s";
  }
}

TEST(SpectralChannelTest, FollowsNoiseThatStepsUpWithinTheHistory) {
  const std::int64_t rate = 16000;
  const double seconds = 12.0;
  std::vector<double> input = fWhiteNoise(static_cast<std::size_t>(seconds * rate), 0.01, 4);
  for (std::size_t i = input.size() / 2; i < input.size(); ++i) input[i] *= 4.0;
  const SpectralSettings settings = fSpectralSettings(rate, SpectralOptions{});
  const std::vector<double> output = fClean(settings, input, 10000);
  const double history = settings.Options.HistorySeconds;
  // Quiet before the step, and again a history after it.
  for (const auto& [from, to] :
       std::vector<std::pair<double, double>>{{1.0, 6.0 - history / 2},
                                              {6.0 + history, seconds - 1.0}}) {
    const double lowered = fLevelDb(input, rate, from, to) - fLevelDb(output, rate, from, to);
    EXPECT_GT(lowered, 15.0) << from << " s to " << to << " s";
  }
}

}  // namespace
}  // namespace osdenoise
