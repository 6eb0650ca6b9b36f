#pragma once

#include <cstdint>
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
// read, which share one level.
//
// A frame whose search found no level keeps the last level kept (the first
// frame 0): on steady noise a frame of speech finds none and is cleaned with
// the noise around it.
class ChannelLevels {
 public:
  // The next frame's outcome: its own level when its search found one.
  void fKeep(bool found, double level) {
    if (found) fCountFound(static_cast<std::int64_t>(Levels.size()), 1);
    Levels.push_back(found ? level : fLast());
  }
  // The `frames` silent frames after the last that held values, whose
  // search found `level` or, when `found` is false, none.
  void fKeepSilentTail(bool found, double level, std::int64_t frames) {
    if (found) fCountFound(static_cast<std::int64_t>(Levels.size()), frames);
    Tail = {found ? level : fLast(), frames};
  }

  double fAt(std::int64_t frame) const {
    return frame < static_cast<std::int64_t>(Levels.size())
               ? Levels[static_cast<std::size_t>(frame)]
               : Tail.Level;
  }
  double fLast() const { return Levels.empty() ? 0.0 : Levels.back(); }

  std::vector<double> Levels;
  LevelRun Tail;
  std::int64_t FirstFound = -1;      // the first frame whose own search found a level; -1 for none
  std::int64_t FramesWithLevel = 0;  // the frames whose own search found a level

 private:
  void fCountFound(std::int64_t frame, std::int64_t frames) {
    if (FirstFound < 0) FirstFound = frame;
    FramesWithLevel += frames;
  }
};

}  // namespace osdenoise
