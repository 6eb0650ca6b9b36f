#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace osdenoise::quality {

// Converts a signal sampled at `FromRate` Hz to `ToRate` Hz by band-limited
// interpolation: every output value is the input filtered by a Kaiser-windowed
// sinc whose cutoff is the lower of the two Nyquist frequencies, evaluated at
// the output value's instant. Values before the first and after the last
// input value count as zero. The output holds ceil(N · ToRate / FromRate)
// values; at equal rates it is the input.
std::vector<double> fResample(std::span<const double> Signal, std::int64_t FromRate,
                              std::int64_t ToRate);

}  // namespace osdenoise::quality
