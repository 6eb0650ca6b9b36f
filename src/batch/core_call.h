#pragma once

#include <functional>
#include <string>

#include "clean/command_line.h"
#include "run/cleaning_run.h"

namespace osdenoise {

// The one place where the batch reaches the core: cleans `command.Input`
// into `command.Output` with its values and method on `threads` threads,
// with osdenoise-clean's checks of the recording and its warnings (unless
// quiet) handed to `say`; stops between blocks once a signal has arrived.
// Under -n (NoClobber) a result that appears meanwhile is kept. Throws as
// the core does (UsageError for a window the rate does not take,
// RecordingUnreadable, NameTaken, Failure, Interrupted).
CleaningResult fCleanInBatch(const CleanCommand& command, int threads,
                             const std::function<void(const std::string&)>& say);

}  // namespace osdenoise
