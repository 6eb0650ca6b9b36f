#include "run/spectral_run.h"

#include <algorithm>
#include <limits>

#include "common/failure.h"
#include "common/message_text.h"
#include "common/paths.h"
#include "common/sample_buffer.h"
#include "run/block_pipeline.h"
#include "run/run_blocks.h"
#include "sound_io/encoding_limits.h"
#include "sound_io/metadata.h"
#include "sound_io/output_replacement.h"
#include "sound_io/recording_source.h"
#include "sound_io/sound_writer.h"
#include "sound_io/tags.h"
#include "spectral/spectral_recording.h"
#include "suppression/level_change.h"
#include "suppression/noise_floor.h"

namespace osdenoise {
namespace {

// A block in its slot of the pipeline: the values read, or silence after a
// cut-off read, or none at the end; and the cleaned values it gave.
struct SpectralBlock {
  SampleBuffer Values;
  std::int64_t Count = 0;
  bool Last = false;  // the block after the recording's last value, which ends the input
  std::vector<double> Cleaned;
};

void fMeasure(std::vector<NoiseFloorMeter>& floors, std::span<double> values) {
  for (std::size_t c = 0; c < floors.size(); ++c) {
    floors[c].fAdd(fChannel(values, floors.size(), c), [](std::int64_t count, const auto& measure) {
      fForEachAtOnce(count, measure);
    });
  }
}

// A frame the method does not take is refused before anything is made.
void fCheckRate(const std::string& inputPath, std::int64_t rate) {
  const std::int64_t highest = fHighestSpectralRate();
  if (rate >= 1 && rate <= highest) return;
  throw Failure(inputPath + ": its rate of " + std::to_string(rate) +
                " Hz gives no frame the spectral method takes; resample it to 1 to " +
                std::to_string(highest) + " Hz");
}

}  // namespace

SpectralOptions fSpectralOptions(const CleaningValues& values) {
  SpectralOptions options;
  options.NoiseQuantile = 2.0 * (1.0 - values.Confidence);
  options.ToneQuantile = 1.0 - values.Confidence;
  options.GainFloorDb = -5.0 * values.SNR;
  return options;
}

CleaningResult fCleanSpectrally(const std::string& inputPath, const std::string& outputPath,
                                const CleaningValues& values, const RunOptions& options) {
  const WorkerThreads workers;
  RecordingSource source(inputPath, fFolderOf(outputPath));
  const SF_INFO info = source.fInfo();
  if (options.CheckRecording) options.CheckRecording(info);
  RecordingMetadata metadata = fReadMetadata(source.fHandle(), info);
  if (options.CarryTags) fLeaveTagChunksToTagLib(metadata, info);
  fCheckRate(inputPath, info.samplerate);
  const SpectralSettings settings = fSpectralSettings(info.samplerate, fSpectralOptions(values));
  const int threads = fWorkerCount(options.Threads);
  const auto channels = static_cast<std::size_t>(info.channels);
  const auto C = static_cast<std::int64_t>(channels);
  const std::int64_t length = source.fExpectedValues() >= 0 ? info.frames : -1;
  // No block need hold more frames than the recording has.
  const std::int64_t blockFrames = std::max<std::int64_t>(
      1, length >= 0 ? std::min(options.BlockValues / C, length) : options.BlockValues / C);
  const std::int64_t blockValues = blockFrames * C;
  fCheckRoomFor(SpectralRecording::fHeldValues(settings, C, threads, length, blockFrames) +
                    2 * kPipelineSlots * blockValues,
                "the spectral method's history of " + fCountText(C, "channel") + " at " +
                    std::to_string(info.samplerate) + " Hz");
  fCheckWritable(info, outputPath);
  OutputReplacement output(outputPath, TemporaryFile::NamelessWherePossible,
                           options.EarlierOutput);
  SoundWriter writer(output.fDescriptor(), info, outputPath);
  const WarningSink warn = [&](const std::string& text) {
    if (options.Warn) options.Warn(outputPath + ": " + text);
  };
  fApplyMetadata(metadata, writer.fHandle(), info, warn);

  if (options.ReadInPieces) source.fReadInPieces(threads, fRunPieces);
  SpectralRecording recording(settings, C, threads, length);
  std::vector<NoiseFloorMeter> before(channels, NoiseFloorMeter(info.samplerate, length));
  std::vector<NoiseFloorMeter> after(channels, NoiseFloorMeter(info.samplerate, length));
  std::vector<SpectralBlock> slots;
  for (int slot = 0; slot < kPipelineSlots; ++slot) {
    slots.push_back({SampleBuffer(static_cast<std::size_t>(blockValues), "a block of the recording"), 0, false, {}});
  }
  const ItemRunner runFrames = [](std::int64_t count,
                                  const std::function<void(std::int64_t, int)>& work) {
    fRunPieces(count, work);
  };

  // A recording whose header gives no length ends where its data ends; one
  // cut off before the length its header gives is silent from there up to
  // that length.
  const std::int64_t expected = source.fExpectedValues();
  std::int64_t given = 0;  // values handed to the processor, silence included
  bool dataEnded = false;
  bool inputEnded = false;
  NonFiniteTally nonFinite;
  BlockStages stages;
  stages.Read = [&](std::int64_t, int slot) {
    SpectralBlock& block = slots[static_cast<std::size_t>(slot)];
    if (inputEnded) return false;
    const std::span<double> room = block.Values.span();
    block.Count = dataEnded ? 0 : source.fReadBlock(room);
    if (block.Count == 0) {
      dataEnded = true;
      block.Count = std::clamp<std::int64_t>(expected - given, 0, blockValues);
      std::fill_n(block.Values.data(), block.Count, 0.0);
    }
    block.Last = block.Count == 0;
    inputEnded = block.Last;
    given += block.Count;
    return true;
  };
  stages.Items = [](int) { return std::int64_t{1}; };
  stages.Work = [&](int slot, std::int64_t, int) {
    SpectralBlock& block = slots[static_cast<std::size_t>(slot)];
    block.Cleaned.clear();
    if (block.Last) {
      recording.fFinish(block.Cleaned, runFrames);
    } else {
      recording.fPush(block.Values.span().first(static_cast<std::size_t>(block.Count)), block.Cleaned,
                      runFrames);
    }
  };
  stages.Finish = [&](std::int64_t, int slot) {
    SpectralBlock& block = slots[static_cast<std::size_t>(slot)];
    nonFinite.fAdd(block.Values.span().first(static_cast<std::size_t>(block.Count)));
    fMeasure(before, block.Values.span().first(static_cast<std::size_t>(block.Count)));
    if (block.Cleaned.empty()) return;
    fFitToEncoding(info.format, block.Cleaned);
    writer.fWrite(block.Cleaned, expected >= 0 ? expected : given);
    fMeasure(after, block.Cleaned);
  };
  stages.Done = [&](std::int64_t) {
    if (options.Progress) options.Progress(1, source.fValuesRead(), expected);
  };
  fRunBlockPipeline(threads, stages);
  // A file cut short while it was read is a changed file, not a cut-off one.
  source.fCheckUnchanged();

  CleaningResult result;
  result.Method = CleaningMethod::Spectral;
  result.Info = info;
  result.ReadCount = source.fValuesRead();
  result.ExpectedValues = expected;
  result.ImpossibleFrames = source.fImpossibleFrames();
  result.FileBytes = source.fFileBytes();
  result.FromStream = source.fFromStream();
  result.ClaimedValues = source.fClaimedValues();
  result.SignalSamples = given / C;
  result.NonFiniteValues = nonFinite.Count;
  result.FirstNonFinite = nonFinite.First;
  // Every analysis frame finds a noise level of its own, in every band.
  const std::int64_t frames =
      result.SignalSamples > 0 ? (result.SignalSamples - 1) / settings.Hop + 4 : 0;
  result.Settings.FrameSize = static_cast<std::int32_t>(settings.FrameLength);
  result.Settings.FrameCount = frames;
  for (std::size_t c = 0; c < channels; ++c) {
    ChannelResult channel;
    channel.FramesWithLevel = frames;
    channel.FirstFrameWithLevel = frames > 0 ? 0 : -1;
    channel.NoiseFloorBeforeDb = before[c].fDecibels();
    channel.NoiseFloorAfterDb = std::numeric_limits<double>::quiet_NaN();
    channel.NoiseChangeDb = std::numeric_limits<double>::quiet_NaN();
    channel.LevelChangeDb = std::numeric_limits<double>::quiet_NaN();
    result.Channels.push_back(channel);
  }
  if (options.AfterFirstPass) options.AfterFirstPass(result);

  writer.fFinish();
  if (options.CarryTags) {
    result.Tags = fCarryTags(source.fOpenPath(), output.fDescriptor(), info, warn);
  }
  if (options.Times) output.fSetTimes({(*options.Times)[0], (*options.Times)[1]});
  output.fCommit(writer.fSyncError());
  result.Written = writer.fWritten();
  // The quietest tenth is known only once the recording has been read, when
  // the output's powers have gone by: this one pass gives the change over
  // the whole channel alone.
  for (std::size_t c = 0; c < channels; ++c) {
    result.Channels[c].NoiseFloorAfterDb = after[c].fDecibels();
    result.Channels[c].LevelChangeDb =
        fLevelChange({0.0, before[c].fTotalPower()}, {0.0, after[c].fTotalPower()}).OverallDb;
  }
  return result;
}

}  // namespace osdenoise
