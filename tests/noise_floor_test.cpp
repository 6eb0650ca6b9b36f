#include "suppression/noise_floor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/recording.h"

namespace osdenoise {
namespace {

// The demo's meter on one channel held whole: frames of rate / 50 samples,
// each one's sum of squares in order over its count; the mean of the
// smallest tenth, summed from the smallest, in dB, at least -200.
double fWholeChannelFloor(const std::vector<double>& values, int rate) {
  const std::size_t frame = static_cast<std::size_t>(std::max(1, rate / 50));
  std::vector<double> powers;
  for (std::size_t start = 0; start + frame <= values.size(); start += frame) {
    double power = 0.0;
    for (std::size_t i = start; i < start + frame; ++i) power += values[i] * values[i];
    powers.push_back(power / static_cast<double>(frame));
  }
  if (powers.empty()) return std::nan("");
  std::sort(powers.begin(), powers.end());
  const std::size_t quietest = std::max<std::size_t>(1, powers.size() / 10);
  double power = 0.0;
  for (std::size_t i = 0; i < quietest; ++i) power += powers[i];
  return 10.0 * std::log10(std::max(power / static_cast<double>(quietest), 1e-20));
}

bool fSameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whatever the pieces the samples come in, the floor is the whole channel's
// to the bit; whole frames measured out of order change nothing either.
TEST(NoiseFloorMeter, PiecesOfAnySizeGiveTheWholeChannelsFloor) {
  std::vector<double> values = testing::fNoisySignal(2345, 0.05, 11);
  const double expected = fWholeChannelFloor(values, 1000);  // frames of 20 samples
  for (const std::size_t piece : {1, 7, 20, 39, 41, 1000, 2345}) {
    NoiseFloorMeter meter(1000, -1);
    NoiseFloorMeter backwards(1000, -1);
    NoiseFloorMeter known(1000, static_cast<std::int64_t>(values.size()));  // keeps 11 of 117
    for (std::size_t start = 0; start < values.size(); start += piece) {
      const ChannelView part =
          ChannelView(std::span(values)).fPart(start, std::min(piece, values.size() - start));
      meter.fAdd(part);
      known.fAdd(part);
      backwards.fAdd(part, [](std::int64_t count, const auto& measure) {
        for (std::int64_t i = count - 1; i >= 0; --i) measure(i);
      });
    }
    EXPECT_TRUE(fSameBits(meter.fDecibels(), expected)) << piece << ": " << meter.fDecibels();
    EXPECT_TRUE(fSameBits(backwards.fDecibels(), expected)) << piece;
    EXPECT_TRUE(fSameBits(known.fDecibels(), expected)) << piece;
  }
}

// A channel of interleaved values is read at its stride.
TEST(NoiseFloorMeter, ReadsOneChannelOfInterleavedValues) {
  const std::vector<double> loud = testing::fNoisySignal(400, 0.5, 1);
  const std::vector<double> quiet = testing::fNoisySignal(400, 0.01, 2);
  std::vector<double> both = testing::fInterleave({loud, quiet});
  NoiseFloorMeter meter(1000, 400);
  meter.fAdd(fChannel(both, 2, 1));
  EXPECT_TRUE(fSameBits(meter.fDecibels(), fWholeChannelFloor(quiet, 1000)));
}

// Silence added as a count is the zeros it stands for.
TEST(NoiseFloorMeter, SilenceCountsAsZeros) {
  std::vector<double> values = testing::fNoisySignal(130, 0.05, 4);
  for (const std::int64_t silent : {0, 5, 10, 75, 1000}) {
    std::vector<double> padded = values;
    padded.resize(values.size() + static_cast<std::size_t>(silent), 0.0);
    for (const std::int64_t length : {std::int64_t{-1}, static_cast<std::int64_t>(padded.size())}) {
      NoiseFloorMeter meter(500, length);  // frames of 10 samples
      meter.fAdd(ChannelView(std::span(values)));
      meter.fAddSilence(silent);
      EXPECT_TRUE(fSameBits(meter.fDecibels(), fWholeChannelFloor(padded, 500))) << silent;
    }
  }
}

TEST(NoiseFloorMeter, EdgeCases) {
  NoiseFloorMeter none(8000, 159);  // frames of 160 samples
  std::vector<double> short_(159, 0.5);
  none.fAdd(ChannelView(std::span(short_)));
  EXPECT_TRUE(std::isnan(none.fDecibels()));

  NoiseFloorMeter silent(8000, 1600);
  silent.fAddSilence(1600);
  EXPECT_EQ(silent.fDecibels(), -200.0);  // the floor of 1e-20

  NoiseFloorMeter slow(20, 1);  // below 50 Hz: frames of one sample
  std::vector<double> one = {0.5};
  slow.fAdd(ChannelView(std::span(one)));
  EXPECT_TRUE(fSameBits(slow.fDecibels(), 10.0 * std::log10(0.25)));
}

}  // namespace
}  // namespace osdenoise
