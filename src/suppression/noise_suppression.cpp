#include "suppression/noise_suppression.h"

#include "suppression/noise_estimator.h"
#include "suppression/noise_subtraction.h"

namespace osdenoise {

SuppressionBuffers::SuppressionBuffers(const AnalysisSettings& settings, std::size_t samples)
    : Magnitudes(samples, "the magnitudes"),
      SortedFrame(static_cast<std::size_t>(settings.FrameSize), "a frame"),
      RunningEstimates(static_cast<std::size_t>(settings.FrameSize), "a frame's estimates"),
      NoiseLevels(static_cast<std::size_t>(settings.FrameCount), "the noise levels") {}

void fSuppressNoise(std::span<const double> Signal, const Parameters& parameters,
                    const AnalysisSettings& settings, SuppressionBuffers& buffers,
                    std::span<double> Cleaned) {
  fPrepareSignal(Signal, buffers.Magnitudes.span(), Cleaned);
  fEstimateNoiseLevels(buffers.Magnitudes.span(), settings, buffers.SortedFrame.span(),
                       buffers.RunningEstimates.span(), buffers.NoiseLevels.span());
  fCapNoiseLevels(buffers.NoiseLevels.span());
  fSubtractNoise(parameters, settings, Signal, buffers.Magnitudes.span(),
                 buffers.NoiseLevels.span(), Cleaned);
}

}  // namespace osdenoise
