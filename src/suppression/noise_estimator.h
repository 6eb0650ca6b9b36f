#pragma once

#include <span>

#include "suppression/analysis_settings.h"

namespace osdenoise {

// Orders two doubles ascending for qsort; a NaN counts as greater than its
// partner on either side.
int fSort(const void* a, const void* b);

// The first pass. For every frame, in order: sort a copy of its magnitudes,
// form for each count j + 1 of smallest values the scale estimate
// (their sum) / ((j + 1) · ChiMean), and from StartRank on take the first
// rank j at which the threshold estimate · ThresholdFactor lies between the
// j-th value and the next larger one (1e300 above the largest). That
// estimate is the frame's level; a frame without such a rank takes the level
// of the frame before it, the first frame 0.
// SortedFrame and RunningEstimates are working arrays of FrameSize values;
// NoiseLevels receives one level per frame.
void fEstimateNoiseLevels(std::span<const double> Magnitudes, const AnalysisSettings& settings,
                          std::span<double> SortedFrame, std::span<double> RunningEstimates,
                          std::span<double> NoiseLevels);

}  // namespace osdenoise
