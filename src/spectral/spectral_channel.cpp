#include "spectral/spectral_channel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "spectral/gain_rules.h"

namespace osdenoise {

namespace {

// Frames analysed, tracked or transformed back per step: as many as hold
// about half a million samples of all the channels cleaned at once (64 to
// 1024 frames): enough work to share among threads with few waits for them
// all, little enough to keep the frames held at once few. Each channel holds
// some five rows of bins per frame of a step; at 48 kHz, steps of a million
// samples made that 14 MiB more per channel for no time that could be told
// apart from the noise of a busy machine, and a mono recording took longer
// in steps of a quarter million. Channels cleaned at once keep the threads
// busy between them, so their steps are shorter.
std::int64_t fStepFrames(std::int64_t frameLength, std::int64_t channels) {
  return std::clamp<std::int64_t>((std::int64_t{1} << 19) /
                                      (frameLength * std::max<std::int64_t>(channels, 1)),
                                  64, 1024);
}
// No noise power is taken as below this, so that a bin of a silent stretch
// has a posterior SNR and no division by zero.
constexpr double kLeastNoise = 1e-30;
// The largest magnitude analysed: far beyond any recording's full scale of
// 1, and small enough that no frame's power, nor its ratio to the least
// noise power, can overflow. Larger values, and those that are not finite,
// are analysed as silence.
constexpr double kLargestAnalysed = 1e100;

}  // namespace

SpectralChannelLayout SpectralChannel::fLayout(const SpectralSettings& settings,
                                               std::int64_t channels, std::int64_t length) {
  const std::int64_t stride = settings.Options.HistoryStride;
  const std::int64_t reach = settings.HistoryFrames / stride * stride;
  SpectralChannelLayout layout;
  layout.StepFrames = fStepFrames(settings.FrameLength, channels);
  // Frames are analysed up to a history (and a step) ahead of the frame
  // being tracked, whose power is needed then; the posterior SNRs and gains
  // are kept from the first frame of the chunk whose gains are not yet known
  // to the last frame tracked; the smoothed powers of the history's frames
  // for as long as they are in it.
  layout.PowerSlots = reach + 2 * stride + 2 * layout.StepFrames + 8;
  layout.GainSlots = settings.ChunkFrames + settings.WarmupFrames + layout.StepFrames + 4;
  layout.SmoothedSlots = (2 * reach + 4 * stride + 2 * layout.StepFrames + 16) / stride + 2;
  layout.HistoryValues = 2 * (reach / stride) + 1;
  if (length < 0) return layout;
  // Where every frame can have a slot of its own, no slot is ever taken
  // again, whatever the order the frames go through.
  const std::int64_t frames = std::max<std::int64_t>(1, fSpectralFrames(length, settings.Hop));
  const std::int64_t strided = (frames + stride - 1) / stride;
  layout.StepFrames = std::min(layout.StepFrames, frames);
  layout.PowerSlots = std::min(layout.PowerSlots, frames);
  layout.GainSlots = std::min(layout.GainSlots, frames);
  layout.SmoothedSlots = std::min(layout.SmoothedSlots, strided);
  layout.HistoryValues = std::min(layout.HistoryValues, strided);
  return layout;
}

std::int64_t SpectralChannel::fHeldValues(const SpectralSettings& settings,
                                          const SpectralChannelLayout& layout, std::int64_t length,
                                          std::int64_t block) {
  const std::int64_t n = settings.FrameLength;
  const std::int64_t hop = settings.Hop;
  const std::int64_t columns = (settings.Bins + kGroupBins - 1) / kGroupBins * kGroupBins;
  const std::int64_t rows = layout.PowerSlots + layout.SmoothedSlots + 2 * layout.GainSlots;
  // Each bin's history, the places of its values (a pointer each), and its
  // noise, quantiles and clean powers.
  const std::int64_t bins = settings.Bins * (layout.HistoryValues + 2 + 6);
  // The samples from the first frame not yet transformed back on, which may
  // be twice those the frames held need before they are let go of, and the
  // output being summed.
  std::int64_t waiting = 2 * (block + (layout.PowerSlots + layout.GainSlots + 4) * hop);
  if (length >= 0) waiting = std::min(waiting, length + n);
  const std::int64_t summed = (layout.StepFrames + 4) * hop + n;
  // The frames transformed back in a step, and the three windows.
  return columns * rows + bins + layout.StepFrames * n + 3 * n + waiting + summed;
}

SpectralWorkspaces::SpectralWorkspaces(std::int64_t frameLength, int workers) {
  for (int w = 0; w < std::max(workers, 1); ++w)
    workspaces_.push_back({fRealArray(frameLength), fComplexArray(frameLength / 2 + 1)});
}

std::int64_t SpectralWorkspaces::fValues(std::int64_t frameLength, int workers) {
  return std::max(workers, 1) * (frameLength + 2 * (frameLength / 2 + 1));
}

SpectralChannel::SpectralChannel(const SpectralSettings& settings, const FourierPlans& plans,
                                 int workers, std::int64_t channels, std::int64_t length)
    : SpectralChannel(settings, plans,
                      std::make_shared<SpectralWorkspaces>(settings.FrameLength, workers), channels,
                      length) {}

SpectralChannel::SpectralChannel(const SpectralSettings& settings, const FourierPlans& plans,
                                 std::shared_ptr<SpectralWorkspaces> workspaces,
                                 std::int64_t channels, std::int64_t length)
    : settings_(settings), plans_(plans), workspaces_(std::move(workspaces)), length_(length) {
  const std::int64_t n = settings_.FrameLength;
  const std::int64_t hop = settings_.Hop;
  const std::int64_t stride = settings_.Options.HistoryStride;
  reach_ = settings_.HistoryFrames / stride * stride;
  const SpectralChannelLayout layout = fLayout(settings_, channels, length);
  stepFrames_ = layout.StepFrames;
  powerSlots_ = layout.PowerSlots;
  gainSlots_ = layout.GainSlots;
  smoothedSlots_ = layout.SmoothedSlots;
  // The analysis and the synthesis window are both the Hann window; the
  // synthesis window also undoes the inverse transform's factor N and the
  // squared windows' sum over the four frames that overlap each sample.
  analysisWindow_.resize(static_cast<std::size_t>(n));
  synthesisWindow_.resize(static_cast<std::size_t>(n));
  passWindow_.resize(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i)
    analysisWindow_[static_cast<std::size_t>(i)] = fHannWindow(i, n);
  for (std::int64_t i = 0; i < n; ++i) {
    double overlap = 0.0;
    for (std::int64_t shift = i % hop; shift < n; shift += hop) {
      const double w = analysisWindow_[static_cast<std::size_t>(shift)];
      overlap += w * w;
    }
    const double w = analysisWindow_[static_cast<std::size_t>(i)];
    synthesisWindow_[static_cast<std::size_t>(i)] = w / (overlap * static_cast<double>(n));
    passWindow_[static_cast<std::size_t>(i)] = w * w / overlap;
  }

  for (std::int64_t first = 0; first < settings_.Bins; first += kGroupBins) {
    BinGroup group;
    group.First = first;
    group.Count = std::min(kGroupBins, settings_.Bins - first);
    group.History = SortedHistory(group.Count, layout.HistoryValues);
    group.Noise.assign(static_cast<std::size_t>(group.Count), 0.0);
    // Quantiles no history gives, so that the first is always worked out.
    group.NoiseQuantiles.assign(static_cast<std::size_t>(group.Count), -1.0);
    group.ToneQuantiles.assign(static_cast<std::size_t>(group.Count), -1.0);
    group.ForwardClean.assign(static_cast<std::size_t>(group.Count), 0.0);
    groups_.push_back(std::move(group));
  }

  // Every group takes kGroupBins columns, the last one too.
  const auto bins = static_cast<std::size_t>(static_cast<std::int64_t>(groups_.size()) * kGroupBins);
  power_.resize(static_cast<std::size_t>(powerSlots_) * bins);
  smoothed_.resize(static_cast<std::size_t>(smoothedSlots_) * bins);
  gamma_.resize(static_cast<std::size_t>(gainSlots_) * bins);
  gain_.resize(static_cast<std::size_t>(gainSlots_) * bins);
  frameOutputs_.resize(static_cast<std::size_t>(stepFrames_ * n));
}

void SpectralChannel::fPush(std::span<const double> input, std::vector<double>& output,
                            const ItemRunner& run) {
  // The slots were made for no more frames than the length gives.
  if (length_ >= 0 && received_ + static_cast<std::int64_t>(input.size()) > length_)
    throw std::length_error("more samples than the channel's length");
  input_.insert(input_.end(), input.begin(), input.end());
  received_ += static_cast<std::int64_t>(input.size());
  while (fStep(output, run)) {
  }
}

void SpectralChannel::fFinish(std::vector<double>& output, const ItemRunner& run) {
  total_ = fSpectralFrames(received_, settings_.Hop);
  while (fStep(output, run)) {
  }
}

SpectralChannel::FrameSamples SpectralChannel::fFrameSamples(std::int64_t frame) const {
  const std::int64_t n = settings_.FrameLength;
  const std::int64_t start = (frame - 3) * settings_.Hop;
  const std::int64_t from = std::clamp<std::int64_t>(-start, 0, n);
  const std::int64_t to = std::clamp<std::int64_t>(received_ - start, from, n);
  return {to > from ? input_.data() + (start + from - inputBase_) : nullptr, from, to};
}

bool SpectralChannel::fTransform(std::int64_t frame, Workspace& workspace) const {
  const std::int64_t n = settings_.FrameLength;
  const FrameSamples frameSamples = fFrameSamples(frame);
  const std::int64_t from = frameSamples.From;
  const std::int64_t to = frameSamples.To;
  // Silence before the first sample and after the last: the window is never
  // negative, so silence windowed is +0 as written here. A value that is not
  // finite, or beyond the largest analysed, is analysed as silence too, so
  // that no bin's power, history or recursion takes it.
  double* __restrict const samples = workspace.Samples.get();
  const double* __restrict const window = analysisWindow_.data();
  std::fill(samples, samples + from, 0.0);
  bool analysedAll = true;
  if (to > from) {
    const double* __restrict const input = frameSamples.Input;
    for (std::int64_t i = from; i < to; ++i) {
      const double x = input[i - from];
      const bool analysed = std::abs(x) <= kLargestAnalysed;
      analysedAll = analysedAll && analysed;
      samples[i] = (analysed ? x : 0.0) * window[i];
    }
  }
  std::fill(samples + to, samples + n, 0.0);
  plans_.fForward(workspace.Samples.get(), workspace.Coefficients.get());
  return analysedAll;
}

void SpectralChannel::fAnalyse(std::int64_t frame, Workspace& workspace) {
  fTransform(frame, workspace);
  for (const BinGroup& group : groups_) {
    double* const power = fPowerRow(frame, group.First);
    for (std::int64_t b = 0; b < group.Count; ++b) {
      const double re = workspace.Coefficients[group.First + b][0];
      const double im = workspace.Coefficients[group.First + b][1];
      power[b] = re * re + im * im;
    }
  }
}

void SpectralChannel::fUpdateNoise(BinGroup& group) {
  const SpectralOptions& options = settings_.Options;
  const SortedHistory::QuantilePlace noisePlace = group.History.fQuantilePlace(options.NoiseQuantile);
  const SortedHistory::QuantilePlace tonePlace = group.History.fQuantilePlace(options.ToneQuantile);
  for (std::int64_t b = 0; b < group.Count; ++b) {
    const auto at = static_cast<std::size_t>(b);
    const double noise = group.History.fQuantileAt(b, noisePlace);
    const double lower = group.History.fQuantileAt(b, tonePlace);
    // A step of the history changes a low quantile only where the value
    // leaving or the one entering is among the lowest: most bins keep both,
    // and with them their noise power, which is a function of the two alone.
    if (std::bit_cast<std::uint64_t>(noise) == std::bit_cast<std::uint64_t>(group.NoiseQuantiles[at]) &&
        std::bit_cast<std::uint64_t>(lower) == std::bit_cast<std::uint64_t>(group.ToneQuantiles[at]))
      continue;
    group.NoiseQuantiles[at] = noise;
    group.ToneQuantiles[at] = lower;
    const std::int64_t bin = group.First + b;
    group.Noise[at] = noise > 0.0 ? noise * fNoiseScale(settings_, bin, lower / noise) : 0.0;
  }
}

void SpectralChannel::fTrack(BinGroup& group, std::int64_t smoothedEnd, std::int64_t trackedEnd,
                             const std::vector<Chunk>& chunks) {
  const std::int64_t first = group.First;
  const std::int64_t count = group.Count;
  const std::int64_t lastAnalysed = analysed_ - 1;

  // The power of each frame that enters the history averaged with its
  // neighbours' (those that exist).
  const std::int64_t stride = settings_.Options.HistoryStride;
  for (std::int64_t k = (smoothedDone_ + stride - 1) / stride * stride; k < smoothedEnd; k += stride) {
    const std::int64_t from = std::max<std::int64_t>(0, k - 1);
    const std::int64_t to = std::min(k + 1, lastAnalysed);
    double* const smoothed = fSmoothedRow(k, first);
    const double neighbours = static_cast<double>(to - from + 1);
    std::fill(smoothed, smoothed + count, 0.0);
    for (std::int64_t j = from; j <= to; ++j) {
      const double* const power = fPowerRow(j, first);
      for (std::int64_t b = 0; b < count; ++b) smoothed[b] += power[b];
    }
    for (std::int64_t b = 0; b < count; ++b) smoothed[b] /= neighbours;
  }

  // The noise power of frame k from the history around it: every stride-th
  // frame from `reach_` frames before to `reach_` frames after the multiple
  // of the stride nearest to k (those that exist). Each step of that centre
  // lets one frame leave and one enter, in one pass.
  const SpectralOptions& options = settings_.Options;
  const std::int64_t newestSmoothed = smoothedEnd - 1;
  const auto row = [&](std::int64_t frame) {
    return std::span<const double>(fSmoothedRow(frame, first), static_cast<std::size_t>(count));
  };
  for (std::int64_t k = trackedDone_; k < trackedEnd; ++k) {
    const std::int64_t centre = fHistoryCentre(k);
    const std::int64_t newest = std::min(centre + reach_, newestSmoothed);
    bool changed = false;
    for (; group.Removed < centre - reach_; group.Removed += stride, changed = true) {
      if (group.Inserted <= newest) {
        group.History.fReplace(row(group.Removed), row(group.Inserted));
        group.Inserted += stride;
      } else {
        group.History.fRemove(row(group.Removed));
      }
    }
    for (; group.Inserted <= newest; group.Inserted += stride, changed = true)
      group.History.fInsert(row(group.Inserted));
    if (changed) fUpdateNoise(group);

    // Plain loops over the bins, free of branches, so that they run on
    // vector units.
    const double* __restrict const power = fPowerRow(k, first);
    double* __restrict const gamma = fGainRow(gamma_, k, first);
    double* __restrict const prior =
        fGainRow(gain_, k, first);  // the forward a-priori SNR, until the gain
    double* __restrict const clean = group.ForwardClean.data();
    const double* __restrict const noise = group.Noise.data();
    const double weight = options.PriorWeight;
    const double floor = settings_.GainFloor;
    for (std::int64_t b = 0; b < count; ++b) {
      gamma[b] = power[b] / std::max(noise[b], kLeastNoise);
      prior[b] = fPriorSnr(clean[b], gamma[b], weight);
      const double gain = fWienerGain(prior[b], floor);
      clean[b] = gain * gain * gamma[b];
    }
  }

  // The backward recursion over each chunk, started at the end of its warm-up
  // (from a previous clean power of zero), averaged with the forward one.
  const double weight = options.PriorWeight;
  const double floor = settings_.GainFloor;
  std::vector<double> backwardClean(static_cast<std::size_t>(count));
  double* __restrict const clean = backwardClean.data();
  for (const Chunk& chunk : chunks) {
    std::fill(backwardClean.begin(), backwardClean.end(), 0.0);
    for (std::int64_t k = chunk.WarmupEnd - 1; k >= chunk.First; --k) {
      const double* __restrict const gamma = fGainRow(gamma_, k, first);
      double* __restrict const prior = fGainRow(gain_, k, first);
      if (k >= chunk.End) {
        for (std::int64_t b = 0; b < count; ++b) {
          const double gain = fWienerGain(fPriorSnr(clean[b], gamma[b], weight), floor);
          clean[b] = gain * gain * gamma[b];
        }
        continue;
      }
      for (std::int64_t b = 0; b < count; ++b) {
        const double backward = fPriorSnr(clean[b], gamma[b], weight);
        const double gain = fWienerGain(backward, floor);
        clean[b] = gain * gain * gamma[b];
        prior[b] = 0.5 * (prior[b] + backward);
      }
      fApplyGainRule(prior, gamma, count);
    }
  }
}

void SpectralChannel::fApplyGainRule(double* prior, const double* gamma, std::int64_t count) const {
  const SpectralOptions& options = settings_.Options;
  const double floor = settings_.GainFloor;
  switch (options.GainRule) {
    case SpectralGainRule::Wiener:
      for (std::int64_t b = 0; b < count; ++b) prior[b] = fWienerGain(prior[b], floor);
      break;
    case SpectralGainRule::LogSpectralAmplitude:
      for (std::int64_t b = 0; b < count; ++b)
        prior[b] = fLogSpectralAmplitudeGain(prior[b], gamma[b], floor);
      break;
    case SpectralGainRule::OverSubtraction:
      for (std::int64_t b = 0; b < count; ++b)
        prior[b] = fOverSubtractionGain(gamma[b], options.Alpha, options.Beta);
      break;
  }
}

void SpectralChannel::fSynthesise(std::int64_t frame, Workspace& workspace, double* frameOutput) {
  // The frame is transformed again: its samples take less room to keep than
  // its spectrum.
  if (!fTransform(frame, workspace)) {
    fPassThrough(frame, frameOutput);
    return;
  }
  double* __restrict const coefficients = workspace.Coefficients[0];
  for (const BinGroup& group : groups_) {
    const double* __restrict const gain = fGainRow(gain_, frame, group.First);
    double* __restrict const groupCoefficients = coefficients + 2 * group.First;
    for (std::int64_t b = 0; b < group.Count; ++b) {
      groupCoefficients[2 * b] *= gain[b];
      groupCoefficients[2 * b + 1] *= gain[b];
    }
  }
  plans_.fInverse(workspace.Coefficients.get(), workspace.Samples.get());
  const double* __restrict const samples = workspace.Samples.get();
  const double* __restrict const window = synthesisWindow_.data();
  double* __restrict const out = frameOutput;
  for (std::int64_t i = 0; i < settings_.FrameLength; ++i) out[i] = samples[i] * window[i];
}

// A frame that holds a value not analysed is left as it is: windowed
// twice, the frames over each sample add up to the sample again, and the
// value that is not finite, taken as it is by each of them, stays what it
// was (NaN, or an infinity of its sign).
void SpectralChannel::fPassThrough(std::int64_t frame, double* frameOutput) const {
  const FrameSamples frameSamples = fFrameSamples(frame);
  const double* __restrict const window = passWindow_.data();
  double* __restrict const out = frameOutput;
  std::fill(out, out + settings_.FrameLength, 0.0);
  for (std::int64_t i = frameSamples.From; i < frameSamples.To; ++i) {
    const double x = frameSamples.Input[i - frameSamples.From];
    out[i] = std::isfinite(x) ? x * window[i] : x;
  }
}

bool SpectralChannel::fStep(std::vector<double>& output, const ItemRunner& run) {
  const bool ended = total_ >= 0;
  const std::int64_t hop = settings_.Hop;
  const std::int64_t before = analysed_ + trackedDone_ + gainedDone_;

  // Analysis of the frames whose samples are all in, as far as the slots allow.
  const std::int64_t available = ended ? total_ : received_ / hop;
  const std::int64_t analyseEnd =
      std::min({available, analysed_ + stepFrames_,
                fHistoryCentre(trackedDone_) + reach_ + 2 * settings_.Options.HistoryStride +
                    stepFrames_ + 4});
  if (analyseEnd > analysed_) {
    const std::int64_t from = analysed_;
    run(analyseEnd - from,
        [&](std::int64_t item, int worker) { fAnalyse(from + item, (*workspaces_)[worker]); });
    analysed_ = analyseEnd;
  }

  // A frame's smoothed power needs the next frame; its noise power the
  // smoothed powers of the history ahead; a chunk's gains the posterior SNRs
  // up to the end of its warm-up.
  const bool allIn = ended && analysed_ == total_;
  const std::int64_t smoothedEnd = allIn ? total_ : std::max(smoothedDone_, analysed_ - 1);
  std::int64_t trackedEnd = allIn ? total_ : trackedDone_;
  while (!allIn && fHistoryCentre(trackedEnd) + reach_ < smoothedEnd) ++trackedEnd;
  trackedEnd = std::min(trackedEnd, gainedDone_ + gainSlots_);
  std::vector<Chunk> chunks;
  for (std::int64_t first = gainedDone_; !(allIn && first >= total_);) {
    std::int64_t end = first + settings_.ChunkFrames;
    std::int64_t warmupEnd = end + settings_.WarmupFrames;
    if (allIn) {
      end = std::min(end, total_);
      warmupEnd = std::min(warmupEnd, total_);
    }
    if (warmupEnd > trackedEnd) break;
    chunks.push_back({first, end, warmupEnd});
    first = end;
  }
  const std::int64_t gainedEnd = chunks.empty() ? gainedDone_ : chunks.back().End;
  if (trackedEnd > trackedDone_ || smoothedEnd > smoothedDone_ || !chunks.empty()) {
    run(static_cast<std::int64_t>(groups_.size()), [&](std::int64_t item, int) {
      fTrack(groups_[static_cast<std::size_t>(item)], smoothedEnd, trackedEnd, chunks);
    });
  }
  smoothedDone_ = smoothedEnd;
  trackedDone_ = trackedEnd;

  // The gained frames back to samples, and into the overlap-add in frame order.
  const std::int64_t n = settings_.FrameLength;
  for (std::int64_t from = gainedDone_; from < gainedEnd; from += stepFrames_) {
    const std::int64_t count = std::min(stepFrames_, gainedEnd - from);
    run(count, [&](std::int64_t item, int worker) {
      fSynthesise(from + item, (*workspaces_)[worker], frameOutputs_.data() + item * n);
    });
    for (std::int64_t item = 0; item < count; ++item) {
      const std::int64_t start = (from + item - 3) * hop;
      const std::int64_t reach = start + n - pendingBase_;
      if (reach > static_cast<std::int64_t>(pending_.size()))
        pending_.resize(static_cast<std::size_t>(reach), 0.0);
      const double* const frameOutput = frameOutputs_.data() + item * n;
      for (std::int64_t i = std::max<std::int64_t>(0, pendingBase_ - start); i < n; ++i)
        pending_[static_cast<std::size_t>(start + i - pendingBase_)] += frameOutput[i];
    }
  }
  gainedDone_ = gainedEnd;

  // The samples before the first frame still to be transformed back are
  // needed no more.
  const std::int64_t needed = std::min((gainedDone_ - 3) * hop, received_);
  if (needed - inputBase_ > static_cast<std::int64_t>(input_.size()) / 2) {
    input_.erase(input_.begin(), input_.begin() + (needed - inputBase_));
    inputBase_ = needed;
  }

  // No frame yet to come reaches before its own first sample.
  std::int64_t complete = (gainedDone_ - 3) * hop;
  if (ended && gainedDone_ == total_) complete = received_;
  complete = std::min(complete, received_);
  if (complete > pendingBase_) {
    const auto emitted = static_cast<std::size_t>(complete - pendingBase_);
    output.insert(output.end(), pending_.begin(),
                  pending_.begin() + static_cast<std::ptrdiff_t>(emitted));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(emitted));
    pendingBase_ = complete;
  }
  return analysed_ + trackedDone_ + gainedDone_ != before;
}

}  // namespace osdenoise
