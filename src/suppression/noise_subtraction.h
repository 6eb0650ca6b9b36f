#pragma once

#include <span>

#include "params/parameters.h"
#include "suppression/analysis_settings.h"

namespace osdenoise {

// Lowers every level above the mean of all the levels to that mean.
void fCapNoiseLevels(std::span<double> NoiseLevels);

// The second pass, in place: in every frame, each sample's magnitude m
// becomes m − Alpha·level, or Beta·m where that falls below zero, and takes
// the sign of the input sample. The samples after the last whole frame
// belong to no frame and are silent in the output.
void fSubtractNoise(const Parameters& parameters, const AnalysisSettings& settings,
                    std::span<const double> NoiseLevels, const ChannelView& Samples);

}  // namespace osdenoise
