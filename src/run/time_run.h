#pragma once

#include <memory>
#include <vector>

#include "meters/level_change.h"
#include "meters/noise_floor.h"
#include "run/cleaning_passes.h"
#include "run/cleaning_result.h"
#include "run/first_pass.h"
#include "run/run_blocks.h"
#include "suppression/analysis_settings.h"
#include "suppression/noise_subtraction.h"

namespace osdenoise {

// The time-domain method's two passes, with the per-frame settings the
// values give at the recording's rate: the first finds every frame's level
// per channel, the levels are capped at their channel's mean, the second
// subtracts them and writes. Throws SettingRefused for values that give no
// defined result at that rate.
class TimePasses {
 public:
  TimePasses(const CleaningValues& values, const PassContext& run);
  void fAnalyse(PassContext& run, SoundWriter& writer, CleaningResult& result);
  void fWrite(PassContext& run, SoundWriter& writer, CleaningResult& result);

 private:
  std::vector<NoiseFloorMeter> fOutputMeters(std::int64_t values);

  SubtractionFactors factors_;
  AnalysisSettings frameSettings_;
  AnalysisSettings settings_;  // frameSettings_ for the recording's length
  std::unique_ptr<RunContext> blocks_;
  FirstPass first_;
  std::vector<PowerSums> before_;  // the recording's sums, where measured
};

}  // namespace osdenoise
