#pragma once

#include <cstddef>
#include <span>

namespace osdenoise {

// The samples of one channel, read and rewritten where they stand: sample i
// is Values[i · Stride]. A recording's values come channel by channel within
// each frame, so channel c of a C-channel recording starts at value c with
// stride C; a one-channel recording, or any plain array, has stride 1.
struct ChannelView {
  double* Values = nullptr;
  std::size_t Count = 0;
  std::size_t Stride = 1;

  ChannelView() = default;
  ChannelView(double* values, std::size_t count, std::size_t stride)
      : Values(values), Count(count), Stride(stride) {}
  ChannelView(std::span<double> values) : Values(values.data()), Count(values.size()) {}

  double& operator[](std::size_t i) const { return Values[i * Stride]; }

  // Samples first to first + count − 1 of this channel.
  ChannelView fPart(std::size_t first, std::size_t count) const {
    return {Values + first * Stride, count, Stride};
  }
};

// Channel `channel` of interleaved values with `channels` values per frame.
inline ChannelView fChannel(std::span<double> interleaved, std::size_t channels, std::size_t channel) {
  if (interleaved.empty()) return {nullptr, 0, channels};
  return {interleaved.data() + channel, interleaved.size() / channels, channels};
}

}  // namespace osdenoise
