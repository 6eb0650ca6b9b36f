#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_report.h"
#include "batch/console.h"
#include "batch/recording_list.h"
#include "clean/command_line.h"

namespace osdenoise {

// A file at least this large is cleaned on every thread, one at a time, as
// osdenoise-clean cleans it; smaller ones are cleaned one per thread, as
// many at once as there are threads.
inline constexpr std::int64_t kLongRecordingBytes = std::int64_t{16} << 20;

// What became of one recording of the list: its report row (without the
// path and the result, which the caller knows), and for the log of the
// jobs when it started (seconds since the epoch) and how long it took.
struct Outcome {
  ReportRow Row;
  bool Ran = false;
  std::string Host = ":";  // the machine that cleaned it, as GNU parallel's log names it
  double Start = 0.0;
  double Seconds = 0.0;
};

// Cleans the recordings `queue` (indices into `entries`) with the values of
// `command`, `threads` of them at once, saying their messages on `console`;
// fills their outcomes. Stops taking new ones once a signal has arrived,
// and gives those the status "not started".
void fRunBatch(const std::vector<ListEntry>& entries, const std::vector<std::size_t>& queue,
               const CleanCommand& command, int threads, Console& console,
               std::vector<Outcome>& outcomes);

}  // namespace osdenoise
