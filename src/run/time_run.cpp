#include "run/time_run.h"

#include <utility>
#include <vector>

#include "meters/level_change.h"
#include "meters/noise_floor.h"
#include "run/first_pass.h"
#include "run/run_blocks.h"
#include "run/second_pass.h"
#include "suppression/analysis_settings.h"
#include "suppression/noise_subtraction.h"

namespace osdenoise {
namespace {

class TimePasses final : public CleaningPasses {
 public:
  // The first pass reads only the per-frame settings; the frame count
  // follows from the length it finds.
  TimePasses(const CleaningValues& values, const SF_INFO& info)
      : factors_{values.Alpha, values.Beta},
        frameSettings_(
            fComputeSettings(values.Window, values.Confidence, values.SNR, info.samplerate, 0)) {}

  void fAnalyse(PassContext& run, CleaningResult& result) override {
    blocks_ = std::make_unique<RunContext>(
        run.Source, fLayout(frameSettings_, run.Source.fInfo().channels, run.BlockValues),
        run.Threads);
    first_ = fFindLevels(*blocks_, frameSettings_, run.Measure, run.Progress);
    settings_ = fForLength(frameSettings_, first_.SignalSamples);
    fAddSilentTail(first_, settings_, blocks_->Channels);
    result.Settings = settings_;
    result.SignalSamples = first_.SignalSamples;
    for (std::size_t c = 0; c < blocks_->Channels; ++c) {
      result.Channels[c].FramesWithLevel = first_.Channels[c].FramesWithLevel;
      result.Channels[c].FirstFrameWithLevel = first_.Channels[c].FirstFound;
      if (run.Measure) result.Channels[c].NoiseFloorBeforeDb = first_.Floors[c].fDecibels();
    }
  }

  void fWrite(PassContext& run, CleaningResult& result) override {
    for (ChannelLevels& channel : first_.Channels) fCapNoiseLevels(channel);
    const std::int64_t values = first_.SignalSamples * static_cast<std::int64_t>(blocks_->Channels);
    std::vector<NoiseFloorMeter> after = fOutputMeters(values);
    run.Source.fStartSecondPass();
    fSubtractLevels(*blocks_, settings_, factors_, first_.Channels, values, run.Writer, after,
                    run.Progress);
    for (std::size_t c = 0; c < after.size(); ++c) {
      result.Channels[c].NoiseFloorAfterDb = after[c].fDecibels();
      const LevelChange change =
          fLevelChange(before_[c], {after[c].fFollowedPower(), after[c].fTotalPower()});
      result.Channels[c].NoiseChangeDb = change.QuietFramesDb;
      result.Channels[c].LevelChangeDb = change.OverallDb;
    }
  }

 private:
  // The output's meters follow the frames of the recording's quietest
  // tenth, so that both are compared over the same frames; the recording's
  // meters are done with once those frames are known. None where the first
  // pass measured nothing.
  std::vector<NoiseFloorMeter> fOutputMeters(std::int64_t values) {
    std::vector<NoiseFloorMeter> after;
    const auto C = static_cast<std::int64_t>(blocks_->Channels);
    for (const NoiseFloorMeter& floor : first_.Floors) {
      QuietFrames quiet = floor.fQuietestFrames();
      before_.push_back({quiet.Power, floor.fTotalPower()});
      after.emplace_back(blocks_->Source.fInfo().samplerate, values / C);
      after.back().fFollow(std::move(quiet.Frames));
    }
    first_.Floors = {};
    return after;
  }

  SubtractionFactors factors_;
  AnalysisSettings frameSettings_;
  AnalysisSettings settings_;  // frameSettings_ for the recording's length
  std::unique_ptr<RunContext> blocks_;
  FirstPass first_;
  std::vector<PowerSums> before_;
};

}  // namespace

std::unique_ptr<CleaningPasses> fTimePasses(const CleaningValues& values, const SF_INFO& info) {
  return std::make_unique<TimePasses>(values, info);
}

}  // namespace osdenoise
