#pragma once

#include <span>

#include "common/sample_buffer.h"
#include "params/parameters.h"
#include "suppression/analysis_settings.h"

namespace osdenoise {

// The working arrays of the two passes, obtained once per run and reused for
// every channel: magnitudes for one channel's samples, a frame-sized copy for
// the sort, the frame's running estimates, and one level per frame.
struct SuppressionBuffers {
  SuppressionBuffers(const AnalysisSettings& settings, std::size_t samples);

  SampleBuffer Magnitudes;
  SampleBuffer SortedFrame;
  SampleBuffer RunningEstimates;
  SampleBuffer NoiseLevels;
};

// Cleans one sequence of samples: magnitudes and a zeroed output, the first
// pass, the cap at the mean level, the second pass. `Signal` and `Cleaned`
// hold as many samples as the settings were derived for.
void fSuppressNoise(std::span<const double> Signal, const Parameters& parameters,
                    const AnalysisSettings& settings, SuppressionBuffers& buffers,
                    std::span<double> Cleaned);

}  // namespace osdenoise
