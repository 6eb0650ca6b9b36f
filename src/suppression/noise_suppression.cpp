#include "suppression/noise_suppression.h"

#include "suppression/noise_estimator.h"
#include "suppression/noise_subtraction.h"

namespace osdenoise {

SuppressionBuffers::SuppressionBuffers(const AnalysisSettings& settings)
    : Searcher(static_cast<std::size_t>(settings.FrameSize)),
      NoiseLevels(static_cast<std::size_t>(settings.FrameCount), "the noise levels") {}

void fSuppressNoise(const ChannelView& Samples, const Parameters& parameters,
                    const AnalysisSettings& settings, SuppressionBuffers& buffers) {
  fEstimateNoiseLevels(Samples, settings, buffers.Searcher, buffers.NoiseLevels.span());
  fCapNoiseLevels(buffers.NoiseLevels.span());
  fSubtractNoise(parameters, settings, buffers.NoiseLevels.span(), Samples);
}

}  // namespace osdenoise
