#pragma once

#include <cstdint>
#include <span>

namespace osdenoise::quality {

// Short-time objective intelligibility of `Processed` as a rendering of the
// clean speech `Clean` (equal lengths, both at `Rate` Hz), after Taal,
// Hendriks, Heusdens and Jensen (2011): a value in [−1, 1], higher for speech
// that listeners understand better.
//
// Both signals are resampled to 10 kHz. Frames of 256 values (Hann window,
// half overlap) whose clean energy lies more than 40 dB below the loudest
// clean frame are dropped from both. What remains is transformed (512-point
// DFT) and grouped into 15 one-third-octave bands from 150 Hz up. For every
// band and every run of 30 frames (384 ms), the processed band envelope is
// scaled to the clean one's energy and clipped at 15 dB above it, and its
// correlation with the clean envelope is taken; the result is the mean of
// those correlations.
//
// Throws std::invalid_argument when the lengths differ or fewer than 30
// frames hold speech.
double fShortTimeObjectiveIntelligibility(std::span<const double> Clean,
                                          std::span<const double> Processed, std::int64_t Rate);

}  // namespace osdenoise::quality
