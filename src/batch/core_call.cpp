#include "batch/core_call.h"

#include "clean/run_messages.h"

namespace osdenoise {

CleaningResult fCleanInBatch(const CleanCommand& command, int threads,
                             const std::function<void(const std::string&)>& say) {
  // The core reads "-" as standard input; in a list it is a file's name.
  const std::string input = command.Input == "-" ? "./-" : command.Input;
  RunOptions options = fRunOptions(command, input, say);
  options.Threads = threads;
  // One handle reads a short recording: the pieces pay only across threads.
  options.ReadInPieces = threads > 1;
  return fCleanRecording(input, command.Output, command.Values, options);
}

}  // namespace osdenoise
