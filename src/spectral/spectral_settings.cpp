#include "spectral/spectral_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace osdenoise {

namespace {

bool fHasOnlySmallPrimes(std::int64_t value) {
  for (const std::int64_t prime : {2, 3, 5})
    while (value % prime == 0) value /= prime;
  return value == 1;
}

// Σ w[n]·w[n + shift] over the window, the overlap of two frames `shift`
// samples apart.
double fWindowOverlap(std::int64_t frameLength, std::int64_t shift) {
  double sum = 0.0;
  for (std::int64_t n = 0; n + shift < frameLength; ++n)
    sum += fHannWindow(n, frameLength) * fHannWindow(n + shift, frameLength);
  return sum;
}

}  // namespace

std::int64_t fSpectralFrameLength(std::int64_t sampleRate) {
  const double quarter = 0.032 * static_cast<double>(sampleRate) / 4.0;
  const std::int64_t nearest = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::llround(quarter)));
  for (std::int64_t distance = 0;; ++distance) {
    // Of two candidates at the same distance, the shorter frame.
    if (nearest - distance >= 1 && fHasOnlySmallPrimes(nearest - distance))
      return 4 * (nearest - distance);
    if (fHasOnlySmallPrimes(nearest + distance)) return 4 * (nearest + distance);
  }
}

double fHannWindow(std::int64_t n, std::int64_t frameLength) {
  const double phase =
      2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(frameLength);
  return 0.5 - 0.5 * std::cos(phase);
}

double fSmoothedNoiseQuantile(double quantile, std::int64_t frameLength) {
  // For white Gaussian noise the coefficients of one bin in neighbouring
  // frames are complex Gaussian values whose correlation is the windows'
  // overlap (the phase between them does not change the magnitudes). The
  // mean of three neighbouring powers is then a sum of independent
  // exponential values whose means are the eigenvalues of their correlation
  // matrix [[1 a b] [a 1 a] [b a 1]], over 3; its distribution is known in
  // closed form.
  const std::int64_t hop = frameLength / 4;
  const double energy = fWindowOverlap(frameLength, 0);
  const double a = fWindowOverlap(frameLength, hop) / energy;
  const double b = fWindowOverlap(frameLength, 2 * hop) / energy;
  const double spread = std::sqrt(b * b / 4.0 + 2.0 * a * a);
  const std::array<double, 3> means = {(1.0 - b) / 3.0, ((2.0 + b) / 2.0 + spread) / 3.0,
                                       ((2.0 + b) / 2.0 - spread) / 3.0};
  std::array<double, 3> weights{};
  for (std::size_t i = 0; i < 3; ++i) {
    weights[i] = 1.0;
    for (std::size_t j = 0; j < 3; ++j)
      if (j != i) weights[i] *= means[i] / (means[i] - means[j]);
  }
  const auto below = [&](double x) {
    double tail = 0.0;
    for (std::size_t i = 0; i < 3; ++i) tail += weights[i] * std::exp(-x / means[i]);
    return 1.0 - tail;
  };
  double low = 0.0;
  double high = 64.0;
  for (int step = 0; step < 200; ++step) {
    const double middle = 0.5 * (low + high);
    if (middle <= low || middle >= high) break;
    (below(middle) < quantile ? low : high) = middle;
  }
  return 0.5 * (low + high);
}

SpectralSettings fSpectralSettings(std::int64_t sampleRate, const SpectralOptions& options) {
  SpectralSettings settings;
  settings.Options = options;
  settings.SampleRate = sampleRate;
  settings.FrameLength = fSpectralFrameLength(sampleRate);
  settings.Hop = settings.FrameLength / 4;
  settings.Bins = settings.FrameLength / 2 + 1;
  const double framesPerSecond =
      static_cast<double>(sampleRate) / static_cast<double>(settings.Hop);
  // At least a stride each way, so that every history holds a frame.
  settings.Options.HistoryStride = std::max<std::int64_t>(1, options.HistoryStride);
  settings.HistoryFrames = std::max(settings.Options.HistoryStride,
      static_cast<std::int64_t>(std::llround(options.HistorySeconds / 2.0 * framesPerSecond)));
  settings.ChunkFrames = std::max<std::int64_t>(1, settings.HistoryFrames / 2);
  settings.WarmupFrames = settings.ChunkFrames;
  settings.NoiseQuantileOfMean = fSmoothedNoiseQuantile(options.NoiseQuantile, settings.FrameLength);
  settings.RandomQuantileRatio =
      fSmoothedNoiseQuantile(options.ToneQuantile, settings.FrameLength) /
      settings.NoiseQuantileOfMean;
  settings.GainFloor = std::pow(10.0, options.GainFloorDb / 20.0);
  return settings;
}

}  // namespace osdenoise
