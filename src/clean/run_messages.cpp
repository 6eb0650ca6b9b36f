#include "clean/run_messages.h"

#include <sys/stat.h>

#include <optional>

#include "common/interruption.h"
#include "front/warnings.h"
#include "sound_io/format_names.h"
#include "sound_io/output_replacement.h"

namespace osdenoise {
namespace {

// This command's names for its output and values, in its warnings.
Spelling fSpelling(const CleanCommand& command) {
  return {command.Output, "--window", "--snr", "--alpha"};
}

}  // namespace

void fWarnNonFinite(const CleanCommand& command, const CleaningResult& result,
                    const std::function<void(const std::string&)>& say) {
  const std::optional<std::string> warning =
      fNonFiniteWarning(command.Input, result, fSpelling(command));
  if (warning) say(*warning);
}

void fWarnAfterFirstPass(const CleanCommand& command, const CleaningResult& result,
                         const std::function<void(const std::string&)>& say) {
  for (const std::string& warning :
       fAnalysisWarnings(command.Input, command.Values, result, fSpelling(command))) {
    say(warning);
  }
}

// OUTPUT is written in the recording's own format: a name that says
// otherwise would mislead whoever opens it.
void fCheckRecording(const CleanCommand& command, const SF_INFO& info) {
  if (command.Method == CleaningMethod::Time) {
    fCheckWindow(command, info.samplerate);
  } else {
    fCheckSpectralRate(command, info.samplerate);
  }
  if (!fExtensionNamesOtherContainer(command.Output, info.format)) return;
  throw UsageError(command.Output + ": its extension names another container than " +
                   command.Input + ", which is " + fContainerName(info.format) +
                   ", the format OUTPUT is written in; name it ." + fContainerExtension(info.format) +
                   ", or convert the recording with another tool first");
}

RunOptions fRunOptions(const CleanCommand& command, const std::string& input,
                       const std::function<void(const std::string&)>& say) {
  RunOptions options;
  options.Threads = command.Threads;
  options.Method = command.Method;
  options.CarryTags = true;
  // The times as they were before the run read the recording.
  struct stat status {};
  if (command.PreserveTimes && stat(input.c_str(), &status) == 0) {
    options.Times = {{status.st_atim, status.st_mtim}};
  }
  // Under -n a result takes its place only while the place is free: one that
  // another run put there meanwhile stays.
  if (command.NoClobber) options.EarlierOutput = EarlierFile::Kept;
  options.Progress = [](int, std::int64_t, std::int64_t) { fThrowIfInterrupted(); };
  options.Warn = [&command, say](const std::string& text) {
    if (!command.Quiet) say(text);
  };
  options.CheckRecording = [&command](const SF_INFO& info) { fCheckRecording(command, info); };
  options.AfterAnalysis = [&command, say](const CleaningResult& result) {
    if (command.Quiet) return;
    fWarnNonFinite(command, result, say);
    fWarnAfterFirstPass(command, result, say);
  };
  return options;
}

}  // namespace osdenoise
