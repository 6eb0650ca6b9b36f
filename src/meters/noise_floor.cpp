#include "meters/noise_floor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace osdenoise {

bool NoiseFloorMeter::fBefore(const KeptPower& a, const KeptPower& b) {
  if (a.Power != b.Power) return a.Power < b.Power;
  return a.Frame < b.Frame;
}

NoiseFloorMeter::NoiseFloorMeter(std::int32_t sampleRate, std::int64_t samples)
    : frameSize_(std::max<std::int64_t>(1, sampleRate / 50)),
      keep_(samples < 0 ? -1 : std::max<std::int64_t>(1, samples / frameSize_ / 10)) {}

// Each frame's power is a short sum: the workers take them in runs of a few.
void NoiseFloorMeter::fAdd(const ChannelView& samples, const ItemRunner& run) {
  constexpr std::int64_t kRun = 16;
  const auto size = static_cast<std::size_t>(frameSize_);
  const std::size_t head =
      filled_ == 0 ? 0 : std::min(samples.Count, size - static_cast<std::size_t>(filled_));
  fAddInOrder(samples.fPart(0, head));
  const std::size_t whole = (samples.Count - head) / size;
  measured_.resize(whole);
  const auto frames = static_cast<std::int64_t>(whole);
  run((frames + kRun - 1) / kRun, [&](std::int64_t item, int) {
    const std::int64_t end = std::min(frames, (item + 1) * kRun);
    for (auto frame = static_cast<std::size_t>(item * kRun); frame < static_cast<std::size_t>(end);
         ++frame) {
      measured_[frame] = fFramePower(samples.fPart(head + frame * size, size));
    }
  });
  for (const double power : measured_) fKeep(power);
  const std::size_t rest = head + whole * size;
  fAddInOrder(samples.fPart(rest, samples.Count - rest));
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

void NoiseFloorMeter::fEndFrame() {
  fKeep(power_ / static_cast<double>(frameSize_));
  power_ = 0.0;
  filled_ = 0;
}

// Once `most` powers are kept, a new one takes the place of the last of
// them when it comes before it; of equal powers the one kept came earlier,
// so it stays.
void NoiseFloorMeter::fOffer(std::vector<KeptPower>& kept, KeptPower power, std::size_t most) {
  if (kept.size() < most) {
    kept.push_back(power);
    std::push_heap(kept.begin(), kept.end(), fBefore);
  } else if (fBefore(power, kept.front())) {
    std::pop_heap(kept.begin(), kept.end(), fBefore);
    kept.back() = power;
    std::push_heap(kept.begin(), kept.end(), fBefore);
  }
}

void NoiseFloorMeter::fKeep(double power) {
  const std::int64_t frame = frames_++;
  if (nextFollowed_ < followed_.size() && followed_[nextFollowed_] == frame) {
    followedPower_ += power;
    ++nextFollowed_;
  }
  // Where the powers are kept in frame order, a frame left out keeps its place.
  if (keep_ < 0) powers_.push_back(power);
  if (!std::isfinite(power)) return;
  ++measuredFrames_;
  total_ += power;
  if (keep_ >= 0) fOffer(kept_, {power, frame}, static_cast<std::size_t>(keep_));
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

std::vector<NoiseFloorMeter::KeptPower> NoiseFloorMeter::fQuietest() const {
  const auto tenth = static_cast<std::size_t>(std::max<std::int64_t>(1, measuredFrames_ / 10));
  std::vector<KeptPower> sorted;
  if (keep_ < 0) {
    for (std::size_t f = 0; f < powers_.size(); ++f) {
      if (std::isfinite(powers_[f]))
        fOffer(sorted, {powers_[f], static_cast<std::int64_t>(f)}, tenth);
    }
  } else {
    sorted = kept_;
  }
  const std::size_t quietest = std::min(sorted.size(), tenth);
  std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(quietest),
                    sorted.end(), fBefore);
  sorted.resize(quietest);
  return sorted;
}

double NoiseFloorMeter::fDecibels() const {
  if (measuredFrames_ == 0) return std::numeric_limits<double>::quiet_NaN();
  const std::vector<KeptPower> quietest = fQuietest();
  double power = 0.0;
  for (const KeptPower& kept : quietest) power += kept.Power;
  return 10.0 * std::log10(std::max(power / static_cast<double>(quietest.size()), 1e-20));
}

QuietFrames NoiseFloorMeter::fQuietestFrames() const {
  std::vector<KeptPower> quietest = fQuietest();
  std::sort(quietest.begin(), quietest.end(),
            [](const KeptPower& a, const KeptPower& b) { return a.Frame < b.Frame; });
  QuietFrames frames;
  frames.Frames.reserve(quietest.size());
  for (const KeptPower& kept : quietest) {
    frames.Frames.push_back(kept.Frame);
    frames.Power += kept.Power;
  }
  return frames;
}

}  // namespace osdenoise
