#include "suppression/noise_floor.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace osdenoise {
namespace {

// Ascending, with a frame holding a NaN, whose power is NaN, after every number.
bool fQuieter(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

}  // namespace

NoiseFloorMeter::NoiseFloorMeter(std::int32_t sampleRate, std::int64_t samples)
    : frameSize_(std::max<std::int64_t>(1, sampleRate / 50)),
      keep_(samples < 0 ? -1 : std::max<std::int64_t>(1, samples / frameSize_ / 10)) {}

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

void NoiseFloorMeter::fEndFrame() {
  fKeep(power_ / static_cast<double>(frameSize_));
  power_ = 0.0;
  filled_ = 0;
}

// Once as many powers as are kept are there, a new one takes the place of
// the largest when it is quieter.
void NoiseFloorMeter::fKeep(double power) {
  ++frames_;
  if (keep_ < 0) {
    powers_.push_back(power);
    return;
  }
  if (static_cast<std::int64_t>(powers_.size()) < keep_) {
    powers_.push_back(power);
    std::push_heap(powers_.begin(), powers_.end(), fQuieter);
  } else if (fQuieter(power, powers_.front())) {
    std::pop_heap(powers_.begin(), powers_.end(), fQuieter);
    powers_.back() = power;
    std::push_heap(powers_.begin(), powers_.end(), fQuieter);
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
  for (std::int64_t frame = 0; frame < count / frameSize_; ++frame) fKeep(0.0);
  filled_ = count % frameSize_;
}

double NoiseFloorMeter::fDecibels() const {
  if (frames_ == 0) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sorted = powers_;
  const std::size_t quietest =
      std::min(sorted.size(), static_cast<std::size_t>(std::max<std::int64_t>(1, frames_ / 10)));
  std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(quietest),
                    sorted.end(), fQuieter);
  double power = 0.0;
  for (std::size_t i = 0; i < quietest; ++i) power += sorted[i];
  return 10.0 * std::log10(std::max(power / static_cast<double>(quietest), 1e-20));
}

}  // namespace osdenoise
