#pragma once

#include <sndfile.h>

#include <functional>
#include <string>

#include "clean/command_line.h"
#include "run/cleaning_run.h"

namespace osdenoise {

// The warnings osdenoise gives between its passes, in this command's terms
// (the recording and the result as the command names them), each a
// sentence handed to `say`.
void fWarnAfterFirstPass(const CleanCommand& command, const CleaningResult& result,
                         const std::function<void(const std::string&)>& say);

// Values that are not finite come out as they went in, and the report's
// figures leave them out; the spectral method also leaves the frames that
// hold them as they were: said to `say`, where the recording holds any.
void fWarnNonFinite(const CleanCommand& command, const CleaningResult& result,
                    const std::function<void(const std::string&)>& say);

// Refuses, with UsageError, a window that the recording's rate does not take
// and a result whose extension names another container than the
// recording's, in which the result is written.
void fCheckRecording(const CleanCommand& command, const SF_INFO& info);

// What a run of `command` on the recording at `input` needs from it: its
// values, tags, times and -n, the stop on a signal, and its checks and
// warnings handed to `say`. The callbacks refer to `command`, which must
// outlive them.
RunOptions fRunOptions(const CleanCommand& command, const std::string& input,
                       const std::function<void(const std::string&)>& say);

}  // namespace osdenoise
