#include "run/first_pass.h"

#include <algorithm>
#include <memory>

#include "suppression/noise_estimator.h"

namespace osdenoise {
namespace {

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

}  // namespace

// The frames of each block are searched in parallel, every frame of every
// channel on its own; their levels are kept in frame order, as
// ChannelLevels keeps them, once the block is done.
FirstPass fFindLevels(RunContext& run, const AnalysisSettings& settings, bool measure,
                      const BlockProgress& progress) {
  const std::size_t C = run.Channels;
  const auto CI = static_cast<std::int64_t>(C);
  FirstPass pass;
  pass.Channels.resize(C);
  const SF_INFO& info = run.Source.fInfo();
  const std::int64_t length = run.Source.fExpectedValues() >= 0 ? info.frames : -1;
  if (measure) pass.Floors.assign(C, NoiseFloorMeter(info.samplerate, length));
  std::vector<std::vector<FrameResult>> results(
      kPipelineSlots,
      std::vector<FrameResult>(static_cast<std::size_t>(run.Layout.FramesPerBlock) * C));
  Searchers searchers(run.Threads, settings.FrameSize);
  const std::int64_t expected = run.Source.fExpectedValues();
  BlockStages stages;
  stages.Read = [&](std::int64_t b, int slot) {
    Block& block = run.fSlot(slot);
    block.Count = run.Source.fReadBlock(
        block.Values.span().first(static_cast<std::size_t>(run.Layout.BlockValues)));
    block.FirstFrame = b * run.Layout.FramesPerBlock;
    return block.Count > 0;
  };
  stages.Items = [&](int slot) { return run.fSlot(slot).fWholeFrames(run.Layout) * CI; };
  stages.Work = [&](int slot, std::int64_t item, int thread) {
    const ChannelView frame =
        fFrame(run.fSlot(slot).fChannel(C, static_cast<std::size_t>(item % CI)), settings, item / CI);
    FrameResult& result = results[static_cast<std::size_t>(slot)][static_cast<std::size_t>(item)];
    result.Found = fSearchFrame(frame, settings, searchers.fFor(thread), result.Level);
  };
  stages.Finish = [&](std::int64_t, int slot) {
    Block& block = run.fSlot(slot);
    const std::int64_t items = block.fWholeFrames(run.Layout) * CI;
    const std::vector<FrameResult>& found = results[static_cast<std::size_t>(slot)];
    for (std::int64_t item = 0; item < items; ++item) {
      const FrameResult& result = found[static_cast<std::size_t>(item)];
      pass.Channels[static_cast<std::size_t>(item % CI)].fKeep(result.Found, result.Level);
    }
    for (std::size_t c = 0; c < pass.Floors.size(); ++c) {
      pass.Floors[c].fAdd(block.fChannel(C, c), fRunOnWorkers);
    }
    pass.NonFinite.fAdd(block.Values.span().first(static_cast<std::size_t>(block.Count)));
    pass.ValuesSeen += block.Count;
  };
  stages.Done = [&](std::int64_t b) {
    // Reading has gone on ahead of the block that is done.
    const std::int64_t done = std::min(run.Source.fValuesRead(), (b + 1) * run.Layout.BlockValues);
    if (progress) progress(1, done, expected);
  };
  fRunBlockPipeline(run.Threads, stages);
  pass.ReadCount = run.Source.fValuesRead();
  pass.SignalSamples = expected >= 0 ? run.Source.fInfo().frames : pass.ReadCount / CI;
  return pass;
}

// Each channel's tail takes the level of a silent frame, or its last level
// where a silent frame finds none; the floors take the silence too.
void fAddSilentTail(FirstPass& pass, const AnalysisSettings& settings, std::size_t channels) {
  const std::int64_t silent =
      pass.SignalSamples * static_cast<std::int64_t>(channels) - pass.ValuesSeen;
  for (NoiseFloorMeter& floor : pass.Floors)
    floor.fAddSilence(silent / static_cast<std::int64_t>(channels));
  const std::int64_t searched = pass.Channels.empty() ? 0 : pass.Channels[0].fCount();
  const std::int64_t frames = settings.FrameCount - searched;
  if (frames <= 0) return;
  SampleBuffer silence(static_cast<std::size_t>(settings.FrameSize), "a silent frame");
  std::fill_n(silence.data(), silence.size(), 0.0);
  FrameSearcher searcher(silence.size());
  double level = 0.0;
  const bool found = fSearchFrame(ChannelView(silence.span()), settings, searcher, level);
  for (ChannelLevels& channel : pass.Channels) channel.fKeepSilentTail(found, level, frames);
}

}  // namespace osdenoise
