#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "spectral/fourier.h"
#include "spectral/spectral_channel.h"
#include "spectral/spectral_settings.h"

namespace osdenoise {

// Cleans every channel of a recording as its interleaved values arrive, one
// SpectralChannel per channel over shared transforms, the channels at once:
// the runner's items may themselves run items of their own. Each channel gives out
// as many samples as the others after every block, so the output stays
// interleaved; it is the same to the bit for any block sizes and runner.
// The channels transform in one set of workspaces: a worker number must
// stand for one thread across the runner's calls at once, as the index of a
// thread in a pool does.
class SpectralRecording {
 public:
  // `frames` is the recording's length in sample frames where it is known
  // beforehand (no more may come), or -1.
  SpectralRecording(const SpectralSettings& settings, std::int64_t channels, int workers = 1,
                    std::int64_t frames = -1);

  // The values such a processor holds at most, handed `blockFrames` frames
  // at a time.
  static std::int64_t fHeldValues(const SpectralSettings& settings, std::int64_t channels,
                                  int workers, std::int64_t frames, std::int64_t blockFrames);

  // Takes the next values (whole frames of all channels) and appends to
  // `output` the cleaned values that are final.
  void fPush(std::span<const double> interleaved, std::vector<double>& output,
             const ItemRunner& run = fRunItemsInOrder);
  // Ends the input and appends the rest: as many values as came in.
  void fFinish(std::vector<double>& output, const ItemRunner& run = fRunItemsInOrder);

 private:
  void fInterleave(std::vector<double>& output);

  FourierPlans plans_;
  std::vector<std::unique_ptr<SpectralChannel>> channels_;
  std::vector<std::vector<double>> channelInputs_;
  std::vector<std::vector<double>> channelOutputs_;
};

}  // namespace osdenoise
