#include "suppression/noise_subtraction.h"

#include <cmath>
#include <cstddef>

namespace osdenoise {

namespace {

// Adding a zero leaves every sum as it was, except that a positive zero turns
// a negative zero sum positive; a long silent tail is then added in one step.
double fAddRun(double sum, const LevelRun& run) {
  if (run.Level == 0.0 && (std::signbit(run.Level) || !std::signbit(sum))) return sum;
  for (std::int64_t f = 0; f < run.Frames; ++f) sum = sum + run.Level;
  return sum;
}

// The levels come in parts, in frame order.
void fCapInParts(std::span<const std::span<double>> parts, LevelRun& Tail) {
  std::int64_t count = Tail.Frames;
  for (const std::span<double> part : parts) count += static_cast<std::int64_t>(part.size());
  if (count == 0) return;
  double sum = 0.0;
  for (const std::span<double> part : parts) {
    for (const double level : part) sum = sum + level;
  }
  const double mean = fAddRun(sum, Tail) / static_cast<double>(count);
  for (const std::span<double> part : parts) {
    for (double& level : part) {
      if (level > mean) level = mean;
    }
  }
  if (Tail.Level > mean) Tail.Level = mean;
}

}  // namespace

void fCapNoiseLevels(std::span<double> NoiseLevels, LevelRun& Tail) {
  fCapInParts(std::span(&NoiseLevels, 1), Tail);
}

void fCapNoiseLevels(ChannelLevels& channel) { fCapInParts(channel.fParts(), channel.Tail); }

void fCapNoiseLevels(std::span<double> NoiseLevels) {
  LevelRun none;
  fCapNoiseLevels(NoiseLevels, none);
}

namespace {

// Written without branches: the signs of noise samples are a coin toss, and
// so is whether the floor applies. `Stride` is a template parameter so that
// the loop over a one-channel recording's contiguous samples vectorises.
template <std::size_t Stride>
void fSubtractFromFrame(double* frame, std::size_t size, std::size_t stride, double reduction,
                        double beta) {
  const std::size_t step = Stride == 0 ? stride : Stride;
  for (std::size_t i = 0; i < size; ++i) {
    const double x = frame[i * step];
    const double m = std::fabs(x);
    const double difference = m - reduction;
    const double floored = beta * m;
    const double d = difference < 0.0 ? floored : difference;
    const double negated = -d;
    // The sign comes from the input sample: a negative zero counts as positive.
    frame[i * step] = x < 0.0 ? negated : d;
  }
}

}  // namespace

void fSubtractNoise(const SubtractionFactors& factors, const AnalysisSettings& settings,
                    std::span<const double> NoiseLevels, const ChannelView& Samples) {
  const auto size = static_cast<std::size_t>(settings.FrameSize);
  const auto frames = static_cast<std::int64_t>(NoiseLevels.size());
  for (std::int64_t f = 0; f < frames; ++f) {
    const double reduction = factors.Alpha * NoiseLevels[f];
    double* frame = &fFrame(Samples, settings, f)[0];
    if (Samples.Stride == 1) {
      fSubtractFromFrame<1>(frame, size, 1, reduction, factors.Beta);
    } else {
      fSubtractFromFrame<0>(frame, size, Samples.Stride, reduction, factors.Beta);
    }
  }
  for (std::size_t n = NoiseLevels.size() * size; n < Samples.Count; ++n) {
    Samples[n] = 0.0;
  }
}

}  // namespace osdenoise
