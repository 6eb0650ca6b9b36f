#include "suppression/noise_subtraction.h"

#include <cmath>
#include <cstddef>

namespace osdenoise {

void fCapNoiseLevels(std::span<double> NoiseLevels) {
  if (NoiseLevels.empty()) return;
  double sum = 0.0;
  for (const double level : NoiseLevels) sum = sum + level;
  const double mean = sum / static_cast<double>(NoiseLevels.size());
  for (double& level : NoiseLevels) {
    if (level > mean) level = mean;
  }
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

void fSubtractNoise(const Parameters& parameters, const AnalysisSettings& settings,
                    std::span<const double> NoiseLevels, const ChannelView& Samples) {
  const auto size = static_cast<std::size_t>(settings.FrameSize);
  for (std::int32_t f = 0; f < settings.FrameCount; ++f) {
    const double reduction = parameters.Alpha * NoiseLevels[f];
    double* frame = &fFrame(Samples, settings, f)[0];
    if (Samples.Stride == 1) {
      fSubtractFromFrame<1>(frame, size, 1, reduction, parameters.Beta);
    } else {
      fSubtractFromFrame<0>(frame, size, Samples.Stride, reduction, parameters.Beta);
    }
  }
  for (std::size_t n = static_cast<std::size_t>(settings.FrameCount) * size; n < Samples.Count; ++n) {
    Samples[n] = 0.0;
  }
}

}  // namespace osdenoise
