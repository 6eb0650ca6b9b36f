#pragma once

#include <span>

#include "suppression/analysis_settings.h"
#include "suppression/magnitude_sort.h"

namespace osdenoise {

// The first pass. For every frame, in order: sort the magnitudes of its
// samples, form for each count j + 1 of smallest values the scale estimate
// (their sum) / ((j + 1) · ChiMean), and from StartRank on take the first
// rank j at which the threshold estimate · ThresholdFactor lies between the
// j-th value and the next larger one (1e300 above the largest). That
// estimate is the frame's level; a frame without such a rank takes the level
// of the frame before it, the first frame 0.
//
// `Samples` may hold the signal or its magnitudes: the sort takes the
// magnitudes. `sorter` serves frames of FrameSize samples; NoiseLevels
// receives one level per frame.
void fEstimateNoiseLevels(std::span<const double> Samples, const AnalysisSettings& settings,
                          MagnitudeSorter& sorter, std::span<double> NoiseLevels);

}  // namespace osdenoise
