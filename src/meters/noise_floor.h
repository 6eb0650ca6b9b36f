#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/item_runner.h"
#include "meters/channel_view.h"

namespace osdenoise {

// The frames a meter takes as its quietest tenth: their indices, ascending,
// and the sum of their powers, in frame order.
struct QuietFrames {
  std::vector<std::int64_t> Frames;
  double Power = 0.0;
};

// The noise floor of one channel: the RMS level of the quietest tenth of its
// 20 ms frames, in dB relative to full scale. A recording's frames of
// sample rate / 50 samples (at least one) follow one another from its start;
// each frame's power is the sum of its squared samples, taken in order, over
// their count, and the floor is 10·log10 of the mean of the smallest tenth
// of those powers (at least one; summed from the smallest), at least
// 10·log10(1e-20). The samples after the last whole frame take no part, nor
// does a frame whose power is not finite (one that holds a NaN or an
// infinity): it is left out of the floor and of every sum but the followed
// frames' (which are chosen among the measured frames of another pass).
//
// The samples come in pieces in recording order, so that the floor is
// measured while a pass goes through the recording. Each frame keeps one
// double; for a channel whose length is known from the start, only the
// quietest tenth of them is kept, each with its frame's index.
//
// The meter also gives what a comparison of two passes over the same frames
// needs without keeping every frame: which frames the quietest tenth is,
// the sum of every frame's power, and the sum of the powers of frames named
// before the pass.
class NoiseFloorMeter {
 public:
  // `samples`: the channel's length, or -1 where it is not known yet.
  NoiseFloorMeter(std::int32_t sampleRate, std::int64_t samples);

  // The next samples of the channel. The powers of the whole frames among
  // them are measured on `run`'s workers, a few frames an item.
  void fAdd(const ChannelView& samples, const ItemRunner& run = fRunItemsInOrder);
  // The next `count` samples, all of them zero.
  void fAddSilence(std::int64_t count);

  // The floor in dB; NaN when no measured frame came.
  double fDecibels() const;

  // The frames of the floor: those of the smallest powers, of equal powers
  // the earlier.
  QuietFrames fQuietestFrames() const;

  // The sum of every measured frame's power so far, in frame order.
  double fTotalPower() const { return total_; }

  // Frames, by index and ascending, whose powers are summed as they come,
  // in frame order; given before any sample.
  void fFollow(std::vector<std::int64_t> frames) { followed_ = std::move(frames); }
  double fFollowedPower() const { return followedPower_; }

 private:
  struct KeptPower {
    double Power;
    std::int64_t Frame;
  };

  // The power of one whole frame.
  static double fFramePower(const ChannelView& frame);
  void fAddInOrder(const ChannelView& samples);
  void fEndFrame();
  void fKeep(double power);
  // The quietest tenth of the frames so far, quietest first.
  std::vector<KeptPower> fQuietest() const;
  // The order of the quietest (finite powers): quieter first, of equal powers the
  // earlier frame.
  static bool fBefore(const KeptPower& a, const KeptPower& b);
  // Keeps `power` in `kept`, a heap of the `most` first in fBefore's order.
  static void fOffer(std::vector<KeptPower>& kept, KeptPower power, std::size_t most);

  std::int64_t frameSize_;
  std::int64_t keep_;                // the most powers kept; -1 for all of them
  double power_ = 0.0;               // the sum of squares of the frame under way
  std::int64_t filled_ = 0;          // its samples so far
  std::int64_t frames_ = 0;          // the whole frames so far
  std::int64_t measuredFrames_ = 0;  // those of them whose power is finite
  // Where the length is not known, every power, in frame order.
  std::vector<double> powers_;
  // Where it is, the quietest powers with their frames, the last of them
  // in fBefore's order on top.
  std::vector<KeptPower> kept_;
  double total_ = 0.0;  // every frame's power, summed in frame order
  std::vector<std::int64_t> followed_;
  std::size_t nextFollowed_ = 0;  // the first of followed_ still to come
  double followedPower_ = 0.0;
  std::vector<double> measured_;  // the whole frames of the samples being added
};

}  // namespace osdenoise
