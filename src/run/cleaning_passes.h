#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>

#include "run/cleaning_result.h"
#include "sound_io/recording_source.h"
#include "sound_io/sound_writer.h"

namespace osdenoise {

// Called after each block of each pass (1 or 2) on the calling thread with
// the values done so far and the values in all; the first pass's total is -1
// when the recording's header leaves its length unknown. It may throw to
// stop the run, which then leaves no trace.
using BlockProgress =
    std::function<void(int pass, std::int64_t valuesDone, std::int64_t valuesTotal)>;

// What a method's passes work with: the recording, opened and its header
// checked.
struct PassContext {
  const std::string& InputPath;  // as the caller names the recording, for the messages
  RecordingSource& Source;
  int Threads = 1;  // for the block pipeline, whose stages share work out by fRunOnWorkers
  std::int64_t BlockValues = 0;  // as RunOptions gives it
  // Whether the result's noise floors and level changes are wanted: the
  // meters cost time and memory that grows with the recording.
  bool Measure = true;
  const BlockProgress& Progress;
};

// One method of cleaning, from the recording's analysis to the output's
// last value: a class made from the values and the context before the
// output is touched (throwing SettingRefused for values it cannot work
// with, Failure for a recording it cannot clean), with its passes, which
// write through the writer of the output (the recording's metadata on it).
// fCleanRecording does what every method shares around them: it opens and
// checks the recording and the output, fills in the result's description
// of the recording, tells the caller what the analysis found, and replaces
// the output once it is complete. (Checked when compiled rather than through
// virtual functions: the sanitizer's check of a virtual call needs a file
// handle, and a run may have none to spare.)
//
// fAnalyse reads the recording through and fills in the result's Settings,
// SignalSamples, the values that are not finite and, in each of its
// Channels (whose figures in dB come as NaN), the frames with a level and,
// where measured, the recording's noise floor; a method that cleans as it
// reads writes its output there. fWrite
// writes what is left of the output and, where measured, fills in the
// figures that compare it with the recording.
template <typename Passes>
concept CleaningPasses = std::constructible_from<Passes, const CleaningValues&, const PassContext&> &&
    requires(Passes passes, PassContext& run, SoundWriter& writer, CleaningResult& result) {
  passes.fAnalyse(run, writer, result);
  passes.fWrite(run, writer, result);
};

}  // namespace osdenoise
