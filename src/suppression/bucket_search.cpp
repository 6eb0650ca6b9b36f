#include "suppression/bucket_search.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace osdenoise {
namespace {

constexpr std::uint64_t kImplicitBit = std::uint64_t{1} << 52;
// Non-zero magnitudes from 2^-900 to below 2^900 and threshold factors from
// 2^-50 to 2^50: every sum, estimate and threshold of such a frame, and every
// bound on them, is then a normal number far from overflow, so that each
// operation is off by at most 2^-53 of its result.
constexpr std::uint64_t kLowestExponent = 1023 - 900;
constexpr std::uint64_t kHighestExponent = 1023 + 900 - 1;
constexpr double kSmallestFactor = 0x1p-50;
constexpr double kLargestFactor = 0x1p50;
// A bound formed in a handful of operations, each off by 2^-53 at most, is
// widened by this to be sure it bounds the value formed in as many others.
constexpr double kBoundMargin = 1.0 + 1e-9;
// Buckets larger than this are radix sorted rather than insertion sorted.
constexpr std::uint32_t kInsertionLimit = 32;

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
// zeros. Smallest and Largest are the extreme non-zero keys.
struct BucketSearch::Layout {
  std::size_t Zeros = 0;
  std::size_t Count = 0;
  int Shift = 0;
  std::uint64_t Base = 0;
  std::size_t Buckets = 0;
  std::uint64_t Smallest = 0;
  std::uint64_t Largest = 0;

  std::size_t fBucket(std::uint64_t key) const {
    return key == 0 ? Buckets : static_cast<std::size_t>((key >> Shift) - Base);
  }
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
      starts_(counts_.size()),
      values_(frameSize, "a frame's buckets"),
      factors_(frameSize + 1) {}

// One read of the frame: zeros, the range of the other keys, and whether
// every sum of the magnitudes is exact.
bool BucketSearch::fMeasure(const ChannelView& frame, Layout& layout) const {
  std::uint64_t smallestLess1 = ~std::uint64_t{0};  // zero wraps round to the largest
  std::uint64_t largest = 0;
  std::uint64_t finestStep = ~std::uint64_t{0};  // biased exponent of the finest step
  std::size_t zeros = 0;
  for (std::size_t i = 0; i < frame.Count; ++i) {
    const std::uint64_t key = fMagnitudeKey(std::fabs(frame[i]));
    const std::uint64_t zero = key == 0;
    // The place of the lowest set bit of the value; a zero is kept out of the minimum.
    const std::uint64_t step =
        (key >> 52) + static_cast<unsigned>(std::countr_zero(key | kImplicitBit)) + (zero << 12);
    zeros += zero;
    smallestLess1 = std::min(smallestLess1, key - 1);
    largest = std::max(largest, key);
    finestStep = std::min(finestStep, step);
  }
  layout.Zeros = zeros;
  layout.Count = frame.Count - zeros;
  if (layout.Count == 0) return true;
  const std::uint64_t smallest = smallestLess1 + 1;
  // Tiny, subnormal, huge, infinite and NaN magnitudes take the general path.
  if ((smallest >> 52) < kLowestExponent || (largest >> 52) > kHighestExponent) return false;
  // Every magnitude is a multiple of 2^(finestStep − 1075) and below
  // 2^(exponent of the largest + 1); the total of Count of them must stay
  // within 53 bits of that step. Every sum of some of them is then a
  // multiple of the step below 2^53 steps, which a double holds exactly.
  const int finest = static_cast<int>(finestStep) - 1075;
  const int top = static_cast<int>(largest >> 52) - 1023 + 1;
  if (static_cast<int>(std::bit_width(layout.Count)) + top > 53 + finest) return false;

  const int width = static_cast<int>(std::bit_width(largest - smallest));
  layout.Shift = std::max(0, width - bucketBits_);
  layout.Base = smallest >> layout.Shift;
  layout.Buckets = static_cast<std::size_t>((largest >> layout.Shift) - layout.Base) + 1;
  layout.Smallest = smallest;
  layout.Largest = largest;
  return true;
}

// Counts and sums the magnitudes of every bucket. The sums are exact, so
// the order in which the frame's values arrive does not matter.
void BucketSearch::fCount(const ChannelView& frame, const Layout& layout) {
  std::fill_n(counts_.begin(), layout.Buckets + 1, 0u);
  std::fill_n(sums_.begin(), layout.Buckets + 1, 0.0);
  for (std::size_t i = 0; i < frame.Count; ++i) {
    const double magnitude = std::fabs(frame[i]);
    const std::size_t bucket = layout.fBucket(fMagnitudeKey(magnitude));
    ++counts_[bucket];
    sums_[bucket] += magnitude;
  }
}

// Places the non-zero magnitudes bucket by bucket; afterwards starts_[d] is
// the end of bucket d.
void BucketSearch::fScatter(const ChannelView& frame, const Layout& layout) {
  std::uint32_t position = 0;
  for (std::size_t d = 0; d <= layout.Buckets; ++d) {
    starts_[d] = position;
    position += counts_[d];
  }
  double* values = values_.data();
  for (std::size_t i = 0; i < frame.Count; ++i) {
    const double magnitude = std::fabs(frame[i]);
    values[starts_[layout.fBucket(fMagnitudeKey(magnitude))]++] = magnitude;
  }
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
// qualify from rank `first` on. Qualifies sets `level` to the estimate of
// the bucket's last rank, which is then the first that qualifies.
BucketSearch::Verdict BucketSearch::fJudge(const Layout& layout, const AnalysisSettings& settings,
                                           std::size_t bucket, std::size_t rank,
                                           std::size_t first, double below, double sum,
                                           double& level) const {
  const std::size_t end = rank + counts_[bucket];
  const double low = layout.fLow(bucket);
  const double high = layout.fHigh(bucket);
  const std::size_t from = std::max(rank, first);
  // The ranks before the bucket's last have their upper neighbours in the
  // bucket too. The mean of the smallest values grows with their count, and
  // so does the threshold: from the one that the bucket's least possible
  // values would give at rank `from` to the one at its last rank.
  if (from + 1 < end) {
    const double most = sum * factors_[end] * kBoundMargin;
    const double least =
        (below + static_cast<double>(from + 1 - rank) * low) * factors_[from + 1] / kBoundMargin;
    if (!(most < low || least > high)) return Verdict::Examine;
  }
  // The last rank: its value lies in this bucket (it is the frame's largest
  // in the top bucket), its upper neighbour in the next non-empty bucket, or
  // it is the sentinel.
  const double near = sum * factors_[end];
  if (near * kBoundMargin < low) return Verdict::Pass;
  const std::size_t next = fNextBucket(layout, bucket);
  const bool top = next == layout.Buckets;
  const double nextLow = top ? kUpperSentinel : layout.fLow(next);
  const double nextHigh = top ? kUpperSentinel : layout.fHigh(next);
  if (near / kBoundMargin > nextHigh) return Verdict::Pass;
  const double estimate = sum / (static_cast<double>(end) * settings.ChiMean);
  const double threshold = estimate * settings.ThresholdFactor;
  if (threshold < low || threshold > nextHigh || (top && threshold < high)) return Verdict::Pass;
  if (threshold >= high && threshold <= nextLow) {
    level = estimate;
    return Verdict::Qualifies;
  }
  return Verdict::Examine;
}

// Sorts bucket `bucket` and searches its ranks one by one, as over the
// fully sorted frame.
bool BucketSearch::fExamine(const ChannelView& frame, const Layout& layout,
                            const AnalysisSettings& settings, std::size_t bucket,
                            std::size_t rank, std::size_t first, double below,
                            MagnitudeSorter& sorter, double& level) {
  if (!scattered_) {
    fScatter(frame, layout);
    scattered_ = true;
  }
  const std::uint32_t size = counts_[bucket];
  double* values = values_.data() + starts_[bucket] - size;
  fSortBucket(values, size, sorter);
  const std::size_t end = rank + size;
  double sum = below;
  std::size_t j = rank;
  for (; j < first; ++j) sum = sum + values[j - rank];
  for (; j < end; ++j) {
    const double x = values[j - rank];
    sum = sum + x;
    const double estimate = sum / (static_cast<double>(j + 1) * settings.ChiMean);
    const double threshold = estimate * settings.ThresholdFactor;
    double upper = kUpperSentinel;
    if (j + 1 < end) {
      upper = values[j - rank + 1];
    } else if (const std::size_t next = fNextBucket(layout, bucket); next < layout.Buckets) {
      const double* above = values_.data() + starts_[next] - counts_[next];
      upper = *std::min_element(above, above + counts_[next]);
    }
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
  if (!fMeasure(frame, layout)) return SearchOutcome::NotExact;
  if (first < layout.Zeros) {
    // A zero value under a zero threshold, with a neighbour at or above it.
    level = 0.0 / (static_cast<double>(first + 1) * settings.ChiMean);
    return SearchOutcome::Found;
  }
  fCount(frame, layout);
  fPrepareFactors(settings);
  scattered_ = false;

  double sum = 0.0;
  std::size_t rank = layout.Zeros;
  for (std::size_t d = 0; d < layout.Buckets; ++d) {
    const std::uint32_t size = counts_[d];
    if (size == 0) continue;
    const double below = sum;
    sum = sum + sums_[d];
    if (rank + size > first) {
      switch (fJudge(layout, settings, d, rank, first, below, sum, level)) {
        case Verdict::Pass:
          break;
        case Verdict::Qualifies:
          return SearchOutcome::Found;
        case Verdict::Examine:
          if (fExamine(frame, layout, settings, d, rank, first, below, sorter, level)) {
            return SearchOutcome::Found;
          }
          break;
      }
    }
    rank += size;
  }
  return SearchOutcome::NotFound;
}

}  // namespace osdenoise
