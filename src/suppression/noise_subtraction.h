#pragma once

#include <cstdint>
#include <span>

#include "suppression/analysis_settings.h"
#include "suppression/channel_levels.h"

namespace osdenoise {

// The two factors of the subtraction.
struct SubtractionFactors {
  double Alpha = 0.0;  // over-subtraction: the multiple of a frame's level taken off
  double Beta = 0.0;   // floor: the fraction of a magnitude kept where that falls below zero
};

// Lowers every level above the mean of all the levels to that mean. The mean
// is the sum taken in frame order, the levels of `Tail` after `NoiseLevels`,
// over the count of them all; the tail's level is capped like the others.
void fCapNoiseLevels(std::span<double> NoiseLevels, LevelRun& Tail);
void fCapNoiseLevels(std::span<double> NoiseLevels);
// The same over a channel's levels as the first pass keeps them.
void fCapNoiseLevels(ChannelLevels& channel);

// The second pass, in place, over one frame per level from the start of
// `Samples`: each sample's magnitude m becomes m − Alpha·level, or Beta·m
// where that falls below zero, and takes the sign of the input sample. The
// samples after the last of those frames belong to no frame and are silent in
// the output.
void fSubtractNoise(const SubtractionFactors& factors, const AnalysisSettings& settings,
                    std::span<const double> NoiseLevels, const ChannelView& Samples);

}  // namespace osdenoise
