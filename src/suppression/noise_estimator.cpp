#include "suppression/noise_estimator.h"

#include <algorithm>

#include "suppression/channel_levels.h"

namespace osdenoise {
namespace {

// The level of the first rank from StartRank on whose threshold lies between
// its value and the next; false when no rank qualifies. The running sum is
// taken in ascending order over every value, but an estimate is formed only
// for the ranks that the search examines, and none after the first that
// qualifies.
bool fCrossingSearch(std::span<const double> sorted, const AnalysisSettings& settings, double& level) {
  const std::size_t first = static_cast<std::size_t>(settings.StartRank) - 1;
  const std::size_t last = sorted.size() - 1;
  if (first > last) return false;
  double sum = 0.0;
  for (std::size_t j = 0; j < first; ++j) sum = sum + sorted[j];
  for (std::size_t j = first; j <= last; ++j) {
    sum = sum + sorted[j];
    const double estimate = sum / (static_cast<double>(j + 1) * settings.ChiMean);
    const double threshold = estimate * settings.ThresholdFactor;
    const double upper = j < last ? sorted[j + 1] : kUpperSentinel;
    if (sorted[j] <= threshold && threshold <= upper) {
      level = estimate;
      return true;
    }
  }
  return false;
}

constexpr int kInexactRunBeforeProbing = 16;
constexpr int kProbeInterval = 32;

}  // namespace

bool fSearchFrame(const ChannelView& frame, const AnalysisSettings& settings,
                  FrameSearcher& searcher, double& level) {
  const bool probe =
      searcher.InexactRun < kInexactRunBeforeProbing || searcher.InexactRun % kProbeInterval == 0;
  if (probe) {
    switch (searcher.Buckets.fSearch(frame, settings, searcher.Sorter, level)) {
      case SearchOutcome::Found:
        searcher.InexactRun = 0;
        return true;
      case SearchOutcome::NotFound:
        searcher.InexactRun = 0;
        return false;
      case SearchOutcome::NotExact:
        break;
    }
  }
  ++searcher.InexactRun;
  return fCrossingSearch(searcher.Sorter.fSortMagnitudes(frame), settings, level);
}

void fEstimateNoiseLevels(const ChannelView& Samples, const AnalysisSettings& settings,
                          FrameSearcher& searcher, std::span<double> NoiseLevels) {
  ChannelLevels channel;
  for (std::int64_t f = 0; f < settings.FrameCount; ++f) {
    double level = 0.0;
    const bool found = fSearchFrame(fFrame(Samples, settings, f), settings, searcher, level);
    channel.fKeep(found, level);
    NoiseLevels[static_cast<std::size_t>(f)] = channel.fAt(f);
  }
}

}  // namespace osdenoise
