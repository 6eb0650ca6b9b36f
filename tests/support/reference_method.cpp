/*
 * Computes the expected noise levels and cleaned samples of one channel. fReferenceClean passes
 * the magnitudes to fReferenceNoiseLevels, which gives one level per whole frame, then caps the
 * levels at their mean and subtracts. Keep the order of the floating-point steps, since it decides
 * the last bits.
 */
#include "support/reference_method.h"

#include <cmath>
#include <cstdlib>

namespace osdenoise::testing {
namespace {

int fCompare(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a);
  const double y = *static_cast<const double*>(b);
  if (x < y) return -1;
  if (x == y) return 0;
  return 1;
}

}  // namespace

std::vector<double> fReferenceNoiseLevels(const std::vector<double>& magnitudes,
                                          const AnalysisSettings& settings) {
  const int L = settings.FrameSize;
  std::vector<double> levels;
  std::vector<double> x(static_cast<std::size_t>(L));
  std::vector<double> estimates(static_cast<std::size_t>(L));
  for (int f = 0; static_cast<std::size_t>(f) * L + L <= magnitudes.size(); ++f) {
    for (int i = 0; i < L; ++i) x[i] = magnitudes[static_cast<std::size_t>(f) * L + i];
    std::qsort(x.data(), x.size(), sizeof(double), fCompare);
    double sum = 0.0;
    for (int j = 0; j < L; ++j) {
      sum = sum + x[j];
      // The mean of the j + 1 smallest magnitudes, divided by ChiMean.
      estimates[j] = sum / ((j + 1) * settings.ChiMean);
    }
    bool found = false;
    // StartRank counts from 1, so it must be at least 1.
    for (int j = settings.StartRank - 1; j <= L - 1 && !found; ++j) {
      const double theta = estimates[j] * settings.ThresholdFactor;
      // The last value has no successor; 1e300 stands in as a bound no ordinary threshold reaches.
      const double u = j < L - 1 ? x[j + 1] : 1e300;
      // With both factors' effect at ChiMean 1 and ThresholdFactor 2, sorted values 1, 1, 5 match
      // at the second: 1 <= 2 <= 5.
      if (x[j] <= theta && theta <= u) {
        levels.push_back(estimates[j]);
        found = true;
      }
    }
    // Without a match the previous frame's level carries on, or 0.0 in the first frame.
    if (!found) levels.push_back(f == 0 ? 0.0 : levels.back());
  }
  return levels;
}

std::vector<double> fReferenceClean(const std::vector<double>& signal,
                                    const AnalysisSettings& settings, double alpha, double beta) {
  std::vector<double> magnitudes(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) magnitudes[i] = std::fabs(signal[i]);
  std::vector<double> levels = fReferenceNoiseLevels(magnitudes, settings);
  if (!levels.empty()) {
    double sum = 0.0;
    for (const double level : levels) sum = sum + level;
    const double mean = sum / static_cast<double>(levels.size());
    for (double& level : levels) {
      if (level > mean) level = mean;
    }
  }
  // Samples after the last whole frame keep this zero.
  std::vector<double> cleaned(signal.size(), 0.0);
  for (std::size_t f = 0; f < levels.size(); ++f) {
    for (int i = 0; i < settings.FrameSize; ++i) {
      const std::size_t n = f * settings.FrameSize + i;
      double d = magnitudes[n] - alpha * levels[f];
      if (d < 0.0) d = beta * magnitudes[n];
      if (signal[n] < 0.0) d = -d;
      cleaned[n] = d;
    }
  }
  return cleaned;
}

}  // namespace osdenoise::testing
