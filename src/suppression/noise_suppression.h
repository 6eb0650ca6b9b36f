#pragma once

#include <span>

#include "common/sample_buffer.h"
#include "params/parameters.h"
#include "suppression/analysis_settings.h"
#include "suppression/noise_estimator.h"

namespace osdenoise {

// The working arrays of the two passes, obtained once per run and reused for
// every channel: the frame searcher's and one level per frame.
struct SuppressionBuffers {
  explicit SuppressionBuffers(const AnalysisSettings& settings);

  FrameSearcher Searcher;
  SampleBuffer NoiseLevels;
};

// Cleans one channel in place: the first pass, the cap at the mean level,
// the second pass. `Samples` holds as many samples as the settings were
// derived for.
void fSuppressNoise(const ChannelView& Samples, const Parameters& parameters,
                    const AnalysisSettings& settings, SuppressionBuffers& buffers);

// Cleans every channel of a recording's interleaved values in place, each as
// a recording of its own, with its own frames, levels and mean.
void fCleanRecording(std::span<double> Values, std::size_t Channels, const Parameters& parameters,
                     const AnalysisSettings& settings);

}  // namespace osdenoise
