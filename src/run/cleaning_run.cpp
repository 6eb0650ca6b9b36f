/*
 * Carries one recording from its header to a committed output. The order of steps is the same for
 * both methods; a pass type chosen by the method supplies the analysis and the writing. The
 * source, the thread count and the block options reach the passes through one PassContext, while a
 * CleaningResult starts from the source's description and is filled in as the run goes on. An
 * exception before the commit ends the run with the output uncommitted.
 */
#include "run/cleaning_run.h"

#include <limits>

#include "common/paths.h"
#include "run/block_pipeline.h"
#include "run/spectral_run.h"
#include "run/time_run.h"
#include "sound_io/metadata.h"
#include "sound_io/output_replacement.h"
#include "sound_io/tags.h"

namespace osdenoise {
namespace {

// What the recording is, as the source found it, with a channel each for the
// method to fill in.
CleaningResult fDescribe(CleaningMethod method, const RecordingSource& source) {
  CleaningResult result;
  result.Method = method;
  result.Info = source.fInfo();
  result.ExpectedValues = source.fExpectedValues();
  result.ImpossibleFrames = source.fImpossibleFrames();
  result.FileBytes = source.fFileBytes();
  result.FromStream = source.fFromStream();
  result.ClaimedValues = source.fClaimedValues();
  ChannelResult channel;
  // NaN stands for unmeasured: the default of 0.0 would read as a floor at full scale or as no
  // change in level. The spectral passes leave NoiseChangeDb so.
  channel.NoiseFloorBeforeDb = std::numeric_limits<double>::quiet_NaN();
  channel.NoiseFloorAfterDb = std::numeric_limits<double>::quiet_NaN();
  channel.NoiseChangeDb = std::numeric_limits<double>::quiet_NaN();
  channel.LevelChangeDb = std::numeric_limits<double>::quiet_NaN();
  result.Channels.assign(static_cast<std::size_t>(result.Info.channels), channel);
  return result;
}

template <CleaningPasses Passes>
CleaningResult fCleanWith(const std::string& inputPath, const std::string& outputPath,
                          const CleaningValues& values, const RunOptions& options) {
  // Declared first, so it is destroyed last, after the source, passes and writer below, also when
  // one of them throws.
  const WorkerThreads workers;
  RecordingSource source(inputPath, fFolderOf(outputPath));
  const SF_INFO info = source.fInfo();
  if (options.CheckRecording) options.CheckRecording(info);
  RecordingMetadata metadata = fReadMetadata(source.fHandle(), info);
  if (options.CarryTags) fLeaveTagChunksToTagLib(metadata, info);
  PassContext run{inputPath,           source,          fWorkerCount(options.Threads),
                  options.BlockValues, options.Measure, options.Progress};
  // Values without a defined result, and recordings the method cannot
  // clean, are refused as soon as the header is known, before the output
  // is touched.
  Passes passes(values, run);
  fCheckWritable(info, outputPath);
  OutputReplacement output(outputPath, TemporaryFile::NamelessWherePossible, options.EarlierOutput);
  SoundWriter writer(output.fDescriptor(), info, outputPath);
  const WarningSink warn = [&](const std::string& text) {
    if (options.Warn) options.Warn(outputPath + ": " + text);
  };
  // Comes before fAnalyse because the spectral passes already write samples there.
  fApplyMetadata(metadata, writer.fHandle(), info, warn);

  if (options.ReadInPieces) source.fReadInPieces(run.Threads, fRunOnWorkers);
  CleaningResult result = fDescribe(options.Method, source);
  passes.fAnalyse(run, writer, result);
  // A file cut short while it was read is a changed file, not a cut-off one.
  source.fCheckUnchanged();
  // Set before AfterAnalysis is called, which would otherwise see 0.
  result.ReadCount = source.fValuesRead();
  if (options.AfterAnalysis) options.AfterAnalysis(result);

  // For the spectral method this only fills in figures.
  passes.fWrite(run, writer, result);
  writer.fFinish();
  if (options.CarryTags) {
    result.Tags = fCarryTags(source.fOpenPath(), output.fDescriptor(), info, warn);
  }
  // Follows the tags, since a later write to the file would renew its modification time.
  if (options.Times) output.fSetTimes({(*options.Times)[0], (*options.Times)[1]});
  // Covers what was read since the first check, such as the time-domain method's second pass.
  source.fCheckUnchanged();
  output.fCommit(writer.fSyncError());
  result.Written = writer.fWritten();
  return result;
}

}  // namespace

CleaningResult fCleanRecording(const std::string& inputPath, const std::string& outputPath,
                               const CleaningValues& values, const RunOptions& options) {
  // A method without a branch of its own here would run as time-domain.
  if (options.Method == CleaningMethod::Spectral) {
    return fCleanWith<SpectralPasses>(inputPath, outputPath, values, options);
  }
  return fCleanWith<TimePasses>(inputPath, outputPath, values, options);
}

}  // namespace osdenoise
