#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "suppression/channel_view.h"

namespace osdenoise {

// The noise floor of one channel: the RMS level of the quietest tenth of its
// 20 ms frames, in dB relative to full scale. A recording's frames of
// sample rate / 50 samples (at least one) follow one another from its start;
// each frame's power is the sum of its squared samples, taken in order, over
// their count, and the floor is 10·log10 of the mean of the smallest tenth
// of those powers (at least one; summed from the smallest), at least
// 10·log10(1e-20). The samples after the last whole frame take no part.
//
// The samples come in pieces in recording order, so that the floor is
// measured while a pass goes through the recording; each frame keeps one
// double.
class NoiseFloorMeter {
 public:
  explicit NoiseFloorMeter(std::int32_t sampleRate);

  // The next samples of the channel. The powers of the whole frames among
  // them are measured by `forEach(count, measure)`, which calls
  // `measure(i)` for every i below count, on any threads, and returns once
  // all are done.
  template <typename ForEach>
  void fAdd(const ChannelView& samples, ForEach&& forEach) {
    const std::size_t head = filled_ == 0 ? 0 : std::min(samples.Count, static_cast<std::size_t>(frameSize_ - filled_));
    fAddInOrder(samples.fPart(0, head));
    const auto size = static_cast<std::size_t>(frameSize_);
    const std::size_t whole = (samples.Count - head) / size;
    const std::size_t first = powers_.size();
    powers_.resize(first + whole);
    forEach(static_cast<std::int64_t>(whole), [&, head, size, first](std::int64_t i) {
      const auto frame = static_cast<std::size_t>(i);
      powers_[first + frame] = fFramePower(samples.fPart(head + frame * size, size));
    });
    const std::size_t rest = head + whole * size;
    fAddInOrder(samples.fPart(rest, samples.Count - rest));
  }
  void fAdd(const ChannelView& samples) {
    fAdd(samples, [](std::int64_t count, const auto& measure) {
      for (std::int64_t i = 0; i < count; ++i) measure(i);
    });
  }
  // The next `count` samples, all of them zero.
  void fAddSilence(std::int64_t count);

  // The floor in dB; NaN when no whole frame came.
  double fDecibels() const;

 private:
  // The power of one whole frame.
  static double fFramePower(const ChannelView& frame);
  void fAddInOrder(const ChannelView& samples);
  void fEndFrame();

  std::int64_t frameSize_;
  double power_ = 0.0;     // the sum of squares of the frame under way
  std::int64_t filled_ = 0;  // its samples so far
  std::vector<double> powers_;
};

}  // namespace osdenoise
