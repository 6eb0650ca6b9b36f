#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "common/sample_buffer.h"
#include "meters/channel_view.h"

namespace osdenoise {

// Sorts the magnitudes of one frame of samples ascending, with any NaN
// placed after every number; on frames without NaN this is the plain
// ascending order. Its arrays are obtained once, for frames of up to
// `frameSize` samples, and reused for every frame.
//
// The bit patterns of non-negative doubles order like unsigned integers, so
// this is a least-significant-digit radix sort over those patterns. It sorts
// only the bits in which the frame's non-zero magnitudes differ: zeros go
// first and take no part, so that a frame of 16-bit samples, whose
// magnitudes differ in some 20 of their 64 bits, needs two passes.
// The bit pattern of a magnitude. For non-negative doubles these order like
// the values, and any NaN with its sign cleared comes after +infinity.
inline std::uint64_t fMagnitudeKey(double magnitude) {
  return std::bit_cast<std::uint64_t>(magnitude);
}

// The bits of the keys that one frame's sort goes through: `Passes` digits
// of `Bits` bits each, from bit `Low` up.
struct RadixDigits {
  int Low = 0;
  int Bits = 0;
  int Passes = 0;
  std::uint64_t Mask = 0;
};

class MagnitudeSorter {
 public:
  explicit MagnitudeSorter(std::size_t frameSize);

  // The magnitudes of `samples`, sorted; valid until the next call.
  std::span<const double> fSortMagnitudes(const ChannelView& samples);

 private:
  // Copies the non-zero magnitudes into the scratch array and returns how
  // many there are, with the bits that differ among them.
  std::size_t fGatherNonZero(const ChannelView& samples, std::uint64_t& varying);
  // Counts every digit of the gathered values in one read.
  void fCountDigits(std::size_t count, const RadixDigits& digits);

  SampleBuffer sorted_;
  SampleBuffer scratch_;
  std::vector<std::uint32_t> counts_;
  int maxDigitBits_;
};

}  // namespace osdenoise
