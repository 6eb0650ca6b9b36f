#pragma once

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "params/parameters.h"
#include "suppression/analysis_settings.h"

namespace osdenoise {

// About 2 MiB of values per block: enough frames to keep every core busy,
// few enough that a handful of blocks in flight cost little memory.
inline constexpr std::int64_t kDefaultBlockValues = std::int64_t{1} << 18;

// Called after each block of each pass (1 or 2) on the calling thread with
// the values done so far and the values in all; the first pass's total is -1
// when the recording's header leaves its length unknown. It may throw to
// stop the run, which then leaves no trace.
using BlockProgress =
    std::function<void(int pass, std::int64_t valuesDone, std::int64_t valuesTotal)>;

struct RunOptions {
  // Values per block, rounded down to whole analysis frames of every channel
  // (at least one frame). The output does not depend on it.
  std::int64_t BlockValues = kDefaultBlockValues;
  // Threads for the frames' searches and the subtraction; 0 for every CPU
  // the process may use. The output does not depend on it.
  int Threads = 0;
  // Whether the first pass may read each block of a regular uncompressed
  // recording in pieces at once; false reads it from start to end on one
  // handle. The output does not depend on it.
  bool ReadInPieces = true;
  BlockProgress Progress;
  // Told, in a sentence that starts with the file's name, what of the
  // recording's metadata is left out.
  std::function<void(const std::string&)> Warn;
};

// What the first pass found, for the report between the passes.
struct FirstPassReport {
  SF_INFO Info{};
  AnalysisSettings Settings;         // FrameCount for the recording's length
  std::int64_t ReadCount = 0;        // values read
  std::int64_t ExpectedValues = -1;  // values the header gives; -1 when it gives no length
  std::int64_t SignalSamples = 0;    // frames of the recording: as the header gives, else as read
  // The frames a header claims beyond what its file's bytes can hold, taken
  // as no length; -1 for none. FileBytes is the file's size.
  std::int64_t ImpossibleFrames = -1;
  std::int64_t FileBytes = 0;
  // Whether the recording came through a stream (a FIFO, a device), which is
  // never padded, and the values its header gives where it gives a length
  // the bytes could hold (-1 otherwise).
  bool FromStream = false;
  std::int64_t ClaimedValues = -1;
  // Per channel, the first analysis frame whose search found a level; -1 for none.
  std::vector<std::int64_t> FirstFrameWithLevel;
};

// Cleans the recording that `parameters` names into `outputPath`, which is
// replaced only once the new file is complete. Reads the recording twice in
// blocks: the first pass finds every frame's level per channel, the levels
// are capped at their channel's mean, the second pass subtracts them and
// writes. `afterFirstPass` runs between the passes. Returns the count of
// values written; throws Failure (leaving no temporary file and an earlier
// file at `outputPath` as it was) when the run cannot be completed.
std::int64_t fCleanRecording(const Parameters& parameters, const std::string& outputPath,
                             const std::function<void(const FirstPassReport&)>& afterFirstPass,
                             const RunOptions& options = {});

}  // namespace osdenoise
