#include "batch/core_call.h"

#include <sys/stat.h>

#include "clean/run_messages.h"
#include "common/interruption.h"
#include "sound_io/output_replacement.h"

namespace osdenoise {

CleaningResult fCleanInBatch(const CleanCommand& command, int threads,
                             const std::function<void(const std::string&)>& say) {
  RunOptions options;
  options.Threads = threads;
  options.Method = command.Method;
  // Every tag travels, as with osdenoise-clean.
  options.CarryTags = true;
  // Under -n a result takes its place only while the place is free: one that
  // another run put there meanwhile stays.
  if (command.NoClobber) options.EarlierOutput = EarlierFile::Kept;
  // One handle reads a short recording: the pieces pay only across threads.
  options.ReadInPieces = threads > 1;
  options.Progress = [](int, std::int64_t, std::int64_t) { fThrowIfInterrupted(); };
  options.Warn = [&](const std::string& text) {
    if (!command.Quiet) say(text);
  };
  options.CheckRecording = [&](const SF_INFO& info) { fCheckRecording(command, info); };
  options.AfterAnalysis = [&](const CleaningResult& result) {
    if (command.Quiet) return;
    fWarnNonFinite(command, result, say);
    fWarnAfterFirstPass(command, result, say);
  };
  // The core reads "-" as standard input; in a list it is a file's name.
  const std::string input = command.Input == "-" ? "./-" : command.Input;
  // The times as they were before the run read the recording.
  struct stat status {};
  if (command.PreserveTimes && stat(input.c_str(), &status) == 0) {
    options.Times = {{status.st_atim, status.st_mtim}};
  }
  return fCleanRecording(input, command.Output, command.Values, options);
}

}  // namespace osdenoise
