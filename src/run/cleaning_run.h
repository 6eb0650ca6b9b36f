#pragma once

#include <sndfile.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "run/cleaning_passes.h"
#include "run/cleaning_result.h"
#include "sound_io/output_replacement.h"
#include "sound_io/tags.h"

namespace osdenoise {

// About 2 MiB of values per block: enough frames to keep every core busy,
// few enough that a handful of blocks in flight cost little memory.
inline constexpr std::int64_t kDefaultBlockValues = std::int64_t{1} << 18;

struct RunOptions {
  // Values per block, rounded down to whole analysis frames of every channel
  // (at least one frame). The output does not depend on it.
  std::int64_t BlockValues = kDefaultBlockValues;
  // Threads for the frames' searches and the subtraction; 0 for every CPU
  // the process may use. The output does not depend on it.
  int Threads = 0;
  // Whether the passes may read each block in pieces at once, where the
  // recording allows it (see RecordingSource::fReadInPieces); false reads
  // it from start to end on one handle. The output does not depend on it.
  bool ReadInPieces = true;
  // How the noise is found and taken away.
  CleaningMethod Method = CleaningMethod::Time;
  // Whether a file under the output's name is replaced, or kept (the run
  // then throws NameTaken, also for one that comes while it works).
  EarlierFile EarlierOutput = EarlierFile::Replaced;
  // Whether to measure the noise floors and level changes of the result;
  // without, they are NaN and their meters take no memory.
  bool Measure = true;
  BlockProgress Progress;
  // Whether every tag TagLib reads travels too (see sound_io/tags.h), not
  // only those libsndfile carries.
  bool CarryTags = false;
  // Times of last access and modification for the result, as a copy with
  // cp -p takes them from the recording; none leaves the result's own.
  std::optional<std::array<timespec, 2>> Times;
  // Told, in a sentence that starts with the file's name, what of the
  // recording's metadata is left out.
  std::function<void(const std::string&)> Warn;
  // Runs once the recording's header has been read, before anything is
  // derived from it or the output is touched; it may throw to refuse the
  // recording.
  std::function<void(const SF_INFO&)> CheckRecording;
  // Runs once with what the analysis of the recording found, before the
  // output is complete (Written 0, the output's figures NaN); it may throw
  // to stop the run, which then leaves no trace.
  std::function<void(const CleaningResult&)> AfterAnalysis;
};

// Cleans the recording at `inputPath` into `outputPath`, which is replaced
// only once the new file is complete (it may be the recording itself).
// The time-domain method reads the recording twice in blocks: the first
// pass finds every frame's level per channel, the levels are capped at their
// channel's mean, the second pass subtracts them and writes. The spectral
// method reads it once (see SpectralPasses). Throws SettingRefused, before
// the output is touched, for values that give no defined result at the
// recording's rate, and Failure (leaving no temporary file and an earlier
// file at `outputPath` as it was) when the run cannot be completed.
CleaningResult fCleanRecording(const std::string& inputPath, const std::string& outputPath,
                               const CleaningValues& values, const RunOptions& options = {});

}  // namespace osdenoise
