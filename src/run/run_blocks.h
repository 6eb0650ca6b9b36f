#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "common/sample_buffer.h"
#include "meters/channel_view.h"
#include "run/block_pipeline.h"
#include "sound_io/recording_source.h"
#include "suppression/analysis_settings.h"

namespace osdenoise {

// Blocks hold whole analysis frames of every channel, so that no frame
// straddles two; the last block may end with the samples after the last
// whole frame.
struct BlockLayout {
  std::int64_t FrameValues = 0;  // one analysis frame of every channel
  std::int64_t FramesPerBlock = 0;
  std::int64_t BlockValues = 0;
};

inline BlockLayout fLayout(const AnalysisSettings& settings, int channels, std::int64_t targetValues) {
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

// Counts the values that are not finite among those that come, in order,
// and finds the first of them.
struct NonFiniteTally {
  std::int64_t Count = 0;
  std::int64_t First = -1;  // as an index among all the values; -1 for none
  std::int64_t Seen = 0;

  void fAdd(std::span<const double> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (std::isfinite(values[i])) continue;
      if (Count++ == 0) First = Seen + static_cast<std::int64_t>(i);
    }
    Seen += static_cast<std::int64_t>(values.size());
  }
};

// What both passes share: the recording, its blocks and the pipeline's slots.
struct RunContext {
  RecordingSource& Source;
  BlockLayout Layout;
  std::size_t Channels = 0;
  int Threads = 1;
  std::vector<Block> Slots;

  RunContext(RecordingSource& source, const BlockLayout& layout, int threads)
      : Source(source),
        Layout(layout),
        Channels(static_cast<std::size_t>(source.fInfo().channels)),
        Threads(threads) {
    for (int slot = 0; slot < kPipelineSlots; ++slot) {
      Slots.push_back(
          {SampleBuffer(static_cast<std::size_t>(layout.BlockValues), "a block of the recording")});
    }
  }
  Block& fSlot(int slot) { return Slots[static_cast<std::size_t>(slot)]; }
};

}  // namespace osdenoise
