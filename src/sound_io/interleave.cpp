/*
 * Copies one channel between its own sequence and the interleaved layout; the sequence's length
 * sets the number of frames. The caller must keep channel within 0 to channels - 1 and interleaved
 * long enough for those frames.
 */
#include "sound_io/interleave.h"

#include <cstddef>

namespace osdenoise {

void fExtractChannel(std::span<const double> interleaved, int channels, int channel,
                     std::span<double> sequence) {
  const auto stride = static_cast<std::size_t>(channels);
  for (std::size_t frame = 0; frame < sequence.size(); ++frame) {
    // With 2 channels, frame 3 of channel 1 lies at 3 * 2 + 1 = 7.
    sequence[frame] = interleaved[frame * stride + static_cast<std::size_t>(channel)];
  }
}

void fInsertChannel(std::span<const double> sequence, int channels, int channel,
                    std::span<double> interleaved) {
  const auto stride = static_cast<std::size_t>(channels);
  for (std::size_t frame = 0; frame < sequence.size(); ++frame) {
    interleaved[frame * stride + static_cast<std::size_t>(channel)] = sequence[frame];
  }
}

}  // namespace osdenoise
