/*
 * Runs estimate, cap and subtraction on one channel after another, overwriting the samples in
 * place and sharing one set of working arrays.
 */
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
  // The mean needs every frame's level, so subtraction cannot start until the whole channel is
  // estimated.
  fCapNoiseLevels(buffers.NoiseLevels.span());
  // With a FrameCount of 0 there are no levels, and this zeroes the whole channel.
  fSubtractNoise(parameters, settings, buffers.NoiseLevels.span(), Samples);
}

void fCleanRecording(std::span<double> Values, std::size_t Channels, const Parameters& parameters,
                     const AnalysisSettings& settings) {
  SuppressionBuffers buffers(settings);
  for (std::size_t c = 0; c < Channels; ++c) {
    // Nothing is reset between channels: the estimate overwrites the levels, and a carried-over
    // InexactRun only affects which search is tried.
    fSuppressNoise(fChannel(Values, Channels, c), parameters, settings, buffers);
  }
}

}  // namespace osdenoise
