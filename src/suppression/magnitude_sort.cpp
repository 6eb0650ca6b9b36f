#include "suppression/magnitude_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace osdenoise {
namespace {

// Digits of 8 to 11 bits: about as many buckets as a frame has values, so
// that clearing and summing the counts costs no more than moving the values.
constexpr int kMinDigitBits = 8;
constexpr int kMaxDigitBits = 11;
constexpr int kMaxPasses = (64 + kMinDigitBits - 1) / kMinDigitBits;


// As few digits of at most `maxBits` bits as cover the bits that differ.
RadixDigits fDigits(std::uint64_t varying, int maxBits) {
  RadixDigits digits;
  if (varying == 0) return digits;
  digits.Low = std::countr_zero(varying);
  const int width = 64 - std::countl_zero(varying) - digits.Low;
  digits.Passes = (width + maxBits - 1) / maxBits;
  digits.Bits = (width + digits.Passes - 1) / digits.Passes;
  digits.Mask = (std::uint64_t{1} << digits.Bits) - 1;
  return digits;
}

// Moves the values from `from` to `to` in the order of one digit, keeping
// the order of values with equal digits. `counts` holds the digit's histogram.
void fScatter(const double* from, double* to, std::size_t count, int shift, std::uint64_t mask,
              std::span<std::uint32_t> counts) {
  std::uint32_t position = 0;
  for (std::uint32_t& bucket : counts) {
    const std::uint32_t size = bucket;
    bucket = position;
    position += size;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double value = from[i];
    to[counts[(fMagnitudeKey(value) >> shift) & mask]++] = value;
  }
}

}  // namespace

MagnitudeSorter::MagnitudeSorter(std::size_t frameSize)
    : sorted_(frameSize, "a frame"),
      scratch_(frameSize, "a frame's sort"),
      maxDigitBits_(
          std::clamp(static_cast<int>(std::bit_width(frameSize)), kMinDigitBits, kMaxDigitBits)) {
  counts_.resize(static_cast<std::size_t>(kMaxPasses) << maxDigitBits_);
}

std::size_t MagnitudeSorter::fGatherNonZero(const ChannelView& samples, std::uint64_t& varying) {
  double* gathered = scratch_.data();
  std::size_t count = 0;
  std::uint64_t any = 0;
  std::uint64_t all = ~std::uint64_t{0};
  for (std::size_t i = 0; i < samples.Count; ++i) {
    const double magnitude = std::fabs(samples[i]);
    const std::uint64_t key = fMagnitudeKey(magnitude);
    gathered[count] = magnitude;
    count += key != 0;
    any |= key;
    all &= key != 0 ? key : ~std::uint64_t{0};
  }
  varying = any ^ (count == 0 ? 0 : all);
  return count;
}

void MagnitudeSorter::fCountDigits(std::size_t count, const RadixDigits& digits) {
  const std::size_t buckets = std::size_t{1} << digits.Bits;
  std::fill_n(counts_.begin(), static_cast<std::size_t>(digits.Passes) * buckets, 0u);
  const double* gathered = scratch_.data();
  std::uint32_t* counts = counts_.data();
  if (digits.Passes == 2) {
    // The common case for decoded integer samples, written out so the
    // compiler keeps both counts in one loop without an inner one.
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t key = fMagnitudeKey(gathered[i]) >> digits.Low;
      ++counts[key & digits.Mask];
      ++counts[buckets + ((key >> digits.Bits) & digits.Mask)];
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t key = fMagnitudeKey(gathered[i]) >> digits.Low;
    for (int pass = 0; pass < digits.Passes; ++pass) {
      ++counts[pass * buckets + ((key >> (pass * digits.Bits)) & digits.Mask)];
    }
  }
}

std::span<const double> MagnitudeSorter::fSortMagnitudes(const ChannelView& samples) {
  std::uint64_t varying = 0;
  const std::size_t count = fGatherNonZero(samples, varying);
  const std::size_t zeros = samples.Count - count;
  const RadixDigits digits = fDigits(varying, maxDigitBits_);
  if (digits.Passes == 0) {
    // Every non-zero magnitude is the same value.
    const double value = count == 0 ? 0.0 : scratch_.data()[0];
    std::fill_n(sorted_.data(), zeros, 0.0);
    std::fill_n(sorted_.data() + zeros, count, value);
    return sorted_.span().first(samples.Count);
  }
  fCountDigits(count, digits);

  // The non-zero values move between the two arrays one digit at a time,
  // into the places after the zeros; the zeros then fill the places before.
  const std::size_t buckets = std::size_t{1} << digits.Bits;
  double* from = scratch_.data();
  double* to = sorted_.data() + zeros;
  double* other = scratch_.data() + zeros;
  for (int pass = 0; pass < digits.Passes; ++pass) {
    fScatter(from, to, count, digits.Low + pass * digits.Bits, digits.Mask,
             std::span(counts_).subspan(pass * buckets, buckets));
    from = to;
    std::swap(to, other);
  }
  double* result = from - zeros;
  std::fill_n(result, zeros, 0.0);
  return {result, samples.Count};
}

}  // namespace osdenoise
