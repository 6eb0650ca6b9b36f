#pragma once

#include <span>

namespace osdenoise {

// The library hands over the values of a recording with C channels frame
// after frame, one value per channel in each frame. These copy one channel's
// sequence out of that layout and back into it.
void fExtractChannel(std::span<const double> interleaved, int channels, int channel,
                     std::span<double> sequence);
void fInsertChannel(std::span<const double> sequence, int channels, int channel,
                    std::span<double> interleaved);

}  // namespace osdenoise
