#include "spectral/spectral_settings.h"

#include <math.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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

// The regularised lower incomplete gamma function P(a, x), for a > 0.
double fLowerGamma(double a, double x) {
  if (x <= 0.0) return 0.0;
  // lgamma_r: std::lgamma sets the process's signgam, which recordings
  // cleaned at once on other threads set as well.
  int sign = 0;
  const double front = std::exp(-x + a * std::log(x) - lgamma_r(a, &sign));
  if (x < a + 1.0) {
    // Σ x^n / (a (a+1) … (a+n)), times e^(−x) x^a / Γ(a)
    double term = 1.0 / a;
    double sum = term;
    for (int n = 1; n < 10000; ++n) {
      term *= x / (a + n);
      const double next = sum + term;
      if (next == sum) break;
      sum = next;
    }
    return front * sum;
  }
  // 1 − Q(a, x), with Q from its continued fraction, by Lentz's method.
  const double tiny = std::numeric_limits<double>::min() / std::numeric_limits<double>::epsilon();
  double b = x + 1.0 - a;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 10000; ++i) {
    const double an = -static_cast<double>(i) * (static_cast<double>(i) - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) <= std::numeric_limits<double>::epsilon()) break;
  }
  return 1.0 - front * h;
}

}  // namespace

std::int64_t fSpectralFrameLength(std::int64_t sampleRate) {
  const double quarter = 0.032 * static_cast<double>(sampleRate) / 4.0;
  const std::int64_t nearest =
      std::max<std::int64_t>(1, static_cast<std::int64_t>(std::llround(quarter)));
  for (std::int64_t distance = 0;; ++distance) {
    // Of two candidates at the same distance, the shorter frame.
    if (nearest - distance >= 1 && fHasOnlySmallPrimes(nearest - distance))
      return 4 * (nearest - distance);
    if (fHasOnlySmallPrimes(nearest + distance)) return 4 * (nearest + distance);
  }
}

// Found once per process: the search takes milliseconds, which a batch of
// many short recordings would otherwise pay for each of them.
std::int64_t fHighestSpectralRate() {
  static const std::int64_t highest = [] {
    // The frame length never falls as the rate rises.
    std::int64_t low = 1;
    std::int64_t high = std::numeric_limits<std::int32_t>::max();
    while (low < high) {
      const std::int64_t middle = low + (high - low + 1) / 2;
      if (fSpectralFrameLength(middle) <= kLongestSpectralFrame) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    return low;
  }();
  return highest;
}

double fHannWindow(std::int64_t n, std::int64_t frameLength) {
  const double phase =
      2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(frameLength);
  return 0.5 - 0.5 * std::cos(phase);
}

double fGammaQuantile(double shape, double quantile) {
  // P(shape, shape·x) rises with x: halve the interval until it stops.
  double low = 0.0;
  double high = 1.0;
  while (fLowerGamma(shape, shape * high) < quantile) high *= 2.0;
  for (int step = 0; step < 2000; ++step) {
    const double middle = 0.5 * (low + high);
    if (middle <= low || middle >= high) break;
    (fLowerGamma(shape, shape * middle) < quantile ? low : high) = middle;
  }
  return 0.5 * (low + high);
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

double fNoiseScale(const SpectralSettings& settings, std::int64_t bin, double ratio) {
  if (bin <= 1 || bin == settings.Bins - 1) return settings.LowNoiseScale;
  const double random = settings.RandomQuantileRatio;
  if (!(ratio > random)) return settings.ComplexNoiseScale;
  if (ratio >= 1.0) return 1.0;
  // From white noise's scale at its ratio to none at all for a ratio of 1,
  // in proportion on a logarithmic scale.
  const double steadiness = (ratio - random) / (1.0 - random);
  return std::exp((1.0 - steadiness) * settings.LogComplexNoiseScale);
}

SpectralSettings fSpectralSettings(std::int64_t sampleRate, const SpectralOptions& options) {
  SpectralSettings settings;
  settings.Options = options;
  settings.SampleRate = sampleRate;
  settings.FrameLength = fSpectralFrameLength(sampleRate);
  settings.Hop = settings.FrameLength / 4;
  settings.Bins = settings.FrameLength / 2 + 1;
  const double framesPerSecond = static_cast<double>(sampleRate) / static_cast<double>(settings.Hop);
  // At least a stride each way, so that every history holds a frame.
  settings.Options.HistoryStride = std::max<std::int64_t>(1, options.HistoryStride);
  settings.HistoryFrames =
      std::max(settings.Options.HistoryStride, static_cast<std::int64_t>(std::llround(
                                                   options.HistorySeconds / 2.0 * framesPerSecond)));
  settings.ChunkFrames = std::max<std::int64_t>(1, settings.HistoryFrames / 4);
  settings.WarmupFrames = settings.ChunkFrames;
  settings.ComplexNoiseScale =
      1.0 / fSmoothedNoiseQuantile(options.NoiseQuantile, settings.FrameLength);
  settings.RandomQuantileRatio = fSmoothedNoiseQuantile(options.ToneQuantile, settings.FrameLength) *
                                 settings.ComplexNoiseScale;
  settings.LogComplexNoiseScale = std::log(settings.ComplexNoiseScale);
  settings.LowNoiseScale = 1.0 / fGammaQuantile(0.5, options.NoiseQuantile);
  settings.GainFloor = std::pow(10.0, options.GainFloorDb / 20.0);
  return settings;
}

}  // namespace osdenoise
