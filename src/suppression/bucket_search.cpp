#include "suppression/bucket_search.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace osdenoise {
namespace {

constexpr std::uint64_t kImplicitBit = std::uint64_t{1} << 52;
constexpr std::uint64_t kInfiniteExponent = 2047;
// Bounds below this might have lost their relative precision to underflow.
constexpr double kSmallestBound = 0x1p-1000;
// Covers the rounding of a bound: up to some thousand additions in the sum
// that bounds the values below a bucket, a few operations after it, and the
// three in the threshold it bounds (each off by 2^-53 at most).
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
// keys whose bits above `Shift` equal Base + d; index Buckets collects the zeros.
struct BucketSearch::Layout {
  std::size_t Zeros = 0;
  std::size_t Count = 0;
  int Shift = 0;
  std::uint64_t Base = 0;
  std::size_t Buckets = 0;

  std::size_t fBucket(std::uint64_t key) const {
    return key == 0 ? Buckets : static_cast<std::size_t>((key >> Shift) - Base);
  }
};

BucketSearch::BucketSearch(std::size_t frameSize)
    : bucketBits_(std::clamp(static_cast<int>(std::bit_width(frameSize)) - 1, 4, 10)),
      counts_((std::size_t{1} << bucketBits_) + 2),
      starts_(counts_.size()),
      values_(frameSize, "a frame's buckets") {}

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
  // Subnormal, infinite and NaN magnitudes take the general path.
  if ((smallest >> 52) == 0 || (largest >> 52) == kInfiniteExponent) return false;
  // Every magnitude is a multiple of 2^(finestStep − 1075) and below
  // 2^(exponent of the largest + 1); the total of Count of them must stay
  // within 53 bits of that step.
  const int finest = static_cast<int>(finestStep) - 1075;
  const int top = static_cast<int>(largest >> 52) - 1023 + 1;
  if (static_cast<int>(std::bit_width(layout.Count)) + top > 53 + finest) return false;

  const int width = static_cast<int>(std::bit_width(largest - smallest));
  layout.Shift = std::max(0, width - bucketBits_);
  layout.Base = smallest >> layout.Shift;
  layout.Buckets = static_cast<std::size_t>((largest >> layout.Shift) - layout.Base) + 1;
  return true;
}

void BucketSearch::fCount(const ChannelView& frame, const Layout& layout) {
  std::fill_n(counts_.begin(), layout.Buckets + 1, 0u);
  for (std::size_t i = 0; i < frame.Count; ++i) ++counts_[layout.fBucket(fMagnitudeKey(std::fabs(frame[i])))];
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

// The smallest magnitude above bucket `bucket`: the upper neighbour of its
// largest value, or the sentinel above the frame's largest.
double BucketSearch::fNextSmallest(const Layout& layout, std::size_t bucket) const {
  for (std::size_t d = bucket + 1; d < layout.Buckets; ++d) {
    if (counts_[d] == 0) continue;
    const double* values = values_.data() + starts_[d] - counts_[d];
    return *std::min_element(values, values + counts_[d]);
  }
  return kUpperSentinel;
}

SearchOutcome BucketSearch::fSearch(const ChannelView& frame, const AnalysisSettings& settings,
                                    MagnitudeSorter& sorter, double& level) {
  const double T = settings.ThresholdFactor;
  const double c = settings.ChiMean;
  if (!(T > 0.0 && T < INFINITY)) return SearchOutcome::NotExact;
  const auto first = static_cast<std::size_t>(settings.StartRank) - 1;
  if (first >= frame.Count) return SearchOutcome::NotFound;
  Layout layout;
  if (!fMeasure(frame, layout)) return SearchOutcome::NotExact;
  if (first < layout.Zeros) {
    // A zero value under a zero threshold, with a neighbour at or above it.
    level = 0.0 / (static_cast<double>(first + 1) * c);
    return SearchOutcome::Found;
  }
  fCount(frame, layout);

  // Until the values are placed in their buckets the sum below a bucket is
  // only bounded from above; from then on it is the exact running sum.
  double sum = 0.0;
  bool scattered = false;
  std::size_t rank = layout.Zeros;
  for (std::size_t d = 0; d < layout.Buckets; ++d) {
    const std::uint32_t size = counts_[d];
    if (size == 0) continue;
    const std::size_t end = rank + size;
    const double high = fValue((layout.Base + d + 1) << layout.Shift);
    double* bucket = values_.data() + (scattered ? starts_[d] - size : 0);
    if (end > first) {
      // Below the bucket's smallest possible value, no threshold of its ranks reaches it.
      const double low = fValue((layout.Base + d) << layout.Shift);
      const double bound = (sum + size * high) / (static_cast<double>(end) * c) * T;
      if (!(bound > kSmallestBound && low > bound * kBoundMargin)) {
        if (!scattered) {
          fScatter(frame, layout);
          scattered = true;
          bucket = values_.data() + starts_[d] - size;
          sum = 0.0;
          for (const double* below = values_.data(); below < bucket; ++below) sum = sum + *below;
        }
        fSortBucket(bucket, size, sorter);
        std::size_t j = rank;
        for (; j < first; ++j) sum = sum + bucket[j - rank];
        for (; j < end; ++j) {
          const double x = bucket[j - rank];
          sum = sum + x;
          const double estimate = sum / (static_cast<double>(j + 1) * c);
          const double threshold = estimate * T;
          const double upper = j + 1 < end ? bucket[j - rank + 1] : fNextSmallest(layout, d);
          if (x <= threshold && threshold <= upper) {
            level = estimate;
            return SearchOutcome::Found;
          }
        }
        rank = end;
        continue;
      }
    }
    if (scattered) {
      for (std::uint32_t i = 0; i < size; ++i) sum = sum + bucket[i];
    } else {
      sum = sum + size * high;
    }
    rank = end;
  }
  return SearchOutcome::NotFound;
}

}  // namespace osdenoise
