#include "run/second_pass.h"

#include <algorithm>

#include "sound_io/encoding_limits.h"

namespace osdenoise {
namespace {

// One piece of the second pass: frame f of channel c, or, past the block's
// whole frames, the channel's samples after the last one, which are silent.
// Returns the samples it cleaned.
ChannelView fSubtractPiece(RunContext& run, const AnalysisSettings& settings,
                           const SubtractionFactors& factors, Block& block,
                           const ChannelLevels& levels, std::size_t c, std::int64_t f) {
  const ChannelView samples = block.fChannel(run.Channels, c);
  if (f < block.fWholeFrames(run.Layout)) {
    const double level = levels.fAt(block.FirstFrame + f);
    const ChannelView frame = fFrame(samples, settings, f);
    fSubtractNoise(factors, settings, std::span(&level, 1), frame);
    return frame;
  }
  const std::size_t start =
      static_cast<std::size_t>(f) * static_cast<std::size_t>(settings.FrameSize);
  const ChannelView tail = samples.fPart(start, samples.Count - start);
  fSubtractNoise(factors, settings, {}, tail);
  return tail;
}

}  // namespace

// The blocks are read again, cleaned frame by frame in parallel and written
// in order. The writer passes the encoded bytes to a thread of its own, which
// starts them on their way to the disk while the next blocks are cleaned, so
// that little is left for the wait that makes the output durable.
void fSubtractLevels(RunContext& run, const AnalysisSettings& settings,
                     const SubtractionFactors& factors, const std::vector<ChannelLevels>& channels,
                     std::int64_t totalValues, SoundWriter& writer,
                     std::vector<NoiseFloorMeter>& floors, const BlockProgress& progress) {
  const auto C = static_cast<std::int64_t>(run.Channels);
  BlockStages stages;
  stages.Read = [&](std::int64_t b, int slot) {
    Block& block = run.fSlot(slot);
    const std::int64_t start = b * run.Layout.BlockValues;
    if (start >= totalValues) return false;
    block.Count = std::min(run.Layout.BlockValues, totalValues - start);
    block.FirstFrame = b * run.Layout.FramesPerBlock;
    run.Source.fReadBlockAgain(block.Values.span().first(static_cast<std::size_t>(block.Count)));
    return true;
  };
  stages.Items = [&](int slot) {
    const Block& block = run.fSlot(slot);
    const bool tail = block.Count % run.Layout.FrameValues != 0;
    return (block.fWholeFrames(run.Layout) + (tail ? 1 : 0)) * C;
  };
  // The values are fitted to the encoding (the output has the recording's)
  // where they are cleaned, on every thread, so that the writer, which goes
  // one block at a time, has only the encoding left to do.
  const bool limit = fHoldsOnlyFullScale(run.Source.fInfo().format);
  stages.Work = [&](int slot, std::int64_t item, int) {
    const auto c = static_cast<std::size_t>(item % C);
    const ChannelView cleaned =
        fSubtractPiece(run, settings, factors, run.fSlot(slot), channels[c], c, item / C);
    if (!limit) return;
    if (cleaned.Stride == 1) {
      fLimitToFullScale(std::span(cleaned.Values, cleaned.Count));
      return;
    }
    for (std::size_t i = 0; i < cleaned.Count; ++i) cleaned[i] = fLimitedToFullScale(cleaned[i]);
  };
  stages.Finish = [&](std::int64_t, int slot) {
    Block& block = run.fSlot(slot);
    writer.fWrite(block.Values.span().first(static_cast<std::size_t>(block.Count)), totalValues);
    for (std::size_t c = 0; c < floors.size(); ++c) {
      floors[c].fAdd(block.fChannel(run.Channels, c), fRunOnWorkers);
    }
  };
  stages.Done = [&](std::int64_t) {
    if (progress) progress(2, writer.fWritten(), totalValues);
  };
  fRunBlockPipeline(run.Threads, stages);
}

}  // namespace osdenoise
