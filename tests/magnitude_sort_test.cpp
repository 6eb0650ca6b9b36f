// The tool's own sort and first pass against the plain method: qsort over
// every frame, all estimates formed. Bit for bit on every frame without NaN.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "suppression/bucket_search.h"
#include "suppression/magnitude_sort.h"
#include "suppression/noise_estimator.h"
#include "support/reference_method.h"

namespace osdenoise {
namespace {

using Generator = std::function<double(std::mt19937_64&)>;

struct FrameKind {
  const char* Name;
  Generator Sample;
};
void PrintTo(const FrameKind& c, std::ostream* out) { *out << c.Name; }

double fGauss(std::mt19937_64& g, double sigma) { return std::normal_distribution<double>(0, sigma)(g); }

const double kMax = std::numeric_limits<double>::max();
const double kDenormal = std::numeric_limits<double>::denorm_min();

const std::vector<FrameKind> kKinds = {
    {"Doubles", [](auto& g) { return fGauss(g, 0.1); }},
    {"Pcm16", [](auto& g) { return std::nearbyint(fGauss(g, 0.03) * 32768) / 32768; }},
    {"Pcm16Quiet", [](auto& g) { return std::nearbyint(fGauss(g, 1.5 / 32768) * 32768) / 32768; }},
    {"Pcm24", [](auto& g) { return std::nearbyint(fGauss(g, 0.01) * 8388608) / 8388608; }},
    {"Floats", [](auto& g) { return static_cast<double>(static_cast<float>(fGauss(g, 0.2))); }},
    {"FloorAndSpeech", [](auto& g) {
       const double u = std::uniform_real_distribution<double>(0, 1)(g);
       const double sign = g() % 2 ? 1.0 : -1.0;
       return sign * (g() % 10 < 6 ? 0.01 + 0.002 * u : 0.3 + u);
     }},
    {"FloorAndSpeechPcm16", [](auto& g) {
       const double u = std::uniform_real_distribution<double>(0, 1)(g);
       const double sign = g() % 2 ? 1.0 : -1.0;
       const double value = g() % 10 < 6 ? 0.01 + 0.002 * u : 0.3 + 0.5 * u;
       return sign * std::nearbyint(value * 32768) / 32768;
     }},
    {"FewTies", [](auto& g) { return 0.125 * static_cast<double>(g() % 4) - 0.25; }},
    {"Constant", [](auto&) { return -0.25; }},
    {"Zeros", [](auto& g) { return g() % 2 ? 0.0 : -0.0; }},
    {"MostlyZeros", [](auto& g) { return g() % 10 ? 0.0 : fGauss(g, 0.5); }},
    {"Denormals", [](auto& g) { return kDenormal * static_cast<double>(g() % 1000) * (g() % 2 ? 1 : -1); }},
    {"DenormalsAndNormals", [](auto& g) { return g() % 2 ? kDenormal * static_cast<double>(g() % 50) : fGauss(g, 1e-300); }},
    {"Infinities", [](auto& g) { return g() % 7 == 0 ? -INFINITY : fGauss(g, 1.0); }},
    {"Huge", [](auto& g) { return g() % 3 == 0 ? kMax : kMax * std::ldexp(1.0, -static_cast<int>(g() % 60)); }},
    {"WideRange", [](auto& g) { return std::ldexp(fGauss(g, 1.0), static_cast<int>(g() % 2000) - 1000); }},
    {"AnyBits", [](auto& g) {
       double value;
       do {
         const std::uint64_t bits = g();
         std::memcpy(&value, &bits, sizeof value);
       } while (std::isnan(value));
       return value;
     }},
};

int fCompare(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a);
  const double y = *static_cast<const double*>(b);
  return x < y ? -1 : (x == y ? 0 : 1);
}

std::vector<double> fFrame(const FrameKind& kind, std::size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<double> frame(size);
  for (double& value : frame) value = kind.Sample(generator);
  return frame;
}

class SortAgainstQsort : public ::testing::TestWithParam<FrameKind> {};

TEST_P(SortAgainstQsort, GivesTheSameBitsOnEveryFrame) {
  for (const std::size_t size : {1u, 2u, 3u, 8u, 160u, 442u, 960u, 3000u}) {
    MagnitudeSorter sorter(size);
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      std::vector<double> frame = fFrame(GetParam(), size, seed * 7919 + size);
      std::vector<double> expected(size);
      for (std::size_t i = 0; i < size; ++i) expected[i] = std::fabs(frame[i]);
      std::qsort(expected.data(), size, sizeof(double), fCompare);
      const std::span<const double> sorted = sorter.fSortMagnitudes(std::span(frame));
      ASSERT_EQ(sorted.size(), size);
      ASSERT_EQ(0, std::memcmp(sorted.data(), expected.data(), size * sizeof(double)))
          << GetParam().Name << " size " << size << " seed " << seed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, SortAgainstQsort, ::testing::ValuesIn(kKinds),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST(MagnitudeSort, NaNsGoAfterEveryNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> frame = {0.5, -nan, 0.25, INFINITY, nan, -0.125, 0.0, -nan};
  MagnitudeSorter sorter(frame.size());
  const std::span<const double> sorted = sorter.fSortMagnitudes(std::span(frame));
  const std::vector<double> numbers(sorted.begin(), sorted.begin() + 5);
  EXPECT_EQ(numbers, (std::vector<double>{0.0, 0.125, 0.25, 0.5, INFINITY}));
  for (std::size_t i = 5; i < 8; ++i) EXPECT_TRUE(std::isnan(sorted[i])) << i;
}

TEST(MagnitudeSort, ReusedForFramesOfAllKindsInTurn) {
  MagnitudeSorter sorter(442);
  for (std::uint64_t round = 0; round < 3; ++round) {
    for (const FrameKind& kind : kKinds) {
      std::vector<double> frame = fFrame(kind, 442, round);
      std::vector<double> expected(442);
      for (std::size_t i = 0; i < 442; ++i) expected[i] = std::fabs(frame[i]);
      std::qsort(expected.data(), expected.size(), sizeof(double), fCompare);
      const std::span<const double> sorted = sorter.fSortMagnitudes(std::span(frame));
      ASSERT_EQ(0, std::memcmp(sorted.data(), expected.data(), 442 * sizeof(double))) << kind.Name;
    }
  }
}

// The bucket search, where it applies, finds the same level as a plain
// search over the fully sorted frame.
TEST(BucketSearchTest, AgreesWithTheSortedSearchOnExactFrames) {
  const std::set<std::string> exact = {"Pcm16", "Pcm16Quiet", "Pcm24", "FloorAndSpeechPcm16",
                                       "FewTies", "Constant", "Zeros"};
  int found = 0;
  for (const FrameKind& kind : kKinds) {
    for (const std::size_t size : {8u, 160u, 960u}) {
      MagnitudeSorter sorter(size);
      BucketSearch search(size);
      for (const double snr : {0.0, 2.0, 5.0}) {
        for (const double confidence : {0.5, 0.95}) {
          const AnalysisSettings settings = fComputeSettings(
              static_cast<std::int32_t>(size), confidence, snr, 1000, static_cast<std::int32_t>(size));
          for (std::uint64_t seed = 0; seed < 8; ++seed) {
            std::vector<double> frame = fFrame(kind, size, seed * 31 + size);
            double level = -1.0;
            const SearchOutcome outcome = search.fSearch(std::span(frame), settings, sorter, level);
            if (exact.count(kind.Name) == 0) continue;
            ASSERT_NE(outcome, SearchOutcome::NotExact) << kind.Name;
            std::vector<double> magnitudes(size);
            for (std::size_t i = 0; i < size; ++i) magnitudes[i] = std::fabs(frame[i]);
            const std::vector<double> expected = testing::fReferenceNoiseLevels(magnitudes, settings);
            // The reference gives 0.0 to a first frame without a crossing.
            if (outcome == SearchOutcome::Found) {
              ++found;
              ASSERT_EQ(std::bit_cast<std::uint64_t>(level), std::bit_cast<std::uint64_t>(expected[0]))
                  << kind.Name << " size " << size << " seed " << seed << " SNR " << snr;
            } else {
              ASSERT_EQ(expected[0], 0.0) << kind.Name << " size " << size << " seed " << seed;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(found, 200);
}

// Frames of three clusters of 16-bit values with random places, spreads and
// weights: crossings at every kind of rank, some just above buckets that
// the search passes over.
TEST(BucketSearchTest, AgreesOnManyClusteredFrames) {
  std::mt19937_64 generator(2026);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int found = 0;
  for (const std::size_t size : {160u, 442u}) {
    MagnitudeSorter sorter(size);
    BucketSearch search(size);
    for (int trial = 0; trial < 1500; ++trial) {
      const double snr = 0.5 + 4.0 * unit(generator);
      const AnalysisSettings settings = fComputeSettings(
          static_cast<std::int32_t>(size), 0.5 + 0.45 * unit(generator), snr, 1000,
          static_cast<std::int32_t>(size));
      double centre[3], spread[3], weight[3];
      for (int k = 0; k < 3; ++k) {
        centre[k] = std::pow(10.0, -3.0 + 2.7 * unit(generator));
        spread[k] = 0.4 * unit(generator) * unit(generator);
        weight[k] = unit(generator);
      }
      std::vector<double> frame(size);
      for (double& value : frame) {
        const double pick = unit(generator) * (weight[0] + weight[1] + weight[2]);
        const int k = pick < weight[0] ? 0 : (pick < weight[0] + weight[1] ? 1 : 2);
        const double magnitude = centre[k] * (1.0 + spread[k] * (2.0 * unit(generator) - 1.0));
        value = std::nearbyint(magnitude * 32768) / 32768 * (generator() % 2 ? 1 : -1);
      }
      double level = -1.0;
      const SearchOutcome outcome = search.fSearch(std::span(frame), settings, sorter, level);
      ASSERT_NE(outcome, SearchOutcome::NotExact);
      std::vector<double> magnitudes(size);
      for (std::size_t i = 0; i < size; ++i) magnitudes[i] = std::fabs(frame[i]);
      const double expected = testing::fReferenceNoiseLevels(magnitudes, settings)[0];
      if (outcome == SearchOutcome::Found) ++found;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(outcome == SearchOutcome::Found ? level : 0.0),
                std::bit_cast<std::uint64_t>(expected))
          << "size " << size << " trial " << trial;
    }
  }
  EXPECT_GT(found, 500);
}

TEST(BucketSearchTest, LeavesInexactFramesToTheFullSort) {
  MagnitudeSorter sorter(160);
  BucketSearch search(160);
  const AnalysisSettings settings = fComputeSettings(20, 0.95, 2.0, 8000, 160);
  for (const char* name : {"Doubles", "Denormals", "Infinities", "Huge", "WideRange"}) {
    const FrameKind& kind = *std::find_if(kKinds.begin(), kKinds.end(),
                                          [&](const FrameKind& k) { return std::string(k.Name) == name; });
    std::vector<double> frame = fFrame(kind, 160, 5);
    double level = -1.0;
    EXPECT_EQ(search.fSearch(std::span(frame), settings, sorter, level), SearchOutcome::NotExact) << name;
  }
}

// The first pass over a recording made of frames of every kind, for several
// signal-to-noise ratios and confidences, against the plain method.
TEST(FirstPass, MatchesThePlainMethodBitForBit) {
  std::vector<double> samples;
  std::mt19937_64 order(99);
  // A long run of inexact frames first, after which the bucket search is
  // only tried now and then.
  for (int repeat = 0; repeat < 40; ++repeat) {
    const std::vector<double> frame = fFrame(kKinds[0], 160, order());
    samples.insert(samples.end(), frame.begin(), frame.end());
  }
  for (int repeat = 0; repeat < 6; ++repeat) {
    for (const FrameKind& kind : kKinds) {
      const std::vector<double> frame = fFrame(kind, 160, order());
      samples.insert(samples.end(), frame.begin(), frame.end());
    }
  }
  for (const double snr : {0.0, 0.5, 2.0, 5.0, 40.0, -1.0}) {
    for (const double confidence : {0.5, 0.95, 0.99}) {
      const AnalysisSettings settings =
          fComputeSettings(20, confidence, snr, 8000, static_cast<std::int32_t>(samples.size()));
      std::vector<double> magnitudes(samples.size());
      for (std::size_t i = 0; i < samples.size(); ++i) magnitudes[i] = std::fabs(samples[i]);
      const std::vector<double> expected = testing::fReferenceNoiseLevels(magnitudes, settings);
      FrameSearcher searcher(static_cast<std::size_t>(settings.FrameSize));
      std::vector<double> levels(static_cast<std::size_t>(settings.FrameCount));
      fEstimateNoiseLevels(ChannelView(std::span(samples)), settings, searcher, levels);
      ASSERT_EQ(levels.size(), expected.size());
      if (settings.ThresholdFactor > 0 && std::isfinite(settings.ThresholdFactor)) {
        // Frames find their crossings at many ranks.
        EXPECT_GT(std::set<double>(levels.begin(), levels.end()).size(), 5u) << snr;
      }
      ASSERT_EQ(0, std::memcmp(levels.data(), expected.data(), levels.size() * sizeof(double)))
          << "SNR " << snr << " confidence " << confidence;
    }
  }
}

}  // namespace
}  // namespace osdenoise
