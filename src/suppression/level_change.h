#pragma once

#include <span>

namespace osdenoise {

// How cleaning changed one channel's level, from the powers of its 20 ms
// frames in the recording (`Before`) and in the values written (`After`),
// frame for frame, in dB (negative: quieter).
struct LevelChange {
  // Over the quietest tenth of the recording's frames (at least one; the
  // frames its noise floor is measured on): the pauses, in speech. The
  // frames are those of the smallest powers, NaN last, of equal powers the
  // earlier; the change is 10·log10 of the sum of their powers after over
  // the sum before, each summed in frame order.
  double QuietFramesDb = 0.0;
  // Over every frame, summed in frame order.
  double OverallDb = 0.0;
};

// NaN for both when there is no frame, or where both sums are zero.
LevelChange fLevelChange(std::span<const double> Before, std::span<const double> After);

}  // namespace osdenoise
