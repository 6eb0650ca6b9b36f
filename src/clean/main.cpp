// osdenoise-clean: removes steady background noise from one recording,
// named on the command line, and writes the result under the name given.

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "clean/command_line.h"
#include "clean/report.h"
#include "common/failure.h"
#include "common/interruption.h"
#include "common/message_text.h"
#include "run/cleaning_run.h"
#include "sound_io/format_names.h"
#include "sound_io/output_replacement.h"
#include "sound_io/sound_reader.h"
#include "suppression/analysis_settings.h"

namespace {

using namespace osdenoise;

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

void fSay(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "osdenoise-clean: %s\n", text.c_str());
}

std::string fSecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// Values that are not finite come out as they went in, and the report's
// figures leave them out; the spectral method also leaves the frames that
// hold them as they were.
void fWarnNonFinite(const CleanCommand& command, const CleaningResult& result) {
  if (result.NonFiniteValues == 0) return;
  const auto channels = static_cast<std::int64_t>(result.Channels.size());
  const std::int64_t sample = result.FirstNonFinite / channels;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(sample) / result.Info.samplerate);
  const std::string channel = channels == 1 ? ""
                                            : " in channel " + std::to_string(result.FirstNonFinite % channels + 1) +
                                                  " of " + std::to_string(channels);
  const bool one = result.NonFiniteValues == 1;
  const std::string them = one ? "it" : "them";
  fSay(command.Input + ": " + fCountText(result.NonFiniteValues, "value") + (one ? " is" : " are") +
       " NaN or infinite, the first" + channel + " at " + seconds + " s (sample " + std::to_string(sample) +
       "); " + command.Output + (one ? " holds it as it is" : " holds them as they are") +
       (command.Method == CleaningMethod::Spectral
            ? ", and the spectral method's frames around " + them + " are left uncleaned"
            : "") +
       "; the noise floors and level changes leave " + them + " out");
}

// The warnings osdenoise gives between its passes, in this command's terms.
void fWarnAfterFirstPass(const CleanCommand& command, const CleaningResult& result) {
  const std::string& input = command.Input;
  if (result.ImpossibleFrames >= 0) {
    fSay(input + ": its header gives " + fCountText(result.ImpossibleFrames, "frame") +
         ", more than its " + fCountText(result.FileBytes, "byte") +
         " can hold, so it is read to its end and " + command.Output +
         " is as long as what was read");
  }
  if (result.FromStream && result.ReadCount < result.ClaimedValues) {
    fSay(input + ": only " + std::to_string(result.ReadCount) + " of " +
         fCountText(result.ClaimedValues, "value") +
         " came before the stream ended (it is cut off or damaged); " + command.Output +
         " is as long as what was read");
  }
  if (result.ExpectedValues >= 0 && result.ReadCount < result.ExpectedValues) {
    fSay(input + ": only " + std::to_string(result.ReadCount) + " of " +
         fCountText(result.ExpectedValues, "value") +
         " could be read (the file is cut off or damaged); the rest is silent in " +
         command.Output);
  }
  const AnalysisSettings& settings = result.Settings;
  if (settings.FrameCount == 0 && command.Method == CleaningMethod::Time) {
    fSay(input + ": holds " + fCountText(result.SignalSamples, "frame") +
         ", fewer than one analysis frame of " + fCountText(settings.FrameSize, "sample") +
         ", so " + command.Output + " is silent; use a longer recording or a shorter --window");
  }
  const std::size_t channels = result.Channels.size();
  const std::string snr = " at --snr " + fNumberText(command.Values.SNR);
  // A frame without a level takes a level of 0, which leaves its samples as
  // they were only while alpha times 0 is 0.
  const bool finiteAlpha = std::isfinite(command.Values.Alpha);
  const std::string noNumber = ", and --alpha " + fNumberText(command.Values.Alpha) +
                               " times a level of 0 is no number, so ";
  const std::string written = " (written as silence, or as NaN in a floating-point encoding)";
  for (const LateLevel& late : fLateLevels(result)) {
    const std::string where = channels == 1
                                  ? input
                                  : input + ", channel " + std::to_string(late.Channel + 1) +
                                        " of " + std::to_string(channels);
    const std::string time = fSecondsText(late.FirstSeconds);
    const std::string what =
        late.NoneFound
            ? ": no frame showed a measurable noise level" + snr +
                  (finiteAlpha ? ", so nothing was taken away"
                               : noNumber + "every sample became NaN" + written)
            : ": no frame before " + time + " s showed a measurable noise level" + snr +
                  (finiteAlpha
                       ? ", so the first " + time + " s are left as they were"
                       : noNumber + "the samples of the first " + time + " s became NaN" + written);
    fSay(where + what + "; a larger --snr finds levels in more frames");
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
  throw UsageError(
      command.Output + ": its extension names another container than " + command.Input +
      ", which is " + fContainerName(info.format) + ", the format OUTPUT is written in; name it ." +
      fContainerExtension(info.format) + ", or convert the recording with another tool first");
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
  if (command.NoClobber && lstat(command.Output.c_str(), &status) == 0) {
    if (!command.Quiet) fSay(command.Output + ": exists; left as it is (--no-clobber)");
    return 0;
  }

  RunOptions options;
  options.Threads = command.Threads;
  options.Method = command.Method;
  options.CarryTags = true;
  // The times as they were before the run read the recording.
  if (command.PreserveTimes && stat(command.Input.c_str(), &status) == 0) {
    options.Times = {{status.st_atim, status.st_mtim}};
  }
  if (command.NoClobber) options.EarlierOutput = EarlierFile::Kept;
  // Only the report gives the noise floors and changes of level.
  options.Measure = command.Report != ReportForm::None;
  options.Progress = [](int, std::int64_t, std::int64_t) { fThrowIfInterrupted(); };
  options.Warn = [&](const std::string& text) {
    if (!command.Quiet) fSay(text);
  };
  options.CheckRecording = [&](const SF_INFO& info) { fCheckRecording(command, info); };
  options.AfterAnalysis = [&](const CleaningResult& result) {
    if (command.Quiet) return;
    fWarnNonFinite(command, result);
    fWarnAfterFirstPass(command, result);
  };
  CleaningResult result;
  try {
    result = fCleanRecording(command.Input, command.Output, command.Values, options);
  } catch (const NameTaken&) {
    if (!command.Quiet) {
      fSay(command.Output +
           ": appeared while the recording was being cleaned; left as it is and the result "
           "dropped (--no-clobber)");
    }
    return 0;
  } catch (const RecordingUnreadable& failure) {
    if (stat(command.Input.c_str(), &status) != 0) {
      throw Failure(command.Input + ": cannot be opened: " + std::strerror(errno) +
                    "; name the recording to clean as INPUT");
    }
    throw Failure(std::string(failure.what()) +
                  "; name a sound file that libsndfile reads as INPUT");
  }
  if (command.Report == ReportForm::Text) {
    std::fputs(fReportText(command.Input, command.Output, result).c_str(), stdout);
  } else if (command.Report == ReportForm::Json) {
    std::fputs(fReportJson(command.Input, command.Output, result).c_str(), stdout);
  }
  return 0;
}

// A failure while a signal is pending is most likely the signal's doing (a
// read cut short); the signal is then the one thing to report.
void fSayUnlessInterrupted(const std::string& text) {
  if (fInterruptionSignal() == 0) fSay(text);
}

}  // namespace

int main(int argc, char** argv) {
  fInstallInterruptionHandlers();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = 1;
  try {
    status = fRun(arguments);
  } catch (const Interrupted&) {
    // The files the run was making went away with the unwinding.
  } catch (const UsageError& error) {
    fSayUnlessInterrupted(error.what());
    status = 2;
  } catch (const Failure& failure) {
    fSayUnlessInterrupted(failure.what());
  } catch (const std::exception& error) {
    fSayUnlessInterrupted(std::string("unexpected failure: ") + error.what());
  }
  std::fflush(stdout);
  if (const int signal = fRestoreDefaultActions(); signal != 0) {
    std::raise(signal);
    return 128 + signal;
  }
  return status;
}
