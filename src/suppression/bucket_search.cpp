#include "suppression/bucket_search.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace osdenoise {
namespace {

// Non-zero magnitudes from 2^-900 to below 2^900 and threshold factors from
// 2^-50 to 2^50: every sum, estimate and threshold of such a frame, and every
// bound on them, is then a normal number far from overflow, so that each
// operation is off by at most 2^-53 of its result.
constexpr double kFloor = 0x1p-900;
constexpr double kCeiling = 0x1p900;
constexpr double kSmallestFactor = 0x1p-50;
constexpr double kLargestFactor = 0x1p50;
// A bound formed in a handful of operations, each off by 2^-53 at most, is
// widened by these to be sure it bounds the value formed in as many others.
constexpr double kWiden = 1.0 + 1e-9;
constexpr double kNarrow = 1.0 - 1e-9;
// Adding and taking away 2^52 rounds a non-negative double below 2^52 to a
// whole number.
constexpr double kRounder = 0x1p52;
// Buckets larger than this are radix sorted rather than insertion sorted.
constexpr std::uint32_t kInsertionLimit = 32;
// Buckets are added to a window of values to be sorted while it holds no
// more values than this; each further window of the same frame may hold four
// times as many as the one before, so that a crossing among many close
// values costs a few reads of the frame, not one for every few buckets.
constexpr std::uint32_t kWindowValues = 32;
constexpr std::uint32_t kWindowGrowth = 4;
// Independent minimums and maximums, so that the read of a frame does not
// wait on one long chain of comparisons.
constexpr std::size_t kLanes = 4;

double fValue(std::uint64_t key) { return std::bit_cast<double>(key); }

void fInsertionSort(double* values, std::uint32_t size) {
  for (std::uint32_t i = 1; i < size; ++i) {
    const double value = values[i];
    std::uint32_t j = i;
    for (; j > 0 && values[j - 1] > value; --j) values[j] = values[j - 1];
    values[j] = value;
  }
}

void fSortBucket(double* values, std::uint32_t size, MagnitudeSorter& sorter) {
  if (size <= kInsertionLimit) {
    fInsertionSort(values, size);
    return;
  }
  const std::span<const double> sorted = sorter.fSortMagnitudes(std::span(values, size));
  std::copy(sorted.begin(), sorted.end(), values);
}

}  // namespace

// How one frame's non-zero magnitudes fall into buckets: bucket d holds the
// keys whose bits above `Shift` equal Base + d; index Buckets collects the
// zeros. Smallest and Largest are the extreme non-zero keys; every
// magnitude times PerStep is a whole number when the frame's sums are exact.
struct BucketSearch::Layout {
  int Shift = 0;
  std::uint64_t Base = 0;
  std::size_t Buckets = 0;
  std::uint64_t Smallest = 0;
  std::uint64_t Largest = 0;
  double PerStep = 1.0;

  // The least and the greatest value that bucket d can hold.
  double fLow(std::size_t d) const { return fValue(std::max((Base + d) << Shift, Smallest)); }
  double fHigh(std::size_t d) const {
    return fValue(std::min(((Base + d + 1) << Shift) - 1, Largest));
  }
};

BucketSearch::BucketSearch(std::size_t frameSize)
    : bucketBits_(std::clamp(static_cast<int>(std::bit_width(frameSize)) - 1, 4, 10)),
      counts_((std::size_t{1} << bucketBits_) + 2),
      sums_(counts_.size()),
      window_(frameSize, "a frame's buckets"),
      factors_(frameSize + 1) {}

namespace {

// The extremes of a frame's non-zero magnitudes, as keys: the smallest less
// one (a zero wraps round to the largest key and so takes no part), and the
// largest. Keys above the largest finite one are NaNs.
struct Extent {
  std::uint64_t SmallestLess1 = ~std::uint64_t{0};
  std::uint64_t Largest = 0;

  void fAdd(std::uint64_t key) {
    SmallestLess1 = std::min(SmallestLess1, key - 1);
    Largest = std::max(Largest, key);
  }
  void fAdd(const Extent& other) {
    SmallestLess1 = std::min(SmallestLess1, other.SmallestLess1);
    Largest = std::max(Largest, other.Largest);
  }
};

template <typename Sample>
Extent fExtentOf(std::size_t count, Sample sample) {
  Extent lanes[kLanes];
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) lanes[k].fAdd(fMagnitudeKey(std::fabs(sample(i + k))));
  }
  for (; i < count; ++i) lanes[0].fAdd(fMagnitudeKey(std::fabs(sample(i))));
  for (std::size_t k = 1; k < kLanes; ++k) lanes[0].fAdd(lanes[k]);
  return lanes[0];
}

Extent fExtentOf(const ChannelView& frame) {
  const double* values = frame.Values;
  if (frame.Stride == 1)
    return fExtentOf(frame.Count, [values](std::size_t i) { return values[i]; });
  return fExtentOf(frame.Count, [&frame](std::size_t i) { return frame[i]; });
}

}  // namespace

// One read of the frame: the range of its non-zero magnitudes, and from it
// the buckets; none when every magnitude is zero. False when the frame holds
// values outside the range the bounds allow.
bool BucketSearch::fMeasure(const ChannelView& frame, Layout& layout) const {
  const Extent extent = fExtentOf(frame);
  if (extent.Largest == 0) return true;
  const std::uint64_t smallest = extent.SmallestLess1 + 1;
  const std::uint64_t largest = extent.Largest;
  // Tiny, subnormal, huge, infinite and NaN magnitudes take the general path.
  if (smallest < fMagnitudeKey(kFloor) || largest >= fMagnitudeKey(kCeiling)) return false;
  const int width = static_cast<int>(std::bit_width(largest - smallest));
  layout.Shift = std::max(0, width - bucketBits_);
  layout.Base = smallest >> layout.Shift;
  layout.Buckets = static_cast<std::size_t>((largest >> layout.Shift) - layout.Base) + 1;
  layout.Smallest = smallest;
  layout.Largest = largest;
  // Every magnitude is below 2^top. When each is also a whole multiple of
  // 2^(top + bits of the frame's length − 53), every sum of some of them is
  // a multiple of that step below 2^53 steps, which a double holds exactly,
  // whatever the order of the additions.
  const int top = static_cast<int>(largest >> 52) - 1023 + 1;
  const int step = top + static_cast<int>(std::bit_width(frame.Count)) - 53;
  layout.PerStep = fValue(static_cast<std::uint64_t>(1023 - step) << 52);
  return true;
}

// Counts and sums the magnitudes of every bucket, and checks that each is a
// whole number of steps. The sums are then exact, so the order in which the
// frame's values arrive does not matter; false when they might not be.
bool BucketSearch::fCount(const ChannelView& frame, const Layout& layout) {
  std::fill_n(counts_.begin(), layout.Buckets + 1, 0u);
  std::fill_n(sums_.begin(), layout.Buckets + 1, 0.0);
  // Held in locals, which the stores into the buckets cannot change.
  const int shift = layout.Shift;
  const std::uint64_t base = layout.Base;
  const std::uint64_t zeros = layout.Buckets;
  const double perStep = layout.PerStep;
  std::uint32_t* counts = counts_.data();
  double* sums = sums_.data();
  bool whole = true;
  for (std::size_t i = 0; i < frame.Count; ++i) {
    const double magnitude = std::fabs(frame[i]);
    const std::uint64_t key = fMagnitudeKey(magnitude);
    const std::uint64_t bucket = key == 0 ? zeros : (key >> shift) - base;
    ++counts[bucket];
    sums[bucket] += magnitude;
    // Below 2^52 steps, so the rounding by kRounder is exact for whole numbers.
    const double steps = magnitude * perStep;
    whole &= (steps + kRounder) - kRounder == steps;
  }
  return whole;
}

// Sorts into the window the values of the buckets from `bucket`, at rank
// `rank`, on, up to the first bucket whose values would make it hold more
// than windowLimit_, and at least the next non-empty bucket.
void BucketSearch::fGather(const ChannelView& frame, const Layout& layout, std::size_t bucket,
                           std::size_t rank, MagnitudeSorter& sorter) {
  std::size_t end = bucket;
  std::uint32_t held = 0;
  int filled = 0;
  while (end < layout.Buckets && (filled < 2 || held + counts_[end] <= windowLimit_)) {
    held += counts_[end];
    filled += counts_[end] != 0;
    ++end;
  }
  const std::uint64_t low = fMagnitudeKey(layout.fLow(bucket));
  const std::uint64_t span =
      (end < layout.Buckets ? (layout.Base + end) << layout.Shift : layout.Largest + 1) - low;
  double* values = window_.data();
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < frame.Count; ++i) {
    const double magnitude = std::fabs(frame[i]);
    values[count] = magnitude;
    count += fMagnitudeKey(magnitude) - low < span;
  }
  fSortBucket(values, count, sorter);
  windowLimit_ *= kWindowGrowth;
  windowFirst_ = bucket;
  windowEnd_ = end;
  windowRank_ = rank;
}

void BucketSearch::fPrepareFactors(const AnalysisSettings& settings) {
  const double T = settings.ThresholdFactor;
  const double c = settings.ChiMean;
  if (factorsFor_[0] == T && factorsFor_[1] == c) return;
  for (std::size_t n = 1; n < factors_.size(); ++n) factors_[n] = T / (static_cast<double>(n) * c);
  factorsFor_[0] = T;
  factorsFor_[1] = c;
}

// The first non-empty bucket above `bucket`, or Buckets when there is none.
std::size_t BucketSearch::fNextBucket(const Layout& layout, std::size_t bucket) const {
  std::size_t d = bucket + 1;
  while (d < layout.Buckets && counts_[d] == 0) ++d;
  return d;
}

// Whether any rank of bucket `bucket`, which starts at rank `rank` after
// values that sum to `below` and ends with the running sum at `sum`, can
// qualify from rank `first` on; `next` is the next non-empty bucket.
// Qualifies sets `level` to the estimate of the bucket's last rank, which is
// then the first that qualifies.
BucketSearch::Verdict BucketSearch::fJudge(const Layout& layout, const AnalysisSettings& settings,
                                           std::size_t bucket, std::size_t next, std::size_t rank,
                                           std::size_t first, double below, double sum,
                                           double& level) const {
  const std::size_t end = rank + counts_[bucket];
  const double low = layout.fLow(bucket);
  const double high = layout.fHigh(bucket);
  const double near = sum * factors_[end];
  // The ranks before the bucket's last have their upper neighbours in the
  // bucket too. The mean of the smallest values grows with their count, and
  // so does the threshold: from the one that the bucket's least possible
  // values would give at rank `from` to the one at its last rank.
  const std::size_t from = std::max(rank, first);
  if (from + 1 < end) {
    const double most = near * kWiden;
    const double least =
        (below + static_cast<double>(from + 1 - rank) * low) * factors_[from + 1] * kNarrow;
    if (!(most < low || least > high)) return Verdict::Examine;
  }
  // The last rank: its value lies in this bucket (it is the frame's largest
  // in the top bucket), its upper neighbour in the next non-empty bucket, or
  // it is the sentinel.
  if (near * kWiden < low) return Verdict::Pass;
  const bool top = next == layout.Buckets;
  const double nextLow = top ? kUpperSentinel : layout.fLow(next);
  const double nextHigh = top ? kUpperSentinel : layout.fHigh(next);
  if (near * kNarrow > nextHigh) return Verdict::Pass;
  const double estimate = sum / (static_cast<double>(end) * settings.ChiMean);
  const double threshold = estimate * settings.ThresholdFactor;
  if (threshold < low || threshold > nextHigh || (top && threshold < high)) return Verdict::Pass;
  if (threshold >= high && threshold <= nextLow) {
    level = estimate;
    return Verdict::Qualifies;
  }
  return Verdict::Examine;
}

// Searches the ranks of bucket `bucket` one by one, in the window of sorted
// values, as over the fully sorted frame.
bool BucketSearch::fExamine(const ChannelView& frame, const Layout& layout,
                            const AnalysisSettings& settings, std::size_t bucket, std::size_t next,
                            std::size_t rank, std::size_t first, double below,
                            MagnitudeSorter& sorter, double& level) {
  const bool held = windowFirst_ <= bucket && bucket < windowEnd_ &&
                    (next < windowEnd_ || windowEnd_ == layout.Buckets);
  if (!held) fGather(frame, layout, bucket, rank, sorter);
  const double* values = window_.data() + (rank - windowRank_);
  const std::size_t end = rank + counts_[bucket];
  double sum = below;
  std::size_t j = rank;
  for (; j < first; ++j) sum = sum + values[j - rank];
  for (; j < end; ++j) {
    const double x = values[j - rank];
    sum = sum + x;
    const double estimate = sum / (static_cast<double>(j + 1) * settings.ChiMean);
    const double threshold = estimate * settings.ThresholdFactor;
    // The next value in the window, the smallest of the next bucket after
    // the last rank, or the sentinel above the frame's largest.
    const double upper = j + 1 < end || next < layout.Buckets ? values[j - rank + 1] : kUpperSentinel;
    if (x <= threshold && threshold <= upper) {
      level = estimate;
      return true;
    }
  }
  return false;
}

SearchOutcome BucketSearch::fSearch(const ChannelView& frame, const AnalysisSettings& settings,
                                    MagnitudeSorter& sorter, double& level) {
  const double T = settings.ThresholdFactor;
  if (!(T >= kSmallestFactor && T <= kLargestFactor)) return SearchOutcome::NotExact;
  if (settings.StartRank < 1) return SearchOutcome::NotFound;
  const auto first = static_cast<std::size_t>(settings.StartRank) - 1;
  if (first >= frame.Count) return SearchOutcome::NotFound;
  Layout layout;
  if (!fMeasure(frame, layout) || !fCount(frame, layout)) return SearchOutcome::NotExact;
  const std::size_t zeros = counts_[layout.Buckets];
  if (first < zeros) {
    // A zero value under a zero threshold, with a neighbour at or above it.
    level = 0.0 / (static_cast<double>(first + 1) * settings.ChiMean);
    return SearchOutcome::Found;
  }
  fPrepareFactors(settings);
  windowFirst_ = windowEnd_ = 0;
  windowLimit_ = kWindowValues;

  double sum = 0.0;
  std::size_t rank = zeros;
  std::size_t d = 0;
  // The buckets wholly below the first rank examined only add to the sum;
  // the one that holds it is not empty.
  for (; rank + counts_[d] <= first; ++d) {
    sum = sum + sums_[d];
    rank += counts_[d];
  }
  while (d < layout.Buckets) {
    const std::uint32_t size = counts_[d];
    const std::size_t next = fNextBucket(layout, d);
    const double below = sum;
    sum = sum + sums_[d];
    // Most buckets of noise pass at once: at a low snr every threshold of
    // their ranks lies below their least possible value; at a high one even
    // the least threshold lies above the greatest value of the next bucket.
    const double low = layout.fLow(d);
    const std::size_t from = std::max(rank, first);
    const double least =
        (below + static_cast<double>(from + 1 - rank) * low) * factors_[from + 1] * kNarrow;
    const double nextHigh = next < layout.Buckets ? layout.fHigh(next) : kUpperSentinel;
    if (!(sum * factors_[rank + size] * kWiden < low || least > nextHigh)) {
      switch (fJudge(layout, settings, d, next, rank, first, below, sum, level)) {
        case Verdict::Pass:
          break;
        case Verdict::Qualifies:
          return SearchOutcome::Found;
        case Verdict::Examine:
          if (fExamine(frame, layout, settings, d, next, rank, first, below, sorter, level)) {
            return SearchOutcome::Found;
          }
          break;
      }
    }
    rank += size;
    d = next;
  }
  return SearchOutcome::NotFound;
}

}  // namespace osdenoise
