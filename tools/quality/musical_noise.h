#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace osdenoise::quality {

// A power spectrogram: Frames rows of Bins values, row after row.
struct Spectrogram {
  std::int64_t Frames = 0;
  std::int64_t Bins = 0;
  std::vector<double> Power;
};

// |DFT|² of Hann-windowed frames of `FrameLength` values (even), a frame
// every FrameLength / 2 values, only frames that lie whole inside `Signal`;
// the bins from 1 to FrameLength / 2 − 1 (the DC and Nyquist bins, whose
// power follows another law, are left out).
Spectrogram fPowerSpectrogram(std::span<const double> Signal, std::int64_t FrameLength);

// The isolated tonal bursts among the frames marked in `Pause` (one flag per
// frame): cells whose power is at least 10 dB above their bin's median over
// those frames, joined into groups of 8-connected neighbours (in time and in
// frequency), and of those groups the ones that span at most 3 bins. A wider
// group is broadband (a click, a breath), not a musical tone.
std::int64_t fTonalBursts(const Spectrogram& Powers, const std::vector<bool>& Pause);

// The kurtosis, E[(x − μ)⁴] / σ⁴, of the power of every cell in the frames
// marked in `Pause`, each bin first divided by its mean over them, so that
// the colour of the noise does not count, only how spiky it is: 9 for
// Gaussian noise (exponentially distributed power), more when a few cells
// stand out of a quieter rest. Bins silent throughout are left out; NaN when
// every one is.
double fPauseKurtosis(const Spectrogram& Powers, const std::vector<bool>& Pause);

struct MusicalNoise {
  double BurstsPerSecond = 0.0;
  double Kurtosis = 0.0;
};

// Both measures on `Signal` at `Rate` Hz, in 32 ms frames: the pauses are the
// frames that lie whole inside speech-free frames of `SpeechFrameLength`
// values (as fSpeechFreeFrames finds them in the clean speech); the bursts
// are counted per second of pause. Throws std::invalid_argument when no frame
// lies in a pause.
MusicalNoise fMusicalNoise(std::span<const double> Signal, const std::vector<bool>& SpeechFree,
                           std::int64_t SpeechFrameLength, std::int64_t Rate);

}  // namespace osdenoise::quality
