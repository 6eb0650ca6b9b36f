#include "suppression/noise_estimator.h"

#include <algorithm>
#include <cstdlib>

namespace osdenoise {
namespace {

// The upper neighbour of a frame's largest value: finite, so that any finite
// threshold up to it still lies below it.
constexpr double kUpperSentinel = 1e300;

void fRunningEstimates(std::span<const double> sorted, double ChiMean,
                       std::span<double> estimates) {
  double sum = 0.0;
  for (std::size_t j = 0; j < sorted.size(); ++j) {
    sum = sum + sorted[j];
    estimates[j] = sum / (static_cast<double>(j + 1) * ChiMean);
  }
}

// The level of the first rank from StartRank on whose threshold lies between
// its value and the next; false when no rank qualifies.
bool fCrossingSearch(std::span<const double> sorted, std::span<const double> estimates,
                     const AnalysisSettings& settings, double& level) {
  const std::size_t last = sorted.size() - 1;
  for (std::size_t j = static_cast<std::size_t>(settings.StartRank) - 1; j <= last; ++j) {
    const double threshold = estimates[j] * settings.ThresholdFactor;
    const double upper = j < last ? sorted[j + 1] : kUpperSentinel;
    if (sorted[j] <= threshold && threshold <= upper) {
      level = estimates[j];
      return true;
    }
  }
  return false;
}

}  // namespace

int fSort(const void* a, const void* b) {
  const double left = *static_cast<const double*>(a);
  const double right = *static_cast<const double*>(b);
  if (left < right) return -1;
  if (left == right) return 0;
  return 1;
}

void fEstimateNoiseLevels(std::span<const double> Magnitudes, const AnalysisSettings& settings,
                          std::span<double> SortedFrame, std::span<double> RunningEstimates,
                          std::span<double> NoiseLevels) {
  for (std::int32_t f = 0; f < settings.FrameCount; ++f) {
    const auto frame = fFrame(Magnitudes, settings, f);
    std::copy(frame.begin(), frame.end(), SortedFrame.begin());
    std::qsort(SortedFrame.data(), SortedFrame.size(), sizeof(double), fSort);
    fRunningEstimates(SortedFrame, settings.ChiMean, RunningEstimates);
    double level = 0.0;
    if (!fCrossingSearch(SortedFrame, RunningEstimates, settings, level)) {
      level = f == 0 ? 0.0 : NoiseLevels[f - 1];
    }
    NoiseLevels[f] = level;
  }
}

}  // namespace osdenoise
