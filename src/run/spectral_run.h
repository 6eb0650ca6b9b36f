#pragma once

#include <string>

#include "run/cleaning_run.h"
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

// Cleans the recording at `inputPath` into `outputPath` with the spectral
// method: the recording is read once, in blocks, each channel cleaned as
// its values arrive and written as soon as they are final. The result and
// the failures are those of fCleanRecording; every analysis frame has a
// noise level of its own.
CleaningResult fCleanSpectrally(const std::string& inputPath, const std::string& outputPath,
                                const CleaningValues& values, const RunOptions& options);

}  // namespace osdenoise
