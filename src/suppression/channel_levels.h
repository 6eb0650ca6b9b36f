#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace osdenoise {

// Frames of silence that share one level: the frames after the values that a
// cut-off recording delivered, which all give the level of a silent frame.
struct LevelRun {
  double Level = 0.0;
  std::int64_t Frames = 0;
};

// One channel's levels in frame order, as the first pass keeps them: those
// of the frames that held values, then the silent frames after a cut-off
// read, which share one level. The levels are kept in parts of a fixed
// size, so that they grow without being moved: a growing array would hold
// them twice for a moment, and a long recording's levels are most of what
// a run holds.
//
// A frame whose search found no level keeps the last level kept (the first
// frame 0): on steady noise a frame of speech finds none and is cleaned with
// the noise around it.
class ChannelLevels {
 public:
  // The next frame's outcome: its own level when its search found one.
  void fKeep(bool found, double level) {
    if (found) fCountFound(count_, 1);
    const double kept = found ? level : fLast();
    if (count_ % kPartLevels == 0) parts_.emplace_back().reserve(kPartLevels);
    parts_.back().push_back(kept);
    ++count_;
  }
  // The `frames` silent frames after the last that held values, whose
  // search found `level` or, when `found` is false, none.
  void fKeepSilentTail(bool found, double level, std::int64_t frames) {
    if (found) fCountFound(count_, frames);
    Tail = {found ? level : fLast(), frames};
  }

  double fAt(std::int64_t frame) const {
    if (frame >= count_) return Tail.Level;
    return parts_[static_cast<std::size_t>(frame / kPartLevels)]
                 [static_cast<std::size_t>(frame % kPartLevels)];
  }
  double fLast() const { return count_ == 0 ? 0.0 : fAt(count_ - 1); }
  // The frames kept before the tail.
  std::int64_t fCount() const { return count_; }
  // Their levels, in frame order, part by part.
  std::vector<std::span<double>> fParts() {
    return std::vector<std::span<double>>(parts_.begin(), parts_.end());
  }

  LevelRun Tail;
  std::int64_t FirstFound = -1;      // the first frame whose own search found a level; -1 for none
  std::int64_t FramesWithLevel = 0;  // the frames whose own search found a level

 private:
  static constexpr std::size_t kPartLevels = std::size_t{1} << 16;  // 512 KiB

  void fCountFound(std::int64_t frame, std::int64_t frames) {
    if (FirstFound < 0) FirstFound = frame;
    FramesWithLevel += frames;
  }

  std::vector<std::vector<double>> parts_;
  std::int64_t count_ = 0;
};

}  // namespace osdenoise
