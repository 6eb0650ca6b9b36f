#pragma once

#include <sndfile.h>

#include <cstdint>
#include <vector>

#include "meters/noise_floor.h"
#include "run/cleaning_passes.h"
#include "run/cleaning_result.h"
#include "spectral/spectral_settings.h"

namespace osdenoise {

// The spectral method's settings from the values: a band's noise power is
// the 2·(1 − Confidence) quantile of its smoothed power over its history,
// and the (1 − Confidence) quantile tells a steady tone from random noise;
// no band is lowered by more than 5·SNR dB. Window, Alpha and Beta belong to
// the time-domain method alone.
SpectralOptions fSpectralOptions(const CleaningValues& values);

// The spectral method's one pass, with its settings at the recording's
// rate: the recording is read once, in blocks, each channel cleaned as its
// values arrive and written as soon as they are final. Every analysis frame
// has a noise level of its own.
class SpectralPasses {
 public:
  SpectralPasses(const CleaningValues& values, const SF_INFO& info);
  void fAnalyse(PassContext& run, CleaningResult& result);
  void fWrite(PassContext& run, CleaningResult& result);

 private:
  std::int64_t fCleanInBlocks(PassContext& run);

  SpectralSettings settings_;
  std::vector<NoiseFloorMeter> before_;  // where measured
  std::vector<NoiseFloorMeter> after_;
};

}  // namespace osdenoise
