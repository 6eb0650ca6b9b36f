#pragma once

namespace osdenoise {

// Sums of the powers of one channel's 20 ms frames over one pass, each in
// frame order: over the quietest tenth of the recording's frames (at least
// one; the frames its noise floor is measured on: the pauses, in speech),
// and over every frame. A channel without a whole frame has sums of zero.
struct PowerSums {
  double QuietFrames = 0.0;
  double AllFrames = 0.0;
};

// How cleaning changed one channel's level, from the sums of the recording
// (`before`) and of the values written (`after`) over the same frames, in
// dB (negative: quieter): 10·log10 of the sum after over the sum before.
struct LevelChange {
  double QuietFramesDb = 0.0;
  double OverallDb = 0.0;
};

// NaN for either where both its sums are zero: no frame, or silence.
LevelChange fLevelChange(const PowerSums& before, const PowerSums& after);

}  // namespace osdenoise
