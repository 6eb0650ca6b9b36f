#include "run/cleaning_run.h"

#include <algorithm>
#include <memory>

#include "common/sample_buffer.h"
#include "run/block_pipeline.h"
#include "sound_io/metadata.h"
#include "sound_io/nameless_files.h"
#include "sound_io/output_replacement.h"
#include "sound_io/recording_source.h"
#include "sound_io/sound_writer.h"
#include "suppression/noise_estimator.h"
#include "suppression/noise_subtraction.h"

namespace osdenoise {
namespace {

// Blocks hold whole analysis frames of every channel, so that no frame
// straddles two; the last block may end with the samples after the last
// whole frame.
struct BlockLayout {
  std::int64_t FrameValues = 0;     // one analysis frame of every channel
  std::int64_t FramesPerBlock = 0;
  std::int64_t BlockValues = 0;
};

BlockLayout fLayout(const AnalysisSettings& settings, int channels, std::int64_t targetValues) {
  BlockLayout layout;
  layout.FrameValues = std::int64_t{settings.FrameSize} * channels;
  layout.FramesPerBlock = std::max<std::int64_t>(1, targetValues / layout.FrameValues);
  layout.BlockValues = layout.FramesPerBlock * layout.FrameValues;
  return layout;
}

// A block in its slot of the pipeline.
struct Block {
  SampleBuffer Values;
  std::int64_t Count = 0;       // values it holds
  std::int64_t FirstFrame = 0;  // the analysis frame it starts with

  std::int64_t fWholeFrames(const BlockLayout& layout) const { return Count / layout.FrameValues; }
  // Channel c of the block's values.
  ChannelView fChannel(std::size_t channels, std::size_t c) {
    return osdenoise::fChannel(Values.span().first(static_cast<std::size_t>(Count)), channels, c);
  }
};

// The state both passes share: the recording, its frames and their blocks.
struct RunContext {
  RecordingSource& Source;
  AnalysisSettings Settings;
  BlockLayout Layout;
  std::size_t Channels = 0;
  int Threads = 1;
  bool ReadsRanges = false;  // the first pass reads each block in pieces at once
  const BlockProgress& Progress;
  std::vector<Block> Slots;
};

// One channel's levels in frame order: those of the frames that held values,
// then the silent frames after a cut-off read, which share one level.
struct ChannelLevels {
  std::vector<double> Levels;
  LevelRun Tail;
  std::int64_t FirstFound = -1;

  double fAt(std::int64_t frame) const {
    return frame < static_cast<std::int64_t>(Levels.size()) ? Levels[frame] : Tail.Level;
  }
  double fLast() const { return Levels.empty() ? 0.0 : Levels.back(); }
};

struct FrameResult {
  double Level = 0.0;
  bool Found = false;
};

// The searchers' working arrays, one set per thread, made when a thread
// first needs them.
class Searchers {
 public:
  Searchers(int threads, std::int32_t frameSize)
      : searchers_(static_cast<std::size_t>(threads)), frameSize_(frameSize) {}
  FrameSearcher& fFor(int thread) {
    auto& searcher = searchers_[static_cast<std::size_t>(thread)];
    if (!searcher) searcher = std::make_unique<FrameSearcher>(static_cast<std::size_t>(frameSize_));
    return *searcher;
  }

 private:
  std::vector<std::unique_ptr<FrameSearcher>> searchers_;
  std::int32_t frameSize_;
};

void fReport(const BlockProgress& progress, int pass, std::int64_t done, std::int64_t total) {
  if (progress) progress(pass, done, total);
}

}  // namespace

namespace {

// Each block of the first pass is read in this many pieces at once, each on
// its own handle, where the recording allows it: one decoder would bound the
// pass.
constexpr std::int64_t kReadPieces = 16;

// Reads `values` from value `firstValue` on in pieces of whole sample frames.
// The values read are those up to the first piece that came back short,
// where one reader going on from the start would have stopped.
std::int64_t fReadInPieces(RunContext& run, std::span<double> values, std::int64_t firstValue) {
  const auto C = static_cast<std::int64_t>(run.Channels);
  const auto count = static_cast<std::int64_t>(values.size());
  const std::int64_t pieceFrames =
      std::max<std::int64_t>(1, (count / C + kReadPieces - 1) / kReadPieces);
  const std::int64_t pieceValues = pieceFrames * C;
  const std::int64_t pieces = (count + pieceValues - 1) / pieceValues;
  std::vector<std::int64_t> got(static_cast<std::size_t>(pieces));
  const auto part = [&](std::int64_t p) {
    const std::int64_t start = p * pieceValues;
    return values.subspan(static_cast<std::size_t>(start),
                          static_cast<std::size_t>(std::min(pieceValues, count - start)));
  };
  fRunPieces(pieces, [&](std::int64_t p, int thread) {
    got[static_cast<std::size_t>(p)] =
        run.Source.fReadRange(thread, (firstValue + p * pieceValues) / C, part(p));
  });
  std::int64_t read = 0;
  for (std::int64_t p = 0; p < pieces; ++p) {
    const std::int64_t gotHere = got[static_cast<std::size_t>(p)];
    read += gotHere;
    if (gotHere < static_cast<std::int64_t>(part(p).size())) break;
  }
  return read;
}

std::int64_t fReadFirstValues(RunContext& run, std::span<double> values, std::int64_t firstValue) {
  return run.ReadsRanges ? fReadInPieces(run, values, firstValue) : run.Source.fRead(values);
}

// Reads block `b` of the first pass. A recording whose header gives no
// length ends where the data ends; a cut-off one is silent from there up to
// the length its header gives.
bool fReadFirst(RunContext& run, Block& block, std::int64_t b, std::int64_t expected,
                std::int64_t& readCount, bool& ended) {
  if (ended) return false;
  std::int64_t want = run.Layout.BlockValues;
  if (expected >= 0) want = std::min(want, expected - readCount);
  const std::span<double> values = block.Values.span().first(static_cast<std::size_t>(want));
  const std::int64_t got = want > 0 ? fReadFirstValues(run, values, readCount) : 0;
  readCount += got;
  if (got < want || want == 0) {
    ended = true;
    if (expected < 0) want = got;
    std::fill(block.Values.data() + got, block.Values.data() + want, 0.0);
  }
  block.Count = want;
  block.FirstFrame = b * run.Layout.FramesPerBlock;
  return want > 0;
}

void fKeepLevel(ChannelLevels& channel, const FrameResult& result, std::int64_t frame) {
  if (result.Found && channel.FirstFound < 0) channel.FirstFound = frame;
  channel.Levels.push_back(result.Found ? result.Level : channel.fLast());
}

// The first pass: the frames of each block are searched in parallel, every
// frame of every channel on its own; their levels are kept in frame order,
// where a frame without a level takes its channel's last one (the first
// frame 0).
std::vector<ChannelLevels> fFindLevels(RunContext& run, FirstPassReport& report) {
  const std::size_t C = run.Channels;
  std::vector<ChannelLevels> channels(C);
  std::vector<std::vector<FrameResult>> results(
      kPipelineSlots, std::vector<FrameResult>(static_cast<std::size_t>(run.Layout.FramesPerBlock) * C));
  Searchers searchers(run.Threads, run.Settings.FrameSize);
  bool ended = false;
  BlockStages stages;
  stages.Read = [&](std::int64_t b, int slot) {
    return fReadFirst(run, run.Slots[slot], b, report.ExpectedValues, report.ReadCount, ended);
  };
  stages.Items = [&](int slot) {
    return run.Slots[slot].fWholeFrames(run.Layout) * static_cast<std::int64_t>(C);
  };
  stages.Work = [&](int slot, std::int64_t item, int thread) {
    const ChannelView frame =
        fFrame(run.Slots[slot].fChannel(C, item % C), run.Settings, item / static_cast<std::int64_t>(C));
    FrameResult& result = results[slot][static_cast<std::size_t>(item)];
    result.Found = fSearchFrame(frame, run.Settings, searchers.fFor(thread), result.Level);
  };
  stages.Finish = [&](std::int64_t, int slot) {
    const Block& block = run.Slots[slot];
    const std::int64_t items = block.fWholeFrames(run.Layout) * static_cast<std::int64_t>(C);
    for (std::int64_t item = 0; item < items; ++item) {
      fKeepLevel(channels[item % C], results[slot][static_cast<std::size_t>(item)],
                 block.FirstFrame + item / static_cast<std::int64_t>(C));
    }
  };
  stages.Done = [&](std::int64_t b) {
    // Reading has gone on ahead of the block that is done.
    const std::int64_t done = std::min(report.ReadCount, (b + 1) * run.Layout.BlockValues);
    fReport(run.Progress, 1, done, report.ExpectedValues);
  };
  fRunBlockPipeline(run.Threads, stages);
  return channels;
}

// The frames after a cut-off read hold only silence: each channel's tail
// takes the level of a silent frame, or its last level where a silent frame
// finds none.
void fAddSilentTail(std::vector<ChannelLevels>& channels, const AnalysisSettings& settings) {
  const auto searched = static_cast<std::int64_t>(channels.empty() ? 0 : channels[0].Levels.size());
  const std::int64_t frames = settings.FrameCount - searched;
  if (frames <= 0) return;
  SampleBuffer silence(static_cast<std::size_t>(settings.FrameSize), "a silent frame");
  std::fill_n(silence.data(), silence.size(), 0.0);
  FrameSearcher searcher(silence.size());
  FrameResult result;
  result.Found = fSearchFrame(ChannelView(silence.span()), settings, searcher, result.Level);
  for (ChannelLevels& channel : channels) {
    if (result.Found && channel.FirstFound < 0) channel.FirstFound = searched;
    channel.Tail = {result.Found ? result.Level : channel.fLast(), frames};
  }
}

// Reads block `b` of the second pass: the values the first pass read, and
// silence after them up to the recording's length.
bool fReadSecond(RunContext& run, Block& block, std::int64_t b, std::int64_t total,
                 std::int64_t readCount) {
  const std::int64_t start = b * run.Layout.BlockValues;
  if (start >= total) return false;
  const std::int64_t want = std::min(run.Layout.BlockValues, total - start);
  const std::int64_t fromFile = std::clamp<std::int64_t>(readCount - start, 0, want);
  if (fromFile > 0) run.Source.fReadAgain(block.Values.span().first(static_cast<std::size_t>(fromFile)));
  std::fill(block.Values.data() + fromFile, block.Values.data() + want, 0.0);
  block.Count = want;
  block.FirstFrame = b * run.Layout.FramesPerBlock;
  return true;
}

// One piece of the second pass: frame f of channel c, or, past the block's
// whole frames, the channel's samples after the last one, which are silent.
void fSubtractPiece(RunContext& run, const SubtractionFactors& factors, Block& block,
                    const ChannelLevels& levels, std::size_t c, std::int64_t f) {
  const ChannelView samples = block.fChannel(run.Channels, c);
  if (f < block.fWholeFrames(run.Layout)) {
    const double level = levels.fAt(block.FirstFrame + f);
    fSubtractNoise(factors, run.Settings, std::span(&level, 1), fFrame(samples, run.Settings, f));
    return;
  }
  const std::size_t start = static_cast<std::size_t>(f) * static_cast<std::size_t>(run.Settings.FrameSize);
  fSubtractNoise(factors, run.Settings, {}, samples.fPart(start, samples.Count - start));
}

// The second pass: the blocks are read again, cleaned frame by frame in
// parallel and written in order. Each written block starts on its way to the
// disk at once, while the next ones are cleaned, so that little is left for
// the wait that makes the output durable.
void fSubtractLevels(RunContext& run, const SubtractionFactors& factors,
                     const std::vector<ChannelLevels>& channels, const FirstPassReport& report,
                     SoundWriter& writer, const OutputReplacement& output) {
  const auto C = static_cast<std::int64_t>(run.Channels);
  const std::int64_t total = report.SignalSamples * C;
  BlockStages stages;
  stages.Read = [&](std::int64_t b, int slot) {
    return fReadSecond(run, run.Slots[slot], b, total, report.ReadCount);
  };
  stages.Items = [&](int slot) {
    const Block& block = run.Slots[slot];
    const bool tail = block.Count % run.Layout.FrameValues != 0;
    return (block.fWholeFrames(run.Layout) + (tail ? 1 : 0)) * C;
  };
  stages.Work = [&](int slot, std::int64_t item, int) {
    const auto c = static_cast<std::size_t>(item % C);
    fSubtractPiece(run, factors, run.Slots[slot], channels[c], c, item / C);
  };
  stages.Finish = [&](std::int64_t, int slot) {
    Block& block = run.Slots[slot];
    writer.fWrite(block.Values.span().first(static_cast<std::size_t>(block.Count)), total);
    output.fStartWriteback();
  };
  stages.Done = [&](std::int64_t) { fReport(run.Progress, 2, writer.fWritten(), total); };
  fRunBlockPipeline(run.Threads, stages);
}

}  // namespace

std::int64_t fCleanRecording(const Parameters& parameters, const std::string& outputPath,
                             const std::function<void(const FirstPassReport&)>& afterFirstPass,
                             const RunOptions& options) {
  const WorkerThreads workers;
  RecordingSource source(parameters.Input, fFolderOf(outputPath));
  const SF_INFO info = source.fInfo();
  const RecordingMetadata metadata = fReadMetadata(source.fHandle(), info);
  // Settings without a defined result are refused as soon as the rate is known.
  const AnalysisSettings settings = fComputeSettings(parameters.Window, parameters.Confidence,
                                                     parameters.SNR, info.samplerate, 0);
  fCheckWritable(info);
  OutputReplacement output(outputPath);
  SoundWriter writer(output.fDescriptor(), info, outputPath);
  fApplyMetadata(metadata, writer.fHandle(), info, [&](const std::string& text) {
    if (options.Warn) options.Warn(outputPath + ": " + text);
  });

  RunContext run{source,
                 settings,
                 fLayout(settings, info.channels, options.BlockValues),
                 static_cast<std::size_t>(info.channels),
                 options.Threads > 0 ? options.Threads : fUsableCpus(),
                 false,
                 options.Progress,
                 {}};
  for (int slot = 0; slot < kPipelineSlots; ++slot) {
    run.Slots.push_back({SampleBuffer(static_cast<std::size_t>(run.Layout.BlockValues),
                                      "a block of the recording")});
  }

  run.ReadsRanges = options.ReadInPieces && source.fAllowRangeReading(run.Threads);
  FirstPassReport report;
  report.Info = info;
  report.ExpectedValues = source.fExpectedValues();
  std::vector<ChannelLevels> channels = fFindLevels(run, report);
  report.SignalSamples = report.ExpectedValues >= 0 ? info.frames : report.ReadCount / info.channels;
  run.Settings.FrameCount = fWholeFrames(report.SignalSamples, settings.FrameSize);
  fAddSilentTail(channels, run.Settings);
  report.Settings = run.Settings;
  for (const ChannelLevels& channel : channels) report.FirstFrameWithLevel.push_back(channel.FirstFound);
  if (afterFirstPass) afterFirstPass(report);

  for (ChannelLevels& channel : channels) fCapNoiseLevels(channel.Levels, channel.Tail);
  source.fStartSecondPass();
  fSubtractLevels(run, {parameters.Alpha, parameters.Beta}, channels, report, writer, output);
  writer.fFinish();
  source.fCheckUnchanged();
  output.fCommit();
  return writer.fWritten();
}

}  // namespace osdenoise
