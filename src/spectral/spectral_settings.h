#pragma once

#include <cstdint>

namespace osdenoise {

// How a bin's gain follows from its power and its noise level.
enum class SpectralGainRule {
  // The a-priori SNR from the decision-directed estimate, run forward and
  // backward over the frames and averaged, through the Wiener gain ξ/(1+ξ).
  Wiener,
  // The same a-priori SNR through the gain that minimises the error of the
  // log-amplitude.
  LogSpectralAmplitude,
  // The power less Alpha times the noise level, no lower than Beta times the
  // noise level.
  OverSubtraction,
};

// What a user tunes.
struct SpectralOptions {
  // A bin's noise power is this quantile of its smoothed power over the
  // history around each frame...
  double NoiseQuantile = 0.1;
  // ...and the ratio of this lower quantile to it tells a steady tone, whose
  // power hardly varies, from random noise.
  double ToneQuantile = 0.05;
  // The history, centred on the frame: half back, half ahead.
  double HistorySeconds = 4.0;
  // The quantile is taken over every HistoryStride-th frame of the history
  // and updated every HistoryStride frames.
  std::int64_t HistoryStride = 4;
  // Weight of the previous frame's clean power in the a-priori SNR.
  double PriorWeight = 0.95;
  // No bin is lowered by more than this.
  double GainFloorDb = -25.0;
  SpectralGainRule GainRule = SpectralGainRule::Wiener;
  double Alpha = 2.0;
  double Beta = 0.01;
};

// Everything the processor derives once from the rate and the options.
struct SpectralSettings {
  SpectralOptions Options;
  std::int64_t SampleRate = 0;
  std::int64_t FrameLength = 0;    // N, samples per frame, a multiple of 4
  std::int64_t Hop = 0;            // N / 4
  std::int64_t Bins = 0;           // N / 2 + 1
  std::int64_t HistoryFrames = 0;  // frames of history on each side of a frame
  // The backward recursion runs over the frames in chunks of ChunkFrames,
  // each started WarmupFrames beyond the chunk's end.
  std::int64_t ChunkFrames = 0;
  std::int64_t WarmupFrames = 0;
  // The factor from the noise quantile of white noise's smoothed power in a
  // bin to its mean; the ratio of its tone quantile to its noise quantile;
  // the factor for the bins of nearly real values (see fNoiseScale).
  double ComplexNoiseScale = 0.0;
  double LogComplexNoiseScale = 0.0;
  double RandomQuantileRatio = 0.0;
  double LowNoiseScale = 0.0;
  double GainFloor = 0.0;  // as an amplitude factor
};

// The frame length for a rate: the multiple of 4 nearest to 32 ms whose
// quarter has no prime factor above 5 (quick to transform), at least 4.
std::int64_t fSpectralFrameLength(std::int64_t sampleRate);

// The longest frame the method takes: as long as the longest of the
// time-domain method's frames. Frames of 32 ms at rates far above any
// recording's would hold gigabytes of values in every channel's history.
inline constexpr std::int64_t kLongestSpectralFrame = 2147484;
// The highest rate whose frames are no longer.
std::int64_t fHighestSpectralRate();

// The settings for a recording at `sampleRate` Hz (1 to fHighestSpectralRate()).
SpectralSettings fSpectralSettings(std::int64_t sampleRate, const SpectralOptions& options);

// The analysis window: a periodic Hann window of `frameLength` samples.
double fHannWindow(std::int64_t n, std::int64_t frameLength);

// The `quantile` of a bin's power averaged over three neighbouring frames,
// as a fraction of its mean, for white Gaussian noise analysed with the Hann
// window at a hop of a quarter frame.
double fSmoothedNoiseQuantile(double quantile, std::int64_t frameLength);

// The `quantile` of the gamma law of shape `shape` and mean 1.
double fGammaQuantile(double shape, double quantile);

// The factor from a bin's noise quantile to its mean noise power, given the
// ratio of its tone quantile to its noise quantile. Random noise has its
// tone quantile well below its noise quantile, and its mean lies the white
// noise's factor above that; a steady tone's power hardly varies, both
// quantiles are its mean, and scaling it up as for random noise would
// overestimate it. Between the two, the factor goes from the one to the
// other. Any ratio at or below white noise's takes its factor: a wider spread
// comes from what is not noise. The two lowest bins, within the window's
// main lobe at 0 Hz, and the bin at half the rate hold values nearly real,
// which for the rumble that fills the lowest the averaging of neighbouring
// frames barely smooths: they take the factor of a real Gaussian value's
// square.
double fNoiseScale(const SpectralSettings& settings, std::int64_t bin, double ratio);

}  // namespace osdenoise
