#pragma once

#include <span>

#include "common/sample_buffer.h"
#include "params/parameters.h"
#include "suppression/analysis_settings.h"
#include "suppression/magnitude_sort.h"

namespace osdenoise {

// The working arrays of the two passes, obtained once per run and reused for
// every channel: the frame sorter's and one level per frame.
struct SuppressionBuffers {
  explicit SuppressionBuffers(const AnalysisSettings& settings);

  MagnitudeSorter Sorter;
  SampleBuffer NoiseLevels;
};

// Cleans one sequence of samples in place: the first pass, the cap at the
// mean level, the second pass. `Samples` holds as many values as the
// settings were derived for.
void fSuppressNoise(std::span<double> Samples, const Parameters& parameters,
                    const AnalysisSettings& settings, SuppressionBuffers& buffers);

}  // namespace osdenoise
