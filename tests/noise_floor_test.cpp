#include "meters/noise_floor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "support/recording.h"

namespace osdenoise {
namespace {

// The powers of one channel's whole frames of rate / 50 samples (at least one).
std::vector<double> fWholeChannelPowers(const std::vector<double>& values, int rate) {
  return testing::fFramePowers(values, static_cast<std::size_t>(std::max(1, rate / 50)));
}

// The demo's meter on one channel held whole: the mean of the smallest
// tenth of the frame powers, summed from the smallest, in dB, at least -200.
double fWholeChannelFloor(const std::vector<double>& values, int rate) {
  std::vector<double> powers = fWholeChannelPowers(values, rate);
  if (powers.empty()) return std::nan("");
  std::sort(powers.begin(), powers.end());
  const std::size_t quietest = std::max<std::size_t>(1, powers.size() / 10);
  double power = 0.0;
  for (std::size_t i = 0; i < quietest; ++i) power += powers[i];
  return 10.0 * std::log10(std::max(power / static_cast<double>(quietest), 1e-20));
}

// The quietest tenth of the whole channel's frames (at least one), by a
// stable sort: the smallest powers, NaN last, of equal ones the earlier;
// their powers summed in frame order.
QuietFrames fWholeChannelQuietest(const std::vector<double>& values, int rate) {
  const std::vector<double> powers = fWholeChannelPowers(values, rate);
  std::vector<std::int64_t> order(powers.size());
  std::iota(order.begin(), order.end(), std::int64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    const double x = powers[static_cast<std::size_t>(a)];
    const double y = powers[static_cast<std::size_t>(b)];
    return x < y || (!std::isnan(x) && std::isnan(y));
  });
  order.resize(std::min(order.size(), std::max<std::size_t>(1, powers.size() / 10)));
  std::sort(order.begin(), order.end());
  QuietFrames quiet{order, 0.0};
  for (const std::int64_t f : order) quiet.Power += powers[static_cast<std::size_t>(f)];
  return quiet;
}

double fInOrderSum(const std::vector<double>& powers) {
  double sum = 0.0;
  for (const double power : powers) sum += power;
  return sum;
}

bool fSameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A runner that gives the items out last first, as workers may end them.
void fRunItemsBackwards(std::int64_t count,
                        const std::function<void(std::int64_t item, int worker)>& work) {
  for (std::int64_t item = count - 1; item >= 0; --item) work(item, 0);
}

// Whatever the pieces the samples come in, the floor, its frames and the
// sum of all powers are the whole channel's to the bit, whether every power
// is kept or only the quietest tenth; whole frames measured out of order
// change nothing either.
TEST(NoiseFloorMeter, PiecesOfAnySizeGiveTheWholeChannelsFloor) {
  std::vector<double> values = testing::fNoisySignal(2345, 0.05, 11);
  const double expected = fWholeChannelFloor(values, 1000);  // frames of 20 samples
  const QuietFrames quiet = fWholeChannelQuietest(values, 1000);
  const double total = fInOrderSum(fWholeChannelPowers(values, 1000));
  for (const std::size_t piece : {1, 7, 20, 39, 41, 1000, 2345}) {
    NoiseFloorMeter meter(1000, -1);
    NoiseFloorMeter backwards(1000, -1);
    NoiseFloorMeter known(1000, static_cast<std::int64_t>(values.size()));  // keeps 11 of 117
    for (std::size_t start = 0; start < values.size(); start += piece) {
      const ChannelView part =
          ChannelView(std::span(values)).fPart(start, std::min(piece, values.size() - start));
      meter.fAdd(part);
      known.fAdd(part);
      backwards.fAdd(part, fRunItemsBackwards);
    }
    EXPECT_TRUE(fSameBits(meter.fDecibels(), expected)) << piece << ": " << meter.fDecibels();
    EXPECT_TRUE(fSameBits(backwards.fDecibels(), expected)) << piece;
    EXPECT_TRUE(fSameBits(known.fDecibels(), expected)) << piece;
    for (const NoiseFloorMeter* each : {&meter, &backwards, &known}) {
      const QuietFrames found = each->fQuietestFrames();
      EXPECT_EQ(found.Frames, quiet.Frames) << piece;
      EXPECT_TRUE(fSameBits(found.Power, quiet.Power)) << piece;
      EXPECT_TRUE(fSameBits(each->fTotalPower(), total)) << piece;
    }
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
      const QuietFrames quiet = fWholeChannelQuietest(padded, 500);
      EXPECT_EQ(meter.fQuietestFrames().Frames, quiet.Frames) << silent;
      EXPECT_TRUE(fSameBits(meter.fQuietestFrames().Power, quiet.Power)) << silent;
      EXPECT_TRUE(fSameBits(meter.fTotalPower(), fInOrderSum(fWholeChannelPowers(padded, 500))))
          << silent;
    }
  }
}

// Which frames make the quietest tenth, on frames of one sample (a rate
// below 50 Hz), whose powers are the squares of the values.
struct QuietCase {
  const char* Name;
  std::vector<double> Values;
  std::vector<std::int64_t> Frames;  // the quietest tenth, ascending
};

// Frames whose power is not finite are left out of the tenth and of the total.
TEST(NoiseFloorMeter, QuietestFramesAreTheSmallestFinitePowersTheEarlierOfEqualOnes) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> twenty(20, 1.0);
  twenty[3] = twenty[17] = 0.1;
  std::vector<double> nanButOne(20, nan);
  nanButOne[12] = 1.0;
  std::vector<double> falling(30);
  for (std::size_t i = 0; i < falling.size(); ++i) falling[i] = 1.0 / static_cast<double>(i + 1);
  const std::vector<QuietCase> cases = {
      {"ATenthOfTwenty", twenty, {3, 17}},
      {"AtLeastOneTheEarlierOfEqual", {0.5, 0.25, 0.25, 1.0}, {1}},
      {"NaNLeftOut", {nan, 0.5, 1.0}, {1}},
      {"AllButOneNaN", nanButOne, {12}},
      {"InfinitiesLeftOut",
       {inf, 1.0, -inf, 0.5, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
       {3}},
      {"EqualThroughout", std::vector<double>(35, 0.5), {0, 1, 2}},
      {"LaterQuieterOnesTakeThePlace", falling, {27, 28, 29}},
      {"NegativeValues", {-0.5, 0.75, -0.25, 1.0}, {2}},
  };
  for (const QuietCase& c : cases) {
    for (const std::int64_t length : {std::int64_t{-1}, static_cast<std::int64_t>(c.Values.size())}) {
      SCOPED_TRACE(std::string(c.Name) + (length < 0 ? ", length unknown" : ", length known"));
      NoiseFloorMeter meter(20, length);
      std::vector<double> values = c.Values;
      for (std::size_t i = 0; i < values.size(); ++i)
        meter.fAdd(ChannelView(std::span(values)).fPart(i, 1));
      const QuietFrames quiet = meter.fQuietestFrames();
      EXPECT_EQ(quiet.Frames, c.Frames);
      double power = 0.0;  // in frame order
      for (const std::int64_t f : c.Frames) {
        const double x = c.Values[static_cast<std::size_t>(f)];
        power += x * x;
      }
      EXPECT_TRUE(fSameBits(quiet.Power, power)) << quiet.Power;
      double total = 0.0;  // in frame order
      for (const double x : c.Values)
        if (std::isfinite(x)) total += x * x;
      EXPECT_TRUE(fSameBits(meter.fTotalPower(), total)) << meter.fTotalPower();
    }
  }
}

// A meter sums the powers of the frames it follows, in frame order, those
// of the frames after the last whole one (which never come) aside, and
// those of silent frames as zeros.
TEST(NoiseFloorMeter, SumsThePowersOfTheFramesItFollows) {
  std::vector<double> values = testing::fNoisySignal(2345, 0.05, 11);  // 117 frames of 20
  const std::vector<double> powers = fWholeChannelPowers(values, 1000);
  const std::vector<std::int64_t> followed = {0, 5, 6, 116, 120, 200};
  for (const std::int64_t length : {std::int64_t{-1}, std::int64_t{2345 + 75 * 20}}) {
    NoiseFloorMeter meter(1000, length);
    meter.fFollow(followed);
    for (std::size_t start = 0; start < values.size(); start += 333) {
      const std::size_t count = std::min<std::size_t>(333, values.size() - start);
      meter.fAdd(ChannelView(std::span(values)).fPart(start, count), fRunItemsBackwards);
    }
    const double expected = powers[0] + powers[5] + powers[6] + powers[116];
    EXPECT_TRUE(fSameBits(meter.fFollowedPower(), expected)) << length;
    meter.fAddSilence(75 * 20 - 5);  // frame 117, begun, and 74 more: frame 120 is silent
    EXPECT_TRUE(fSameBits(meter.fFollowedPower(), expected)) << length;
  }
}

TEST(NoiseFloorMeter, EdgeCases) {
  NoiseFloorMeter none(8000, 159);  // frames of 160 samples
  std::vector<double> short_(159, 0.5);
  none.fAdd(ChannelView(std::span(short_)));
  EXPECT_TRUE(std::isnan(none.fDecibels()));
  EXPECT_TRUE(none.fQuietestFrames().Frames.empty());
  EXPECT_EQ(none.fQuietestFrames().Power, 0.0);
  EXPECT_EQ(none.fTotalPower(), 0.0);

  NoiseFloorMeter unmeasured(20, 3);  // frames of one sample, none of them finite
  std::vector<double> notFinite = {std::nan(""), std::numeric_limits<double>::infinity(),
                                   std::nan("")};
  unmeasured.fAdd(ChannelView(std::span(notFinite)));
  EXPECT_TRUE(std::isnan(unmeasured.fDecibels()));
  EXPECT_TRUE(unmeasured.fQuietestFrames().Frames.empty());
  EXPECT_EQ(unmeasured.fTotalPower(), 0.0);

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
