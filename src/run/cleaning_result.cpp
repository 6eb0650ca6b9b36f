/*
 * Finds when each channel first has a level, and which channels get one late or never.
 */
#include "run/cleaning_result.h"

#include <limits>

namespace osdenoise {

double CleaningResult::fFirstLevelSeconds(std::size_t c) const {
  const std::int64_t first = Channels.at(c).FirstFrameWithLevel;
  if (first < 0) return std::numeric_limits<double>::quiet_NaN();
  // Frame 50 of 320 samples at 16000 Hz starts at 1.0 s.
  return static_cast<double>(first) * Settings.FrameSize / Info.samplerate;
}

std::vector<LateLevel> fLateLevels(const CleaningResult& result) {
  std::vector<LateLevel> late;
  if (result.Settings.FrameCount == 0) return late;
  for (std::size_t c = 0; c < result.Channels.size(); ++c) {
    // Of 100 frames, a first level at frame 10 is late, at 9 not.
    const std::int64_t first = result.Channels[c].FirstFrameWithLevel;
    if (first < 0) {
      late.push_back({c, true, 0.0});
    } else if (first > 0 && first * 10 >= result.Settings.FrameCount) {
      late.push_back({c, false, result.fFirstLevelSeconds(c)});
    }
  }
  return late;
}

}  // namespace osdenoise
