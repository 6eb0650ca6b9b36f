#pragma once

#include <cstdint>
#include <vector>

#include "meters/noise_floor.h"
#include "run/cleaning_passes.h"
#include "run/run_blocks.h"
#include "suppression/analysis_settings.h"
#include "suppression/channel_levels.h"

namespace osdenoise {

// What the first pass found.
struct FirstPass {
  std::int64_t ReadCount = 0;      // values the recording gave
  std::int64_t SignalSamples = 0;  // sample frames: as the header gives, else as read
  std::int64_t ValuesSeen = 0;  // values in the blocks, the silence after a cut-off read included
  std::vector<ChannelLevels> Channels;
  std::vector<NoiseFloorMeter> Floors;  // one a channel where measured, else none
  NonFiniteTally NonFinite;
};

// The first pass: reads the recording in blocks and searches every frame of
// every channel, in parallel, for its level, with the settings' per-frame
// values (their FrameCount is not read); where `measure` asks for it,
// measures each channel's noise floor.
FirstPass fFindLevels(RunContext& run, const AnalysisSettings& settings, bool measure,
                      const BlockProgress& progress);

// Completes the first pass for the recording's whole length once the
// settings have it: the frames after a cut-off read hold only silence.
void fAddSilentTail(FirstPass& pass, const AnalysisSettings& settings, std::size_t channels);

}  // namespace osdenoise
