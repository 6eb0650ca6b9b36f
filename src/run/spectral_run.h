#pragma once

#include <cstdint>
#include <vector>

#include "meters/noise_floor.h"
#include "run/cleaning_passes.h"
#include "run/cleaning_result.h"
#include "run/run_blocks.h"
#include "spectral/spectral_settings.h"

namespace osdenoise {

// The spectral method's settings from the values: a band's noise power is
// the 2·(1 − Confidence) quantile of its smoothed power over its history,
// and the (1 − Confidence) quantile tells a steady tone from random noise;
// no band is lowered by more than 5·SNR dB. Window, Alpha and Beta belong to
// the time-domain method alone. Throws what fCheckSpectralValues throws.
SpectralOptions fSpectralOptions(const CleaningValues& values);

// Throws SettingRefused for a confidence below 0.5, whose quantile would lie
// above the whole history, and for an SNR of 0 or less, which lowers no band.
void fCheckSpectralValues(const CleaningValues& values);

// Throws SettingRefused for a rate whose frames the method does not take:
// below 1 Hz, or above fHighestSpectralRate().
void fCheckSpectralRate(std::int64_t sampleRate);

// The spectral method's one pass, with its settings at the recording's
// rate: the recording is read once, in blocks, each channel cleaned as its
// values arrive and written as soon as they are final. Every analysis frame
// has a noise level of its own.
class SpectralPasses {
 public:
  // Throws Failure for a rate that gives no frame the method takes, and
  // for a history beyond the memory the machine gives.
  SpectralPasses(const CleaningValues& values, const PassContext& run);
  void fAnalyse(PassContext& run, SoundWriter& writer, CleaningResult& result);
  void fWrite(PassContext& run, SoundWriter& writer, CleaningResult& result);

 private:
  std::int64_t fCleanInBlocks(PassContext& run, SoundWriter& writer);

  SpectralSettings settings_;
  std::int64_t length_;       // the recording's sample frames where known beforehand, else -1
  std::int64_t blockValues_;  // values a block holds
  std::vector<NoiseFloorMeter> before_;  // where measured
  std::vector<NoiseFloorMeter> after_;
  NonFiniteTally nonFinite_;  // over the values read
};

}  // namespace osdenoise
