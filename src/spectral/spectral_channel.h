#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/item_runner.h"
#include "spectral/fourier.h"
#include "spectral/sorted_history.h"
#include "spectral/spectral_settings.h"

namespace osdenoise {

// The frames of a channel of `samples` samples: frame k covers the samples
// (k − 3)·hop to (k + 1)·hop − 1, and every frame that holds one counts.
inline std::int64_t fSpectralFrames(std::int64_t samples, std::int64_t hop) {
  return samples > 0 ? (samples - 1) / hop + 4 : 0;
}

// How much a channel's processor holds at once: the frames whose rows of
// bins it keeps, for each kind of row; the values in each bin's history; the
// frames it analyses, tracks or transforms back in one step. A channel whose
// length is known holds no more frames than it has.
struct SpectralChannelLayout {
  std::int64_t StepFrames = 0;
  std::int64_t PowerSlots = 0;  // power, for the frames analysed and not yet smoothed and tracked
  std::int64_t SmoothedSlots = 0;  // smoothed power, for every stride-th frame of the history
  std::int64_t GainSlots = 0;      // posterior SNR and gain, from the chunk being gained on
  std::int64_t HistoryValues = 0;
};

// The arrays a frame is transformed in, one pair for each worker number.
// Processors whose items run under the same numbers for the same threads
// (those of one pool) may share one set: an item uses its pair from start to
// end without running other items, and no number runs two items at once.
class SpectralWorkspaces {
 public:
  SpectralWorkspaces(std::int64_t frameLength, int workers);
  // The values the set holds.
  static std::int64_t fValues(std::int64_t frameLength, int workers);

  struct Workspace {
    RealArray Samples;
    ComplexArray Coefficients;
  };
  Workspace& operator[](int worker) { return workspaces_[static_cast<std::size_t>(worker)]; }

 private:
  std::vector<Workspace> workspaces_;
};

// Cleans one channel as its samples arrive. The channel is cut into frames
// of FrameLength samples, a quarter frame apart, windowed and transformed;
// each bin's noise power is a low quantile of its power (averaged over three
// neighbouring frames) over the frames of the history around it, before and
// after; each bin's gain comes from its power over that noise power, and the
// frames, so weighted, are transformed back and added up where they overlap.
// The first frames begin before the first sample and the last end after the
// last, over silence, so the output has the input's length and no delay.
// A value that is not finite (NaN, an infinity), or so far beyond full
// scale that its power would overflow, is analysed as silence and comes out
// as it went in; the frames that hold it are passed through as they are,
// and every other frame is cleaned as if it had been 0.
//
// Every value depends only on the samples, never on how they were handed
// over or on the threads: the output is the same to the bit for any block
// sizes and any runner. Memory is bounded by the history, not by the
// recording's length, and by the length where it is known.
class SpectralChannel {
 public:
  // `channels` is how many channels are cleaned at once beside it: they
  // share out the steps' memory. `length` is the channel's count of samples
  // where it is known beforehand (no more may come), or -1.
  SpectralChannel(const SpectralSettings& settings, const FourierPlans& plans, int workers = 1,
                  std::int64_t channels = 1, std::int64_t length = -1);
  // The same, transforming in workspaces shared with other processors.
  SpectralChannel(const SpectralSettings& settings, const FourierPlans& plans,
                  std::shared_ptr<SpectralWorkspaces> workspaces, std::int64_t channels,
                  std::int64_t length);

  // What a processor holds for a channel of `length` samples (-1 where it is
  // not known) cleaned beside `channels` channels at once...
  static SpectralChannelLayout fLayout(const SpectralSettings& settings, std::int64_t channels,
                                       std::int64_t length);
  // ...and the values that makes at most, handed `block` samples at a time.
  static std::int64_t fHeldValues(const SpectralSettings& settings,
                                  const SpectralChannelLayout& layout, std::int64_t length,
                                  std::int64_t block);

  // Takes the next samples and appends to `output` the cleaned samples that
  // no later sample can change any more, in order.
  void fPush(std::span<const double> input, std::vector<double>& output,
             const ItemRunner& run = fRunItemsInOrder);
  // Ends the input and appends the rest of the output: in all, exactly as
  // many samples as came in.
  void fFinish(std::vector<double>& output, const ItemRunner& run = fRunItemsInOrder);

 private:
  using Workspace = SpectralWorkspaces::Workspace;
  // The bins [First, First + Count) and what their noise tracking carries
  // from frame to frame.
  struct BinGroup {
    std::int64_t First = 0;
    std::int64_t Count = 0;
    SortedHistory History;
    std::int64_t Inserted = 0;  // the next frame to enter the history, a multiple of the stride
    std::int64_t Removed = 0;   // the next frame to leave it
    std::vector<double> Noise;  // each bin's noise power for the current history
    // The two quantiles Noise was last worked out from: where a history's
    // step leaves both as they were, so is the noise power.
    std::vector<double> NoiseQuantiles;
    std::vector<double> ToneQuantiles;
    std::vector<double> ForwardClean;  // each bin's clean power over noise, last frame
  };
  struct Chunk {
    std::int64_t First, End, WarmupEnd;
  };

  // The samples of the recording a frame holds: those at [From, To) of its
  // own, from Input on; silence before From and from To on.
  struct FrameSamples {
    const double* Input;
    std::int64_t From, To;
  };

  bool fStep(std::vector<double>& output, const ItemRunner& run);
  FrameSamples fFrameSamples(std::int64_t frame) const;
  // The frame's windowed samples into the workspace's coefficients; false
  // where one of them is not analysed (see kLargestAnalysed).
  bool fTransform(std::int64_t frame, Workspace& workspace) const;
  void fAnalyse(std::int64_t frame, Workspace& workspace);
  void fTrack(BinGroup& group, std::int64_t smoothedEnd, std::int64_t trackedEnd,
              const std::vector<Chunk>& chunks);
  void fUpdateNoise(BinGroup& group);
  // Turns each bin's a-priori SNR into its gain, in place.
  void fApplyGainRule(double* prior, const double* gamma, std::int64_t count) const;
  void fSynthesise(std::int64_t frame, Workspace& workspace, double* frameOutput);
  void fPassThrough(std::int64_t frame, double* frameOutput) const;

  // Bins tracked together by one item of work.
  static constexpr std::int64_t kGroupBins = 32;
  // The rows that hold, for the bins [first, first + kGroupBins) of a group,
  // a frame's power, smoothed power (for the frames of the history), and
  // posterior SNR or gain. Each group's rows lie together, one after another
  // in the order of their slots, so that tracking a group runs through its
  // own memory in order.
  double* fPowerRow(std::int64_t frame, std::int64_t first) {
    return power_.data() + first * powerSlots_ + frame % powerSlots_ * kGroupBins;
  }
  double* fSmoothedRow(std::int64_t frame, std::int64_t first) {
    return smoothed_.data() + first * smoothedSlots_ +
           frame / settings_.Options.HistoryStride % smoothedSlots_ * kGroupBins;
  }
  double* fGainRow(std::vector<double>& rows, std::int64_t frame, std::int64_t first) {
    return rows.data() + first * gainSlots_ + frame % gainSlots_ * kGroupBins;
  }
  // The frame the history of frame k is centred on: a multiple of the stride.
  std::int64_t fHistoryCentre(std::int64_t frame) const {
    const std::int64_t stride = settings_.Options.HistoryStride;
    return (frame + stride / 2) / stride * stride;
  }

  SpectralSettings settings_;
  const FourierPlans& plans_;
  std::int64_t reach_;  // frames of history on each side of its centre, a multiple of the stride
  std::int64_t stepFrames_;  // frames analysed, tracked or transformed back per step
  std::int64_t powerSlots_;  // frames whose rows are held at once
  std::int64_t smoothedSlots_;
  std::int64_t gainSlots_;
  std::vector<double> analysisWindow_;
  std::vector<double> synthesisWindow_;
  std::vector<double> passWindow_;  // both windows over the frames' overlap, without the transforms
  std::shared_ptr<SpectralWorkspaces> workspaces_;
  std::vector<BinGroup> groups_;

  std::vector<double> power_;
  std::vector<double> smoothed_;
  std::vector<double> gamma_;
  std::vector<double> gain_;

  std::vector<double> input_;  // samples from inputBase_ on, until transformed back
  std::int64_t inputBase_ = 0;
  std::int64_t received_ = 0;
  std::int64_t length_ = -1;
  std::int64_t total_ = -1;    // frames in all, once the input has ended
  std::int64_t analysed_ = 0;  // frames below these are done, stage by stage
  std::int64_t smoothedDone_ = 0;
  std::int64_t trackedDone_ = 0;
  std::int64_t gainedDone_ = 0;
  std::vector<double> frameOutputs_;  // transformed-back frames awaiting the overlap-add
  std::vector<double> pending_;       // output samples from pendingBase_ on, being summed
  std::int64_t pendingBase_ = 0;
};

}  // namespace osdenoise
