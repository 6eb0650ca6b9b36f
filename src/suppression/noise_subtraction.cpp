#include "suppression/noise_subtraction.h"

#include <algorithm>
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

// Written without branches: the signs of noise samples are a coin toss, and
// so is whether the floor applies.
void fSubtractNoise(const Parameters& parameters, const AnalysisSettings& settings,
                    std::span<const double> NoiseLevels, std::span<double> Samples) {
  const double beta = parameters.Beta;
  const auto size = static_cast<std::size_t>(settings.FrameSize);
  const std::size_t end = static_cast<std::size_t>(settings.FrameCount) * size;
  for (std::int32_t f = 0; f < settings.FrameCount; ++f) {
    const double reduction = parameters.Alpha * NoiseLevels[f];
    const std::size_t start = static_cast<std::size_t>(f) * size;
    double* frame = Samples.data() + start;
    for (std::size_t i = 0; i < size; ++i) {
      const double x = frame[i];
      const double m = std::fabs(x);
      const double difference = m - reduction;
      const double floored = beta * m;
      const double d = difference < 0.0 ? floored : difference;
      const double negated = -d;
      // The sign comes from the input sample: a negative zero counts as positive.
      frame[i] = x < 0.0 ? negated : d;
    }
  }
  std::fill(Samples.begin() + static_cast<std::ptrdiff_t>(end), Samples.end(), 0.0);
}

}  // namespace osdenoise
