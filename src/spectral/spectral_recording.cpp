/*
 * Splits interleaved values into one buffer per channel, has each channel's processor clean its
 * own, and weaves the results back together. A push may give out nothing yet, since each channel
 * appends only samples that are already final; finishing flushes the rest through the same
 * buffers.
 */
#include "spectral/spectral_recording.h"

namespace osdenoise {

SpectralRecording::SpectralRecording(const SpectralSettings& settings, std::int64_t channels,
                                     int workers, std::int64_t frames)
    : plans_(settings.FrameLength),
      channelInputs_(static_cast<std::size_t>(channels)),
      channelOutputs_(static_cast<std::size_t>(channels)) {
  const auto workspaces = std::make_shared<SpectralWorkspaces>(settings.FrameLength, workers);
  for (std::int64_t c = 0; c < channels; ++c) {
    // Each channel keeps a reference to plans_, which is declared before channels_ and so is built
    // before them and destroyed after them.
    channels_.push_back(
        std::make_unique<SpectralChannel>(settings, plans_, workspaces, channels, frames));
  }
}

std::int64_t SpectralRecording::fHeldValues(const SpectralSettings& settings, std::int64_t channels,
                                            int workers, std::int64_t frames,
                                            std::int64_t blockFrames) {
  const SpectralChannelLayout layout = SpectralChannel::fLayout(settings, channels, frames);
  // Each channel's block in and its cleaned samples out, beside what it holds.
  const std::int64_t channel =
      SpectralChannel::fHeldValues(settings, layout, frames, blockFrames) + 2 * blockFrames;
  // The transforms are planned on arrays of their own.
  const std::int64_t n = settings.FrameLength;
  // The workspaces and the planning arrays are counted once, as the channels share them.
  return channels * channel + SpectralWorkspaces::fValues(n, workers) + 2 * n;
}

void SpectralRecording::fPush(std::span<const double> interleaved, std::vector<double>& output,
                              const ItemRunner& run) {
  const std::size_t count = channels_.size();
  // There must be at least one channel; values beyond the last whole frame would be dropped by
  // this division.
  const std::size_t frames = interleaved.size() / count;
  // The channels at once, each sharing its frames' work out in turn.
  run(static_cast<std::int64_t>(count), [&](std::int64_t item, int) {
    // An item touches only the buffers and processor of its own channel, so items need no locking
    // between them.
    const auto c = static_cast<std::size_t>(item);
    std::vector<double>& input = channelInputs_[c];
    input.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) input[i] = interleaved[i * count + c];
    channels_[c]->fPush(input, channelOutputs_[c], run);
  });
  fInterleave(output);
}

void SpectralRecording::fFinish(std::vector<double>& output, const ItemRunner& run) {
  run(static_cast<std::int64_t>(channels_.size()), [&](std::int64_t item, int) {
    const auto c = static_cast<std::size_t>(item);
    channels_[c]->fFinish(channelOutputs_[c], run);
  });
  fInterleave(output);
}

void SpectralRecording::fInterleave(std::vector<double>& output) {
  const std::size_t count = channels_.size();
  // The first channel's count stands for all, so the channels must have been handed equal numbers
  // of samples.
  const std::size_t frames = channelOutputs_.front().size();
  const std::size_t start = output.size();
  output.resize(start + frames * count);
  for (std::size_t c = 0; c < count; ++c) {
    // With 2 channels and 4 values already in output, sample 1 of channel 1 lands at 4 + 1·2 + 1 =
    // 7.
    for (std::size_t i = 0; i < frames; ++i) output[start + i * count + c] = channelOutputs_[c][i];
    // The channels append to these buffers, so samples left here would be given out again next
    // time.
    channelOutputs_[c].clear();
  }
}

}  // namespace osdenoise
