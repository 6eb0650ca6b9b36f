#pragma once

#include <span>

#include "params/parameters.h"
#include "suppression/analysis_settings.h"

namespace osdenoise {

// Lowers every level above the mean of all FrameCount levels to that mean.
void fCapNoiseLevels(std::span<double> NoiseLevels);

// The second pass. In every frame, each sample's magnitude m becomes
// m − Alpha·level, or Beta·m where that falls below zero, and takes the sign
// of the input sample. Samples after the last whole frame are not touched.
void fSubtractNoise(const Parameters& parameters, const AnalysisSettings& settings,
                    std::span<const double> Signal, std::span<const double> Magnitudes,
                    std::span<const double> NoiseLevels, std::span<double> Cleaned);

}  // namespace osdenoise
