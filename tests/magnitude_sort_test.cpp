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

// One way of filling a frame: fFrame and fFromKind call Sample once for each value. Name does
// double duty as the suffix of the generated test names, so it must be unique and made of letters
// and digits, and as the key by which some tests look a kind up.
struct FrameKind {
  const char* Name;
  Generator Sample;
};
// GoogleTest finds this by argument-dependent lookup and then prints the name instead of the raw
// bytes of the struct.
void PrintTo(const FrameKind& c, std::ostream* out) { *out << c.Name; }

// The distribution lives for one call, so nothing it may keep back for a next draw survives, and
// the result depends on the state of the generator alone.
double fGauss(std::mt19937_64& g, double sigma) {
  return std::normal_distribution<double>(0, sigma)(g);
}

const double kMax = std::numeric_limits<double>::max();
// The smallest positive double, 2^-1074. Its small whole multiples are themselves exact doubles.
const double kDenormal = std::numeric_limits<double>::denorm_min();

// No kind may yield a NaN, because the tests below compare whole frames with memcmp after a qsort
// that cannot order NaNs. The first entry must stay a kind with inexact sums, since FirstPass
// takes kKinds[0] for its long opening run.
const std::vector<FrameKind> kKinds = {
    {"Doubles", [](auto& g) { return fGauss(g, 0.1); }},
    {"Pcm16", [](auto& g) { return std::nearbyint(fGauss(g, 0.03) * 32768) / 32768; }},
    {"Pcm16Quiet", [](auto& g) { return std::nearbyint(fGauss(g, 1.5 / 32768) * 32768) / 32768; }},
    {"Pcm24", [](auto& g) { return std::nearbyint(fGauss(g, 0.01) * 8388608) / 8388608; }},
    {"Floats", [](auto& g) { return static_cast<double>(static_cast<float>(fGauss(g, 0.2))); }},
    {"FloorAndSpeech",
     [](auto& g) {
       const double u = std::uniform_real_distribution<double>(0, 1)(g);
       const double sign = g() % 2 ? 1.0 : -1.0;
       // About six samples in ten fall in a narrow floor from 0.01 to 0.012 and the rest between
       // 0.3 and 1.3, which leaves a wide empty gap between the two groups.
       return sign * (g() % 10 < 6 ? 0.01 + 0.002 * u : 0.3 + u);
     }},
    {"FloorAndSpeechPcm16",
     [](auto& g) {
       const double u = std::uniform_real_distribution<double>(0, 1)(g);
       const double sign = g() % 2 ? 1.0 : -1.0;
       const double value = g() % 10 < 6 ? 0.01 + 0.002 * u : 0.3 + 0.5 * u;
       // On 16-bit steps the floor covers only steps 328 to 393 (0.01 * 32768 = 327.68, 0.012 *
       // 32768 = 393.2), so larger frames hold many ties.
       return sign * std::nearbyint(value * 32768) / 32768;
     }},
    {"FewTies", [](auto& g) { return 0.125 * static_cast<double>(g() % 4) - 0.25; }},
    {"Constant", [](auto&) { return -0.25; }},
    {"Zeros", [](auto& g) { return g() % 2 ? 0.0 : -0.0; }},
    {"MostlyZeros", [](auto& g) { return g() % 10 ? 0.0 : fGauss(g, 0.5); }},
    {"Denormals",
     [](auto& g) { return kDenormal * static_cast<double>(g() % 1000) * (g() % 2 ? 1 : -1); }},
    {"DenormalsAndNormals",
     [](auto& g) { return g() % 2 ? kDenormal * static_cast<double>(g() % 50) : fGauss(g, 1e-300); }},
    {"Infinities", [](auto& g) { return g() % 7 == 0 ? -INFINITY : fGauss(g, 1.0); }},
    {"Huge",
     [](auto& g) {
       // A third of the samples are the largest finite double, and two of those already add up to
       // infinity. The others are the same value shifted down by up to 59 powers of two.
       return g() % 3 == 0 ? kMax : kMax * std::ldexp(1.0, -static_cast<int>(g() % 60));
     }},
    {"WideRange",
     [](auto& g) { return std::ldexp(fGauss(g, 1.0), static_cast<int>(g() % 2000) - 1000); }},
    {"AnyBits",
     [](auto& g) {
       double value;
       do {
         const std::uint64_t bits = g();
         // Every 64-bit pattern is a double, so this reaches denormals, infinities and both zeros.
         // Patterns that are NaNs, about one in 2048, are drawn again.
         std::memcpy(&value, &bits, sizeof value);
       } while (std::isnan(value));
       return value;
     }},
};

// Callers must keep NaNs out: with a NaN on either side both comparisons fail and the result is 1
// whichever way round the pair comes, which is no order. Callers also take std::fabs first, so
// -0.0, which compares equal to 0.0 but has other bits, does not occur.
int fCompare(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a);
  const double y = *static_cast<const double*>(b);
  return x < y ? -1 : (x == y ? 0 : 1);
}

// The generator is built afresh from the seed, so kind, size and seed together fix the frame and a
// failure can be repeated from its message.
std::vector<double> fFrame(const FrameKind& kind, std::size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<double> frame(size);
  for (double& value : frame) value = kind.Sample(generator);
  return frame;
}

class SortAgainstQsort : public ::testing::TestWithParam<FrameKind> {};

TEST_P(SortAgainstQsort, GivesTheSameBitsOnEveryFrame) {
  for (const std::size_t size : {1u, 2u, 3u, 8u, 160u, 442u, 960u, 3000u}) {
    // One sorter serves all twenty frames of a size, so anything left over from one frame would
    // show in the next.
    MagnitudeSorter sorter(size);
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      // The seed mixes in the size, so frames of different sizes are not just prefixes of one
      // another.
      std::vector<double> frame = fFrame(GetParam(), size, seed * 7919 + size);
      std::vector<double> expected(size);
      for (std::size_t i = 0; i < size; ++i) expected[i] = std::fabs(frame[i]);
      std::qsort(expected.data(), size, sizeof(double), fCompare);
      const std::span<const double> sorted = sorter.fSortMagnitudes(std::span(frame));
      ASSERT_EQ(sorted.size(), size);
      // Equal magnitudes have equal bits once the sign is gone, so there is only one right
      // sequence of bytes, although qsort promises no order among ties. The size check before this
      // keeps memcmp within both buffers.
      ASSERT_EQ(0, std::memcmp(sorted.data(), expected.data(), size * sizeof(double)))
          << GetParam().Name << " size " << size << " seed " << seed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, SortAgainstQsort, ::testing::ValuesIn(kKinds),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST(MagnitudeSort, NaNsGoAfterEveryNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Five numbers and three NaNs of both signs, so the sorted numbers fill places 0 to 4 and the
  // NaNs places 5 to 7. The infinity shows that NaNs go even after the largest number.
  std::vector<double> frame = {0.5, -nan, 0.25, INFINITY, nan, -0.125, 0.0, -nan};
  MagnitudeSorter sorter(frame.size());
  const std::span<const double> sorted = sorter.fSortMagnitudes(std::span(frame));
  const std::vector<double> numbers(sorted.begin(), sorted.begin() + 5);
  EXPECT_EQ(numbers, (std::vector<double>{0.0, 0.125, 0.25, 0.5, INFINITY}));
  // Only being a NaN is checked, not the sign or payload, so the order among the NaNs is left
  // open.
  for (std::size_t i = 5; i < 8; ++i) EXPECT_TRUE(std::isnan(sorted[i])) << i;
}

TEST(MagnitudeSort, ReusedForFramesOfAllKindsInTurn) {
  // Unlike the test above, the sorter here outlives the change of kind. From the second round on,
  // plain doubles also follow directly after frames of arbitrary bits.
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
  // The kinds whose running sums never round. In Pcm16, for instance, values are multiples of
  // 2^-15, and 960 of them below 1 add up to less than 2^10, so 25 bits are enough where a double
  // has 53.
  const std::set<std::string> exact = {"Pcm16",   "Pcm16Quiet", "Pcm24", "FloorAndSpeechPcm16",
                                       "FewTies", "Constant",   "Zeros"};
  int found = 0;
  for (const FrameKind& kind : kKinds) {
    for (const std::size_t size : {8u, 160u, 960u}) {
      MagnitudeSorter sorter(size);
      BucketSearch search(size);
      for (const double snr : {0.0, 2.0, 5.0}) {
        for (const double confidence : {0.5, 0.95}) {
          // At a rate of 1000 a window of `size` milliseconds holds `size` samples, and with
          // `size` samples in all there is exactly one frame. That is why only expected[0] is read
          // below.
          const AnalysisSettings settings =
              fComputeSettings(static_cast<std::int32_t>(size), confidence, snr, 1000,
                               static_cast<std::int32_t>(size));
          for (std::uint64_t seed = 0; seed < 8; ++seed) {
            std::vector<double> frame = fFrame(kind, size, seed * 31 + size);
            // No level can be negative here, so a search that reports Found without writing its
            // result fails the comparison.
            double level = -1.0;
            const SearchOutcome outcome = search.fSearch(std::span(frame), settings, sorter, level);
            // Other kinds still go through the search, but whether it takes or declines them is
            // left open here.
            if (exact.count(kind.Name) == 0) continue;
            ASSERT_NE(outcome, SearchOutcome::NotExact) << kind.Name;
            std::vector<double> magnitudes(size);
            for (std::size_t i = 0; i < size; ++i) magnitudes[i] = std::fabs(frame[i]);
            const std::vector<double> expected = testing::fReferenceNoiseLevels(magnitudes, settings);
            // The reference gives 0.0 to a first frame without a crossing.
            if (outcome == SearchOutcome::Found) {
              ++found;
              // Comparing the bits is stricter than ==, which would let 0.0 pass for -0.0.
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
  // Without this the test could pass with the search never finding anything. The seven exact kinds
  // make 7 * 3 * 3 * 2 * 8 = 1008 searches.
  EXPECT_GT(found, 200);
}

// Frames of three clusters of 16-bit values with random places, spreads and
// weights: crossings at every kind of rank, some just above buckets that
// the search passes over.
TEST(BucketSearchTest, AgreesOnManyClusteredFrames) {
  // One generator runs through all trials, so a trial depends on every draw before it and cannot
  // be repeated by starting the loop at its number.
  std::mt19937_64 generator(2026);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int found = 0;
  for (const std::size_t size : {160u, 442u}) {
    MagnitudeSorter sorter(size);
    BucketSearch search(size);
    for (int trial = 0; trial < 1500; ++trial) {
      const double snr = 0.5 + 4.0 * unit(generator);
      const AnalysisSettings settings =
          fComputeSettings(static_cast<std::int32_t>(size), 0.5 + 0.45 * unit(generator), snr, 1000,
                           static_cast<std::int32_t>(size));
      double centre[3], spread[3], weight[3];
      for (int k = 0; k < 3; ++k) {
        // Spreads the centres evenly over the exponent, from 0.001 to about 0.5, so that quiet
        // clusters are as common as loud ones.
        centre[k] = std::pow(10.0, -3.0 + 2.7 * unit(generator));
        // The product of two uniform draws leans towards 0, which makes tight clusters frequent.
        // It stays below 0.4, so magnitudes remain positive and under about 0.7.
        spread[k] = 0.4 * unit(generator) * unit(generator);
        weight[k] = unit(generator);
      }
      std::vector<double> frame(size);
      for (double& value : frame) {
        const double pick = unit(generator) * (weight[0] + weight[1] + weight[2]);
        // Picks a cluster in proportion to its weight. With weights 0.2, 0.3 and 0.5 a pick of 0.4
        // is past 0.2 but below 0.5, so it chooses cluster 1.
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
      // A search that finds no crossing leaves no level to compare, so 0.0 takes its place, the
      // value the reference gives to a first frame without one.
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
    // The result is dereferenced without a test for end(), so each name in the list must match an
    // entry of kKinds exactly.
    const FrameKind& kind = *std::find_if(kKinds.begin(), kKinds.end(), [&](const FrameKind& k) {
      return std::string(k.Name) == name;
    });
    std::vector<double> frame = fFrame(kind, 160, 5);
    double level = -1.0;
    // Only the outcome is checked. The caller is expected to turn to the full sort, so nothing is
    // asked of `level`.
    EXPECT_EQ(search.fSearch(std::span(frame), settings, sorter, level), SearchOutcome::NotExact)
        << name;
  }
}

// The first pass over a recording made of frames of every kind, for several
// signal-to-noise ratios and confidences, against the plain method.
TEST(FirstPass, MatchesThePlainMethodBitForBit) {
  std::vector<double> samples;
  // Supplies the seeds of the frames. Being fixed, it gives the same recording on every run.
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
  // Includes ratios for which the threshold factor is not a positive finite number; the check on
  // the variety of levels below steps aside for those.
  for (const double snr : {0.0, 0.5, 2.0, 5.0, 40.0, -1.0}) {
    for (const double confidence : {0.5, 0.95, 0.99}) {
      const AnalysisSettings settings =
          fComputeSettings(20, confidence, snr, 8000, static_cast<std::int32_t>(samples.size()));
      std::vector<double> magnitudes(samples.size());
      for (std::size_t i = 0; i < samples.size(); ++i) magnitudes[i] = std::fabs(samples[i]);
      const std::vector<double> expected = testing::fReferenceNoiseLevels(magnitudes, settings);
      // A new searcher for each setting, so the long inexact run at the start of the recording
      // meets fresh state every time.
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

// The search against the plain method on one frame at a time: a copy of the
// magnitudes sorted with every NaN after the numbers, every running estimate
// formed, every rank from StartRank on examined. A StartRank below 1
// examines no rank.
struct PlainResult {
  // When this is false, Level keeps its 0.0 and means nothing.
  bool Found = false;
  double Level = 0.0;
};

PlainResult fPlainSearch(const std::vector<double>& frame, const AnalysisSettings& settings) {
  std::vector<double> x(frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) x[i] = std::fabs(frame[i]);
  // The comparator puts a number before a NaN and treats two NaNs as equal. A plain a < b would
  // make a NaN equal to every number, which is not a valid ordering for the sort.
  std::stable_sort(x.begin(), x.end(),
                   [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
  const std::int64_t L = static_cast<std::int64_t>(x.size());
  std::vector<double> estimates(x.size());
  double sum = 0.0;
  for (std::int64_t j = 0; j < L; ++j) {
    // The sum must grow from the smallest value up, in the order of the ranks. Rounding depends on
    // the order of addition, and the results are compared to the last bit.
    sum = sum + x[j];
    // ChiMean is multiplied into the count before the single division. Dividing twice would round
    // twice and could change the last bit.
    estimates[j] = sum / (static_cast<double>(j + 1) * settings.ChiMean);
  }
  if (settings.StartRank < 1) return {};
  // StartRank counts from 1 while j counts from 0. A StartRank beyond the frame leaves the loop
  // without a pass, and nothing is found.
  for (std::int64_t j = settings.StartRank - 1; j <= L - 1; ++j) {
    const double theta = estimates[j] * settings.ThresholdFactor;
    // The last rank has no next value, so 1e300 bounds it instead. A threshold above that, or an
    // infinite one, does not qualify even there.
    const double u = j < L - 1 ? x[j + 1] : 1e300;
    // The first rank whose threshold lies between its own value and the next wins, both ends
    // included. For values 1, 1, 10 and a ThresholdFactor twice ChiMean, rank 1 has threshold 2,
    // above the next value 1, and fails; rank 2 has threshold 2 again, between 1 and 10, and
    // qualifies. Any comparison with a NaN is false, so such ranks drop out.
    if (x[j] <= theta && theta <= u) return {true, estimates[j]};
  }
  return {};
}

// Rounds to the nearest multiple of 1/32768: 0.3 is 9830.4 steps and becomes 9830 / 32768.
double fPcm16(double value) { return std::nearbyint(value * 32768) / 32768; }

// Frames made to sit on the edges of the search: values on the thresholds
// of their ranks, on the edges of buckets, in runs of ties.
using FrameMaker =
    std::function<std::vector<double>(std::mt19937_64&, std::size_t, const AnalysisSettings&)>;

// A maker is given the settings as well as the generator, because some frames are built around the
// start rank and the threshold factor under test.
struct SearchCase {
  const char* Name;
  FrameMaker Make;
  // Whether the bucket search must take the frame, its sums being exact.
  bool Exact;
};
void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.Name; }

// Draws from the caller's generator, unlike fFrame, so repeated calls give different frames. The
// name must exist in kKinds, as the search for it is not checked.
std::vector<double> fFromKind(const char* name, std::mt19937_64& g, std::size_t size) {
  const FrameKind& kind = *std::find_if(kKinds.begin(), kKinds.end(), [&](const FrameKind& k) {
    return std::string(k.Name) == name;
  });
  std::vector<double> frame(size);
  for (double& value : frame) value = kind.Sample(g);
  return frame;
}

// Moves the value at sorted rank `rank` onto the 16-bit step nearest its
// threshold, a few times over, since the move changes the threshold.
void fPlaceOnThreshold(std::vector<double>& frame, std::size_t rank,
                       const AnalysisSettings& settings, int offset) {
  for (int round = 0; round < 4; ++round) {
    // Sorts indices rather than values, so that the value found at `rank` can be replaced at its
    // own place in the unsorted frame.
    std::vector<std::size_t> order(frame.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return std::fabs(frame[a]) < std::fabs(frame[b]);
    });
    double sum = 0.0;
    // The sum includes the value about to be moved. This is why moving it shifts its own
    // threshold, and it may also take another rank, so each round sorts again.
    for (std::size_t j = 0; j <= rank; ++j) sum = sum + std::fabs(frame[order[j]]);
    const double threshold =
        sum / (static_cast<double>(rank + 1) * settings.ChiMean) * settings.ThresholdFactor;
    // The offset is in 16-bit steps: a threshold of 0.25 with offset 1 gives 8193 / 32768. An
    // infinite or NaN threshold ends at 1.0, since std::min returns its first argument unless the
    // second is smaller, so the frame stays on 16-bit steps.
    frame[order[rank]] = std::min(1.0, fPcm16(threshold) + offset / 32768.0);
  }
}

// Noise of 16-bit steps kept within twice its deviation: at snr 5 every
// value lies under the threshold of its rank, as in most frames of noise.
std::vector<double> fClippedNoise(std::mt19937_64& g, std::size_t size) {
  std::vector<double> frame(size);
  // Clamping comes before rounding, so values beyond the limit all land on step 1966 of either
  // sign and form a run of ties at the top.
  for (double& value : frame) value = fPcm16(std::clamp(fGauss(g, 0.03), -0.06, 0.06));
  return frame;
}

// The last field of each entry says whether the bucket search is obliged to take the frame. With
// false it may decline, but if it does answer, the answer must still be right.
const std::vector<SearchCase> kSearchCases = {
    {"Pcm16Noise", [](auto& g, std::size_t n, const auto&) { return fFromKind("Pcm16", g, n); }, true},
    {"Pcm16Quiet",
     [](auto& g, std::size_t n, const auto&) { return fFromKind("Pcm16Quiet", g, n); }, true},
    {"Pcm24Noise", [](auto& g, std::size_t n, const auto&) { return fFromKind("Pcm24", g, n); }, true},
    {"FloorAndSpeech",
     [](auto& g, std::size_t n, const auto&) { return fFromKind("FloorAndSpeechPcm16", g, n); }, true},
    {"ClippedNoise", [](auto& g, std::size_t n, const auto&) { return fClippedNoise(g, n); }, true},
    {"LargestOnItsThreshold",
     [](auto& g, std::size_t n, const auto& settings) {
       std::vector<double> frame = fClippedNoise(g, n);
       // The offset is -1, 0 or 1, so the largest value lands one step below, on or one step above
       // its rounded threshold.
       fPlaceOnThreshold(frame, n - 1, settings, static_cast<int>(g() % 3) - 1);
       return frame;
     },
     true},
    {"ValueOnItsThreshold",
     [](auto& g, std::size_t n, const auto& settings) {
       std::vector<double> frame = fFromKind("Pcm16", g, n);
       const std::size_t first = static_cast<std::size_t>(std::max(settings.StartRank, 1)) - 1;
       // Start ranks beyond the frame are tried too. Then there is no rank to place, and n - first
       // would be no valid divisor.
       if (first < n)
         fPlaceOnThreshold(frame, first + g() % (n - first), settings, static_cast<int>(g() % 3) - 1);
       return frame;
     },
     true},
    {"BucketEdges",
     [](auto& g, std::size_t n, const auto&) {
       std::vector<double> frame(n);
       for (double& value : frame) {
         const double power = std::ldexp(1.0, -static_cast<int>(g() % 12));
         const double step = 1.0 / 32768;
         // The powers run from 1 down to 2^-11, which is 16 steps, so even three quarters of the
         // smallest, 12 steps, is a whole number of steps and the sums stay exact. The clip below
         // brings 1 plus a step back to 1.
         const double choices[] = {power, power - step, power + step, 0.75 * power};
         value = std::min(1.0, choices[g() % 4]) * (g() % 2 ? 1 : -1);
       }
       return frame;
     },
     true},
    {"FewTies", [](auto& g, std::size_t n, const auto&) { return fFromKind("FewTies", g, n); }, true},
    {"Constant", [](auto& g, std::size_t n, const auto&) { return fFromKind("Constant", g, n); },
     true},
    {"Zeros", [](auto& g, std::size_t n, const auto&) { return fFromKind("Zeros", g, n); }, true},
    {"ZerosUpToStartRank",
     [](auto& g, std::size_t n, const auto& settings) {
       std::vector<double> frame = fFromKind("Pcm16", g, n);
       // Zeroes either StartRank - 1 values or one more. With the extra zero the sum at the start
       // rank is 0, so under a finite factor the threshold is 0 as well and that rank qualifies at
       // once with level 0.
       const std::size_t zeros =
           std::min<std::size_t>(n, static_cast<std::size_t>(std::max(settings.StartRank, 1)) - 1 +
                                        g() % 2);
       for (std::size_t i = 0; i < zeros; ++i) frame[i] = 0.0;
       return frame;
     },
     true},
    {"NearTheFloor",
     [](auto& g, std::size_t n, const auto&) {
       std::vector<double> frame(n);
       for (double& value : frame)
         value = std::ldexp(static_cast<double>(1 + g() % 64), -905 + static_cast<int>(g() % 8));
       return frame;
     },
     false},
    {"PowersNearTheTop",
     [](auto& g, std::size_t n, const auto&) {
       std::vector<double> frame(n);
       // Values of 2^1021 to 2^1023, where two of the largest already overflow, so running sums
       // reach infinity within a few ranks.
       for (double& value : frame) value = std::ldexp(1.0, 1023 - static_cast<int>(g() % 3));
       return frame;
     },
     false},
    {"Doubles", [](auto& g, std::size_t n, const auto&) { return fFromKind("Doubles", g, n); }, false},
    {"Infinities",
     [](auto& g, std::size_t n, const auto&) { return fFromKind("Infinities", g, n); }, false},
    {"OneInfinity",
     [](auto& g, std::size_t n, const auto&) {
       std::vector<double> frame = fFromKind("Pcm16", g, n);
       // Its magnitude sorts last, so the sums before the final rank are still those of ordinary
       // 16-bit values.
       frame[g() % n] = -INFINITY;
       return frame;
     },
     false},
    {"OneNaN",
     [](auto& g, std::size_t n, const auto&) {
       std::vector<double> frame = fFromKind("Pcm16", g, n);
       frame[g() % n] = std::numeric_limits<double>::quiet_NaN();
       return frame;
     },
     false},
    {"NaNs",
     [](auto&, std::size_t n, const auto&) {
       std::vector<double> frame(n, std::numeric_limits<double>::quiet_NaN());
       // The single number sorts first, but its next value is a NaN, and from the second rank on
       // the sum is one too, so no rank can qualify.
       frame[0] = 0.5;
       return frame;
     },
     false},
    {"Denormals", [](auto& g, std::size_t n, const auto&) { return fFromKind("Denormals", g, n); },
     false},
    {"AnyBits", [](auto& g, std::size_t n, const auto&) { return fFromKind("AnyBits", g, n); }, false},
};

class SearchAgainstPlainMethod : public ::testing::TestWithParam<SearchCase> {};

// Every frame size from the smallest, every snr from 0 to one with an
// infinite threshold factor, and start ranks from the settings' own to ones
// beyond the frame or below the first rank.
TEST_P(SearchAgainstPlainMethod, GivesTheSameLevelToTheBit) {
  const SearchCase& searchCase = GetParam();
  // Seeding from the name gives each case its own sequence, which does not change when cases are
  // added or reordered.
  std::mt19937_64 generator(std::hash<std::string>{}(searchCase.Name));
  int bucketFound = 0;
  for (const std::size_t size : {2u, 4u, 8u, 160u, 442u, 960u}) {
    // All three objects are kept for every setting and trial of a size, so state carried from one
    // search to the next is put to the test as well.
    MagnitudeSorter sorter(size);
    BucketSearch search(size);
    FrameSearcher searcher(size);
    for (const double snr : {0.0, 2.0, 3.0, 5.0, 8.0, 40.0}) {
      const AnalysisSettings derived = fComputeSettings(static_cast<std::int32_t>(size), 0.95, snr,
                                                        1000, static_cast<std::int32_t>(size));
      const auto L = static_cast<std::int32_t>(size);
      for (const std::int32_t startRank : {derived.StartRank, 1, L - 1, L, L + 1, 0, -3}) {
        AnalysisSettings settings = derived;
        settings.StartRank = startRank;
        for (int trial = 0; trial < 6; ++trial) {
          // The settings already carry the replaced start rank here, which the makers that build
          // around that rank rely on.
          const std::vector<double> frame = searchCase.Make(generator, size, settings);
          const PlainResult expected = fPlainSearch(frame, settings);
          // The search gets a copy so that the original can show afterwards that no value was
          // changed.
          std::vector<double> copy = frame;
          double level = -1.0;
          const bool found = fSearchFrame(std::span(copy), settings, searcher, level);
          const std::string where = std::string(searchCase.Name) + " size " + std::to_string(size) +
                                    " snr " + std::to_string(snr) + " start rank " +
                                    std::to_string(startRank) + " trial " + std::to_string(trial);
          ASSERT_EQ(found, expected.Found) << where;
          if (found) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(level), std::bit_cast<std::uint64_t>(expected.Level))
                << where;
          }
          // The frame is only read.
          ASSERT_EQ(0, std::memcmp(copy.data(), frame.data(), size * sizeof(double))) << where;

          double bucketLevel = -1.0;
          const SearchOutcome outcome =
              search.fSearch(std::span(copy), settings, sorter, bucketLevel);
          if (outcome == SearchOutcome::NotExact) {
            // Only frames whose sums may round, or factors without bounds.
            ASSERT_FALSE(searchCase.Exact && settings.ThresholdFactor < INFINITY &&
                         startRank >= 1 && startRank <= L)
                << where;
            continue;
          }
          // Once the bucket search gives an answer it is held to the plain result, even for start
          // ranks outside the frame.
          ASSERT_EQ(outcome == SearchOutcome::Found, expected.Found) << where;
          if (expected.Found) {
            ++bucketFound;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(bucketLevel),
                      std::bit_cast<std::uint64_t>(expected.Level))
                << where;
          }
        }
      }
    }
  }
  // Cases not marked exact may be declined every time, so only the exact ones must have produced a
  // crossing.
  if (searchCase.Exact) {
    EXPECT_GT(bucketFound, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, SearchAgainstPlainMethod, ::testing::ValuesIn(kSearchCases),
                         [](const auto& test) { return std::string(test.param.Name); });

// The worked frames A and B on 16-bit steps, so that their sums are exact and
// the bucket search takes them: the same ranks qualify as in the decimal
// frames, and the plain method gives the same bits.
TEST(BucketSearchTest, WorkedFramesOnSixteenBitSteps) {
  struct Worked {
    const char* Name;
    std::vector<double> Frame;
    double Snr;
    int Rank;  // zero-based, -1 for none
  };
  // Sorted, A begins 0.05, 0.10, 0.15. Rank 1 qualifies if the threshold from the sum 0.15 over
  // two values falls between 0.10 and 0.15.
  const std::vector<double> a = {0.30, 0.10, 0.05, 0.20, 0.90, 0.15, 0.40, 2.00};
  // Sorted, B has 0.10 to 0.13 and then jumps to 0.50. At rank 3 the sum is 0.46, and any
  // threshold from 0.13 to 0.50 qualifies, which is why both ratios stop there.
  const std::vector<double> b = {0.12, 0.80, 0.10, 0.60, 0.13, 0.50, 0.11, 0.70};
  const std::vector<Worked> cases = {
      {"FrameA snr 0", a, 0.0, -1},
      {"FrameA snr 2", a, 2.0, 1},
      {"FrameB snr 0", b, 0.0, 3},
      {"FrameB snr 2", b, 2.0, 3},
  };
  for (const Worked& worked : cases) {
    std::vector<double> frame = worked.Frame;
    for (double& value : frame) value = std::nearbyint(value * 32768) / 32768;
    const AnalysisSettings settings = fComputeSettings(8, 0.5, worked.Snr, 1000, 8);
    // The expected ranks hold only for this start rank: counted from zero, rank 1 is the first one
    // examined.
    ASSERT_EQ(settings.StartRank, 2);
    MagnitudeSorter sorter(8);
    BucketSearch search(8);
    double level = -1.0;
    const SearchOutcome outcome = search.fSearch(std::span(frame), settings, sorter, level);
    ASSERT_NE(outcome, SearchOutcome::NotExact) << worked.Name;
    ASSERT_EQ(outcome == SearchOutcome::Found, worked.Rank >= 0) << worked.Name;
    if (worked.Rank < 0) continue;
    std::vector<double> sorted = frame;
    // Sorting without std::fabs is enough, because the worked values are all positive.
    std::sort(sorted.begin(), sorted.end());
    double sum = 0.0;
    for (int j = 0; j <= worked.Rank; ++j) sum = sum + sorted[j];
    // Has the same form as the estimate in fPlainSearch, one product and one division, so exact
    // equality can be asked for.
    EXPECT_EQ(level, sum / ((worked.Rank + 1) * settings.ChiMean)) << worked.Name;
    EXPECT_EQ(level, fPlainSearch(frame, settings).Level) << worked.Name;
  }
}

}  // namespace
}  // namespace osdenoise
