// osdenoise-clean: removes steady background noise from one recording,
// named on the command line, and writes the result under the name given.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "clean/command_line.h"
#include "clean/report.h"
#include "clean/run_messages.h"
#include "common/failure.h"
#include "common/interruption.h"
#include "common/message_text.h"
#include "front/program.h"
#include "run/cleaning_run.h"
#include "sound_io/format_names.h"
#include "sound_io/output_replacement.h"
#include "sound_io/sound_reader.h"

namespace {

using namespace osdenoise;

// Takes one recording from the command line to a cleaned file, with an optional summary on
// standard output. `main` hands the arguments to `fRun` inside `fRunProgram`; `fRun` parses them,
// settles help, version and an already existing OUTPUT, and only then lets `fClean` start the run.
// The parsed command lives in `fRun` for the whole run, because the run's callbacks hold
// references to it. An empty result from `fClean` means that an existing file was kept, which
// skips the report and still ends with status 0. Errors travel as exceptions out of `fRun`.
const char* const kHelp =
    "Usage: osdenoise-clean [OPTIONS] INPUT OUTPUT\n"
    "Removes steady background noise from the recording INPUT and writes the result\n"
    "to OUTPUT in the recording's own format. OUTPUT may be INPUT.\n"
    "\n"
    "  --window MS        analysis window in milliseconds (default 20)\n"
    "  --confidence C     confidence of the bound on the start rank, between 0 and 1\n"
    "                     (default 0.95)\n"
    "  --snr S            expected signal-to-noise ratio (default 5); a smaller one\n"
    "                     finds a noise level in fewer frames\n"
    "  --alpha A          over-subtraction factor (default 1.5)\n"
    "  --beta B           floor factor for samples driven below zero (default 0.1)\n"
    "  --param FILE       take the values from a param file as osdenoise reads it\n"
    "                     (its input line is not used; options given win)\n"
    "  --method M         time (default), or spectral: band by band, which keeps\n"
    "                     speech at its level; it reads --confidence and --snr\n"
    "                     in its own way (see the manual) and no other value\n"
    "  -n, --no-clobber   leave an existing OUTPUT as it is, and end with status 0\n"
    "  -p, --preserve     give OUTPUT the recording's times of access and\n"
    "                     modification, as cp -p does\n"
    "      --threads N    use at most N threads (default: every CPU it may use)\n"
    "  -q, --quiet        print no warnings\n"
    "      --report[=text|json]\n"
    "                     print a summary of the run on standard output\n"
    "  -h, --help         show this help and stop\n"
    "  -V, --version      show the version and stop\n"
    "\n"
    "Exit status: 0 done, 1 the recording could not be cleaned, 2 a wrong command\n"
    "line, 128+N stopped by signal N.\n";

// The qualified call is needed: inside this namespace the plain name finds this one-argument
// function first and hides the other.
void fSay(const std::string& text) { osdenoise::fSay("osdenoise-clean", text); }

// What the run needs from the command line; the callbacks refer to
// `command`, which must outlive them.
RunOptions fRunOptions(const CleanCommand& command) {
  // The three-argument overload is found through the namespace of `command`'s type, although the
  // function being defined here hides it from ordinary lookup.
  RunOptions options = fRunOptions(command, command.Input, fSay);
  // Only the report gives the noise floors and changes of level.
  options.Measure = command.Report != ReportForm::None;
  return options;
}

// The run's result, or none when --no-clobber kept a file that appeared
// meanwhile; a recording that cannot be read is named as INPUT.
std::optional<CleaningResult> fClean(const CleanCommand& command) {
  try {
    return fCleanRecording(command.Input, command.Output, command.Values, fRunOptions(command));
  } catch (const NameTaken&) {
    if (!command.Quiet) {
      fSay(command.Output +
           ": appeared while the recording was being cleaned; left as it is and the result "
           "dropped (--no-clobber)");
    }
    // Not an error: `fRun` sees no result, prints no report and returns 0, just as when OUTPUT
    // existed from the start.
    return std::nullopt;
  } catch (const RecordingUnreadable& failure) {
    struct stat status {};
    // Separates a path that cannot be reached, where errno gives the reason, from a file that is
    // there but could not be read, where the reader's own text is kept.
    if (stat(command.Input.c_str(), &status) != 0) {
      throw Failure(command.Input + ": cannot be opened: " + std::strerror(errno) +
                    "; name the recording to clean as INPUT");
    }
    throw Failure(std::string(failure.what()) + "; name a sound file that libsndfile reads as INPUT");
  }
}

int fRun(const std::vector<std::string>& arguments) {
  const CleanCommand command = fReadCommandLine(arguments);
  if (command.Help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command.Version) {
    std::printf("osdenoise-clean %s\n", OSDENOISE_VERSION);
    return 0;
  }
  struct stat status {};
  // `lstat` does not follow links, so a dangling symbolic link at OUTPUT also counts as existing.
  // This early look only saves the work; a file that appears later is met by `NameTaken` in
  // `fClean`.
  if (command.NoClobber && lstat(command.Output.c_str(), &status) == 0) {
    if (!command.Quiet) fSay(command.Output + ": exists; left as it is (--no-clobber)");
    return 0;
  }
  const std::optional<CleaningResult> result = fClean(command);
  if (result && command.Report == ReportForm::Text) {
    std::fputs(fReportText(command.Input, command.Output, *result).c_str(), stdout);
  } else if (result && command.Report == ReportForm::Json) {
    std::fputs(fReportJson(command.Input, command.Output, *result).c_str(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With argc 3 this keeps the two arguments after the program's name; with argc 0 nothing is
  // skipped, since starting at argv + 1 would put the start of the range past its end.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return osdenoise::fRunProgram("osdenoise-clean", [&] { return fRun(arguments); });
}
