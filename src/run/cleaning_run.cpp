#include "run/cleaning_run.h"

#include <cmath>
#include <limits>
#include <utility>

#include "common/paths.h"
#include "run/block_pipeline.h"
#include "run/first_pass.h"
#include "run/second_pass.h"
#include "run/spectral_run.h"
#include "sound_io/metadata.h"
#include "sound_io/output_replacement.h"
#include "sound_io/recording_source.h"
#include "sound_io/sound_writer.h"
#include "sound_io/tags.h"
#include "suppression/level_change.h"
#include "suppression/noise_subtraction.h"

namespace osdenoise {

double CleaningResult::fFirstLevelSeconds(std::size_t c) const {
  const std::int64_t first = Channels.at(c).FirstFrameWithLevel;
  if (first < 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(first) * Settings.FrameSize / Info.samplerate;
}

std::vector<LateLevel> fLateLevels(const CleaningResult& result) {
  std::vector<LateLevel> late;
  if (result.Settings.FrameCount == 0) return late;
  for (std::size_t c = 0; c < result.Channels.size(); ++c) {
    const std::int64_t first = result.Channels[c].FirstFrameWithLevel;
    if (first < 0) {
      late.push_back({c, true, 0.0});
    } else if (first > 0 && first * 10 >= result.Settings.FrameCount) {
      late.push_back({c, false, result.fFirstLevelSeconds(c)});
    }
  }
  return late;
}

CleaningResult fCleanRecording(const std::string& inputPath, const std::string& outputPath,
                               const CleaningValues& values, const RunOptions& options) {
  if (options.Method == CleaningMethod::Spectral) {
    return fCleanSpectrally(inputPath, outputPath, values, options);
  }
  const WorkerThreads workers;
  RecordingSource source(inputPath, fFolderOf(outputPath));
  const SF_INFO info = source.fInfo();
  if (options.CheckRecording) options.CheckRecording(info);
  RecordingMetadata metadata = fReadMetadata(source.fHandle(), info);
  if (options.CarryTags) fLeaveTagChunksToTagLib(metadata, info);
  // Values without a defined result are refused as soon as the rate is
  // known. The first pass reads only the per-frame settings; the frame
  // count follows from the length it finds.
  const AnalysisSettings frameSettings =
      fComputeSettings(values.Window, values.Confidence, values.SNR, info.samplerate, 0);
  fCheckWritable(info, outputPath);
  OutputReplacement output(outputPath, TemporaryFile::NamelessWherePossible,
                           options.EarlierOutput);
  SoundWriter writer(output.fDescriptor(), info, outputPath);
  const WarningSink warn = [&](const std::string& text) {
    if (options.Warn) options.Warn(outputPath + ": " + text);
  };
  fApplyMetadata(metadata, writer.fHandle(), info, warn);

  RunContext run(source, fLayout(frameSettings, info.channels, options.BlockValues),
                 fWorkerCount(options.Threads));
  if (options.ReadInPieces) source.fReadInPieces(run.Threads, fRunPieces);
  FirstPass first = fFindLevels(run, frameSettings, options.Progress);
  // A file cut short while it was read is a changed file, not a cut-off one.
  source.fCheckUnchanged();
  const AnalysisSettings settings = fForLength(frameSettings, first.SignalSamples);
  fAddSilentTail(first, settings, run.Channels);

  CleaningResult result;
  result.Info = info;
  result.Settings = settings;
  result.ReadCount = first.ReadCount;
  result.ExpectedValues = source.fExpectedValues();
  result.ImpossibleFrames = source.fImpossibleFrames();
  result.FileBytes = source.fFileBytes();
  result.FromStream = source.fFromStream();
  result.ClaimedValues = source.fClaimedValues();
  result.SignalSamples = first.SignalSamples;
  result.NonFiniteValues = first.NonFinite.Count;
  result.FirstNonFinite = first.NonFinite.First;
  for (std::size_t c = 0; c < run.Channels; ++c) {
    ChannelResult channel;
    channel.FramesWithLevel = first.Channels[c].FramesWithLevel;
    channel.FirstFrameWithLevel = first.Channels[c].FirstFound;
    channel.NoiseFloorBeforeDb = first.Floors[c].fDecibels();
    channel.NoiseFloorAfterDb = std::numeric_limits<double>::quiet_NaN();
    channel.NoiseChangeDb = std::numeric_limits<double>::quiet_NaN();
    channel.LevelChangeDb = std::numeric_limits<double>::quiet_NaN();
    result.Channels.push_back(channel);
  }
  if (options.AfterFirstPass) options.AfterFirstPass(result);

  for (ChannelLevels& channel : first.Channels) fCapNoiseLevels(channel.Levels, channel.Tail);
  // The output's meters follow the frames of the recording's quietest
  // tenth, so that both are compared over the same frames; the recording's
  // meters are done with once those frames are known.
  std::vector<PowerSums> before(run.Channels);
  std::vector<std::vector<std::int64_t>> quietFrames(run.Channels);
  for (std::size_t c = 0; c < run.Channels; ++c) {
    QuietFrames quiet = first.Floors[c].fQuietestFrames();
    before[c] = {quiet.Power, first.Floors[c].fTotalPower()};
    quietFrames[c] = std::move(quiet.Frames);
  }
  first.Floors = {};
  source.fStartSecondPass();
  const std::vector<NoiseFloorMeter> floors =
      fSubtractLevels(run, settings, {values.Alpha, values.Beta}, first.Channels,
                      std::move(quietFrames),
                      first.SignalSamples * static_cast<std::int64_t>(run.Channels), writer,
                      options.Progress);
  writer.fFinish();
  if (options.CarryTags) {
    result.Tags = fCarryTags(source.fOpenPath(), output.fDescriptor(), info, warn);
  }
  if (options.Times) output.fSetTimes({(*options.Times)[0], (*options.Times)[1]});
  source.fCheckUnchanged();
  output.fCommit(writer.fSyncError());
  result.Written = writer.fWritten();
  for (std::size_t c = 0; c < run.Channels; ++c) {
    result.Channels[c].NoiseFloorAfterDb = floors[c].fDecibels();
    const LevelChange change =
        fLevelChange(before[c], {floors[c].fFollowedPower(), floors[c].fTotalPower()});
    result.Channels[c].NoiseChangeDb = change.QuietFramesDb;
    result.Channels[c].LevelChangeDb = change.OverallDb;
  }
  return result;
}

}  // namespace osdenoise
