#include "suppression/noise_floor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace osdenoise {

NoiseFloorMeter::NoiseFloorMeter(std::int32_t sampleRate)
    : frameSize_(std::max<std::int64_t>(1, sampleRate / 50)) {}

void NoiseFloorMeter::fEndFrame() {
  powers_.push_back(power_ / static_cast<double>(frameSize_));
  power_ = 0.0;
  filled_ = 0;
}

// The same sum, in the same order, as a frame filled by fAddInOrder.
double NoiseFloorMeter::fFramePower(const ChannelView& frame) {
  double power = 0.0;
  for (std::size_t i = 0; i < frame.Count; ++i) power += frame[i] * frame[i];
  return power / static_cast<double>(frame.Count);
}

void NoiseFloorMeter::fAddInOrder(const ChannelView& samples) {
  for (std::size_t i = 0; i < samples.Count; ++i) {
    const double x = samples[i];
    power_ += x * x;
    if (++filled_ == frameSize_) fEndFrame();
  }
}

// A zero adds nothing to a sum of squares, which starts at +0.0 and stays
// at or above it: whole frames of silence have power 0.
void NoiseFloorMeter::fAddSilence(std::int64_t count) {
  if (count <= 0) return;
  const std::int64_t toEnd = std::min(count, frameSize_ - filled_);
  filled_ += toEnd;
  count -= toEnd;
  if (filled_ < frameSize_) return;
  fEndFrame();
  const std::int64_t whole = count / frameSize_;
  powers_.insert(powers_.end(), static_cast<std::size_t>(whole), 0.0);
  filled_ = count % frameSize_;
}

double NoiseFloorMeter::fDecibels() const {
  if (powers_.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sorted = powers_;
  const std::size_t quietest = std::max<std::size_t>(1, sorted.size() / 10);
  // A frame holding a NaN has a NaN power, which goes after every number.
  std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(quietest),
                    sorted.end(), [](double a, double b) {
                      return a < b || (!std::isnan(a) && std::isnan(b));
                    });
  double power = 0.0;
  for (std::size_t i = 0; i < quietest; ++i) power += sorted[i];
  return 10.0 * std::log10(std::max(power / static_cast<double>(quietest), 1e-20));
}

}  // namespace osdenoise
