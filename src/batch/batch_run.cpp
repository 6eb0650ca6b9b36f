/*
 * Cleans the queued recordings and records in each one's Outcome how it went. fRunBatch splits the
 * queue by file size and hands the two parts, one after the other, to fRunPart, which spreads a
 * part over threads; fCleanOne then cleans a single recording and turns exceptions into a status.
 * Tasks share the console and the counter of started recordings, but write to separate elements of
 * the outcomes, which therefore need no lock as long as the queue holds no index twice and the
 * vector is not resized.
 */
#include "batch/batch_run.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>

#include "batch/core_call.h"
#include "common/failure.h"
#include "common/interruption.h"
#include "common/message_text.h"
#include "sound_io/output_replacement.h"
#include "sound_io/sound_reader.h"

namespace osdenoise {
namespace {

// Wall-clock time, because the job log gives start times since the epoch; a clock set during a run
// also shifts the measured duration.
double fNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Infinite or undefined levels become "", which the report reads as no figure.
std::string fFigure(double value) { return std::isfinite(value) ? fNumberText(value) : ""; }

// Appends to the per-channel fields, so the row has to come with these empty. Two channels with 12
// and 7 such frames give "12;7".
void fFillFigures(ReportRow& row, const CleaningResult& result) {
  std::int64_t levels = 0;
  row.Frames = std::to_string(result.SignalSamples);
  row.Channels = std::to_string(result.Channels.size());
  for (std::size_t c = 0; c < result.Channels.size(); ++c) {
    const ChannelResult& channel = result.Channels[c];
    const std::string separator = c == 0 ? "" : ";";
    row.FramesWithLevel += separator + std::to_string(channel.FramesWithLevel);
    row.NoiseFloorBeforeDb += separator + fFigure(channel.NoiseFloorBeforeDb);
    row.NoiseFloorAfterDb += separator + fFigure(channel.NoiseFloorAfterDb);
    levels += channel.FramesWithLevel;
  }
  // Unchanged: no frame of any channel found a level to take away, also
  // where the recording is shorter than one frame and none could look.
  row.Status = levels == 0 ? "unchanged" : "cleaned";
}

std::string fJoined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// Cleans one recording; a failure is its row's, never the batch's. A file
// found in a folder that the library does not read is no sound file, and
// only counted.
void fCleanOne(const ListEntry& entry, const CleanCommand& base, int threads, Console& console,
               Outcome& outcome) {
  CleanCommand command = base;
  command.Input = entry.Given;
  command.Output = entry.Result;
  std::vector<std::string> messages;
  // Messages go out at once and are also collected, so that the report's row can repeat them.
  const auto say = [&](const std::string& text) {
    messages.push_back(text);
    console.fSay(text);
  };
  outcome.Start = fNow();
  try {
    fFillFigures(outcome.Row, fCleanInBatch(command, threads, say));
  } catch (const Interrupted&) {
    // Returns before Ran is set, which keeps an interrupted recording out of the job log.
    outcome.Row.Status = "not started";
    return;
  } catch (const NameTaken&) {
    outcome.Row.Status = "skipped";
    say(entry.Result +
        ": appeared while the recording was being cleaned; left as it is and the "
        "result dropped (-n)");
  } catch (const std::exception& failure) {
    // A failure while a signal is pending is most likely the signal's doing.
    if (fInterruptionSignal() != 0) {
      outcome.Row.Status = "not started";
      return;
    }
    const bool notSound = entry.FromFolder && dynamic_cast<const RecordingUnreadable*>(&failure);
    outcome.Row.Status = notSound ? "not sound" : "failed";
    if (notSound) {
      // Kept for the report but not said on the console; main later gives just the number of such
      // files.
      messages.push_back(failure.what());
    } else {
      say(failure.what());
    }
  }
  outcome.Ran = true;
  outcome.Seconds = fNow() - outcome.Start;
  outcome.Row.Message = fJoined(messages);
}

// Cleans the recordings of `part`, `jobs` at once, each on `threads`.
void fRunPart(const std::vector<ListEntry>& entries, const std::vector<std::size_t>& part,
              const CleanCommand& command, int jobs, int threads, Console& console,
              std::vector<Outcome>& outcomes, std::atomic<std::int64_t>& started, std::int64_t total) {
  const auto one = [&](std::size_t i) {
    const std::size_t index = part[i];
    if (fInterruptionSignal() != 0) {
      outcomes[index].Row.Status = "not started";
      return;
    }
    // The counter is atomic, so parallel tasks get different numbers, in the order in which they
    // start.
    console.fShow(++started, total, entries[index].Given);
    fCleanOne(entries[index], command, threads, console, outcomes[index]);
  };
  // A single job stays on the calling thread, outside the arena, and the recording itself is
  // spread over the threads.
  if (jobs == 1) {
    for (std::size_t i = 0; i < part.size(); ++i) one(i);
    return;
  }
  tbb::task_arena arena(jobs);
  arena.execute([&] {
    // A grain of 1 with the simple partitioner makes one task per recording, so a slow one holds
    // up no others bundled with it.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, part.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t i = range.begin(); i < range.end(); ++i) one(i);
        },
        tbb::simple_partitioner());
  });
}

}  // namespace

void fRunBatch(const std::vector<ListEntry>& entries, const std::vector<std::size_t>& queue,
               const CleanCommand& command, int threads, Console& console,
               std::vector<Outcome>& outcomes) {
  std::vector<std::size_t> shortOnes;
  std::vector<std::size_t> longOnes;
  for (const std::size_t index : queue) {
    (entries[index].Bytes >= kLongRecordingBytes ? longOnes : shortOnes).push_back(index);
  }
  std::atomic<std::int64_t> started{0};
  const auto total = static_cast<std::int64_t>(queue.size());
  // With 8 threads, small files run 8 at once on one thread each; then files from 16777216 bytes
  // up run singly on 8 threads.
  fRunPart(entries, shortOnes, command, threads, 1, console, outcomes, started, total);
  fRunPart(entries, longOnes, command, 1, threads, console, outcomes, started, total);
}

}  // namespace osdenoise
