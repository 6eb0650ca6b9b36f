#include "suppression/noise_subtraction.h"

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

void fSubtractNoise(const Parameters& parameters, const AnalysisSettings& settings,
                    std::span<const double> Signal, std::span<const double> Magnitudes,
                    std::span<const double> NoiseLevels, std::span<double> Cleaned) {
  const auto size = static_cast<std::size_t>(settings.FrameSize);
  for (std::int32_t f = 0; f < settings.FrameCount; ++f) {
    const double reduction = parameters.Alpha * NoiseLevels[f];
    const std::size_t start = static_cast<std::size_t>(f) * size;
    for (std::size_t n = start; n < start + size; ++n) {
      const double m = Magnitudes[n];
      double d = m - reduction;
      if (d < 0.0) d = parameters.Beta * m;
      // The sign comes from the input sample: a negative zero counts as positive.
      if (Signal[n] < 0.0) d = -d;
      Cleaned[n] = d;
    }
  }
}

}  // namespace osdenoise
