#include "clean/run_messages.h"

#include <optional>

#include "front/warnings.h"
#include "sound_io/format_names.h"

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

}  // namespace osdenoise
