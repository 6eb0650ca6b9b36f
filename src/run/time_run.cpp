#include "run/time_run.h"

#include <utility>

#include "run/second_pass.h"

namespace osdenoise {

// The first pass reads only the per-frame settings; the frame count
// follows from the length it finds.
TimePasses::TimePasses(const CleaningValues& values, const PassContext& run)
    : factors_{values.Alpha, values.Beta},
      frameSettings_(fComputeSettings(values.Window, values.Confidence, values.SNR,
                                      run.Source.fInfo().samplerate, 0)) {}

void TimePasses::fAnalyse(PassContext& run, SoundWriter&, CleaningResult& result) {
  blocks_ = std::make_unique<RunContext>(run.Source,
                                         fLayout(frameSettings_, run.Source.fInfo().channels,
                                                 run.BlockValues),
                                         run.Threads);
  first_ = fFindLevels(*blocks_, frameSettings_, run.Measure, run.Progress);
  settings_ = fForLength(frameSettings_, first_.SignalSamples);
  fAddSilentTail(first_, settings_, blocks_->Channels);
  result.Settings = settings_;
  result.SignalSamples = first_.SignalSamples;
  result.NonFiniteValues = first_.NonFinite.Count;
  result.FirstNonFinite = first_.NonFinite.First;
  for (std::size_t c = 0; c < blocks_->Channels; ++c) {
    result.Channels[c].FramesWithLevel = first_.Channels[c].FramesWithLevel;
    result.Channels[c].FirstFrameWithLevel = first_.Channels[c].FirstFound;
    if (run.Measure) result.Channels[c].NoiseFloorBeforeDb = first_.Floors[c].fDecibels();
  }
}

void TimePasses::fWrite(PassContext& run, SoundWriter& writer, CleaningResult& result) {
  for (ChannelLevels& channel : first_.Channels) fCapNoiseLevels(channel);
  const std::int64_t values = first_.SignalSamples * static_cast<std::int64_t>(blocks_->Channels);
  std::vector<NoiseFloorMeter> after = fOutputMeters(values);
  run.Source.fStartSecondPass();
  fSubtractLevels(*blocks_, settings_, factors_, first_.Channels, values, writer, after,
                  run.Progress);
  for (std::size_t c = 0; c < after.size(); ++c) {
    result.Channels[c].NoiseFloorAfterDb = after[c].fDecibels();
    const LevelChange change =
        fLevelChange(before_[c], {after[c].fFollowedPower(), after[c].fTotalPower()});
    result.Channels[c].NoiseChangeDb = change.QuietFramesDb;
    result.Channels[c].LevelChangeDb = change.OverallDb;
  }
}

// The output's meters follow the frames of the recording's quietest tenth,
// so that both are compared over the same frames; the recording's meters
// are done with once those frames are known. None where the first pass
// measured nothing.
std::vector<NoiseFloorMeter> TimePasses::fOutputMeters(std::int64_t values) {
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

}  // namespace osdenoise
