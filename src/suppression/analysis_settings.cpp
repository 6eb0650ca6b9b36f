#include "suppression/analysis_settings.h"

#include <cmath>
#include <cstdint>

namespace osdenoise {
namespace {

constexpr double kSqrt2 = 1.4142135623730951;

// Window × SampleRate / 1000 samples, raised to the next even count so that
// half a frame is a whole number of samples. The product must fit 32 bits
// and give at least one sample, so frames run from 2 to 2147484 samples.
std::int32_t fFrameSize(std::int32_t Window, std::int32_t SampleRate) {
  fCheckWindow(Window, SampleRate);
  std::int32_t size = static_cast<std::int32_t>(std::int64_t{Window} * SampleRate) / 1000;
  if (size % 2 != 0) size += 1;
  return size;
}

// Chebyshev's bound on the number of a frame's L values below the median of
// their distribution (binomial, L trials at one half): at confidence C it
// lies within L/2 ± L·ε, ε = 1 / sqrt((1 − C)·4·L).
double fConfidenceMargin(double Confidence, std::int32_t FrameSize) {
  fCheckConfidence(Confidence);
  const double q = (1.0 - Confidence) * 4.0 * FrameSize;
  return 1.0 / std::sqrt(q);
}

// The lower end of that interval, at or below it; where it falls below the
// first rank the search starts at the smallest value.
std::int32_t fStartRank(std::int32_t FrameSize, double ConfidenceMargin) {
  const std::int32_t half = FrameSize / 2;
  const double bound = std::floor(half - FrameSize * ConfidenceMargin);
  if (!(bound >= 1.0)) return 1;
  return static_cast<std::int32_t>(bound);
}

// √2 · Γ((k + 1)/2) / Γ(k/2): the mean of the chi law with k degrees of freedom.
double fChiMean(std::int32_t ChiDegrees) {
  const double g1 = std::tgamma((ChiDegrees + 1) / 2.0) * kSqrt2;
  return g1 / std::tgamma(ChiDegrees / 2.0);
}

// The positive x with cosh(SNR·x) = exp(SNR²/2): where unit normal noise and
// noise plus a component of ±SNR are equally likely. It tends to 1 as SNR
// tends to 0, the value taken for an SNR of zero.
double fThresholdFactor(double SNR, std::int32_t ChiDegrees) {
  if (SNR == 0.0) return std::sqrt(static_cast<double>(ChiDegrees));
  const double r = 1.0 / SNR;
  const double e = std::exp(SNR * SNR / 2.0);
  return std::acosh(e) * r;
}

}  // namespace

// The windows whose product with the rate lies in the range fFrameSize takes.
WindowLimits fWindowLimits(std::int32_t SampleRate) {
  if (SampleRate <= 0) return {1, 0};
  const std::int64_t rate = SampleRate;
  return {(1000 + rate - 1) / rate, INT32_MAX / rate};
}

void fCheckWindow(std::int32_t Window, std::int32_t SampleRate) {
  const WindowLimits limits = fWindowLimits(SampleRate);
  if (Window >= limits.Shortest && Window <= limits.Longest) return;
  throw SettingRefused({SettingRefused::Setting::Window, SettingRefused::Rule::FrameAtRate,
                        static_cast<double>(Window), 0.0, SampleRate, limits.Shortest,
                        limits.Longest});
}

// The shortest window any rate takes is the highest rate's; the longest,
// the lowest rate's.
void fCheckWindowAtAnyRate(std::int32_t Window) {
  const std::int64_t shortest = fWindowLimits(INT32_MAX).Shortest;
  if (Window >= shortest) return;
  throw SettingRefused({SettingRefused::Setting::Window, SettingRefused::Rule::FrameAtAnyRate,
                        static_cast<double>(Window), 0.0, 0, shortest, fWindowLimits(1).Longest});
}

// At a confidence of 1 or more the margin has no finite value.
void fCheckConfidence(double Confidence) {
  if (Confidence < 1.0) return;
  throw SettingRefused(
      {SettingRefused::Setting::Confidence, SettingRefused::Rule::Below, Confidence, 1.0});
}

AnalysisSettings fComputeSettings(std::int32_t Window, double Confidence, double SNR,
                                  std::int32_t SampleRate, std::int64_t SignalSamples) {
  AnalysisSettings settings;
  settings.ChiDegrees = 1;
  settings.FrameSize = fFrameSize(Window, SampleRate);
  settings.ConfidenceMargin = fConfidenceMargin(Confidence, settings.FrameSize);
  settings.StartRank = fStartRank(settings.FrameSize, settings.ConfidenceMargin);
  settings.ChiMean = fChiMean(settings.ChiDegrees);
  settings.ThresholdFactor = fThresholdFactor(SNR, settings.ChiDegrees);
  settings.FrameCount = fWholeFrames(SignalSamples, settings.FrameSize);
  return settings;
}

}  // namespace osdenoise
