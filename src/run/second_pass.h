#pragma once

#include <cstdint>
#include <vector>

#include "meters/noise_floor.h"
#include "run/cleaning_passes.h"
#include "run/run_blocks.h"
#include "sound_io/sound_writer.h"
#include "suppression/analysis_settings.h"
#include "suppression/channel_levels.h"
#include "suppression/noise_subtraction.h"

namespace osdenoise {

// The second pass: reads the recording again in blocks of `totalValues` in
// all, subtracts each channel's capped levels and writes the blocks in
// order; adds the values written to each channel's meter in `floors` (none
// where the run measures nothing).
void fSubtractLevels(RunContext& run, const AnalysisSettings& settings,
                     const SubtractionFactors& factors, const std::vector<ChannelLevels>& channels,
                     std::int64_t totalValues, SoundWriter& writer,
                     std::vector<NoiseFloorMeter>& floors, const BlockProgress& progress);

}  // namespace osdenoise
