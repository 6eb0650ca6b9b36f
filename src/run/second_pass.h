#pragma once

#include <cstdint>
#include <vector>

#include "run/cleaning_run.h"
#include "run/run_blocks.h"
#include "sound_io/sound_writer.h"
#include "suppression/analysis_settings.h"
#include "suppression/channel_levels.h"
#include "suppression/noise_floor.h"
#include "suppression/noise_subtraction.h"

namespace osdenoise {

// The second pass: reads the recording again in blocks of `totalValues` in
// all, subtracts each channel's capped levels and writes the blocks in
// order. Returns each channel's noise floor meter over the values written,
// which has followed the frames `followed` gives for its channel.
std::vector<NoiseFloorMeter> fSubtractLevels(RunContext& run, const AnalysisSettings& settings,
                                             const SubtractionFactors& factors,
                                             const std::vector<ChannelLevels>& channels,
                                             std::vector<std::vector<std::int64_t>> followed,
                                             std::int64_t totalValues, SoundWriter& writer,
                                             const BlockProgress& progress);

}  // namespace osdenoise
