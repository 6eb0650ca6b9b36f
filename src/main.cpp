// osdenoise: removes background noise from the recording that "param" names
// and writes the result as "output.wav" in the working directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/failure.h"
#include "common/interruption.h"
#include "common/message_text.h"
#include "common/paths.h"
#include "common/progress.h"
#include "params/parameters.h"
#include "run/cleaning_run.h"
#include "sound_io/sound_reader.h"

namespace {

using namespace osdenoise;

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

void fWarn(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "osdenoise: %s\n", text.c_str());
}

// A folder named "param" opens but cannot be read: it counts as missing.
File fOpenParameterFile() {
  File file(std::fopen("param", "r"));
  struct stat status {};
  if (file && (fstat(fileno(file.get()), &status) != 0 || S_ISDIR(status.st_mode))) file.reset();
  return file;
}

bool fSameFile(const char* first, const char* second) {
  struct stat one {}, other {};
  return stat(first, &one) == 0 && stat(second, &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

// The recording is the side file when both names lead to one file, or when
// it is named "saida" in the working folder (where it would be created empty).
bool fIsSideFile(const std::string& input) {
  if (fSameFile(input.c_str(), "saida")) return true;
  if (fBaseName(input) != "saida") return false;
  return fFolderPrefix(input).empty() || fSameFile(fFolderOf(input).c_str(), ".");
}

// The side file is created, or emptied, once param has been read, and never
// written. A recording of that name would be lost, so it stops the run first.
File fCreateSideFile(const std::string& input) {
  if (fIsSideFile(input)) {
    throw Failure("param: the recording " + input +
                  " is the side file saida, which every run empties; rename the recording and "
                  "name it on the input line of param");
  }
  // Emptying through a link, or a file with a second name, would empty
  // another file: the name is made the side file's own instead.
  struct stat status {};
  if (lstat("saida", &status) == 0 &&
      (S_ISLNK(status.st_mode) || (S_ISREG(status.st_mode) && status.st_nlink > 1))) {
    unlink("saida");
  }
  const int descriptor = open("saida", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  File file(descriptor >= 0 ? fdopen(descriptor, "w") : nullptr);
  if (descriptor >= 0 && !file) {
    const int error = errno;
    close(descriptor);
    errno = error;
  }
  if (!file && fIsOutOfFileHandles(errno)) {
    throw Failure("saida: cannot be created: " + fOutOfFileHandlesText(errno));
  }
  if (!file) {
    throw Failure(std::string("saida: cannot be created in this folder: ") + std::strerror(errno) +
                  "; make the folder writable or remove what stands under that name");
  }
  return file;
}

void fPrintParameters(const Parameters& p) {
  std::printf(
      "Parameters:\nInput:%s\nWindow:%d ms\tConfidence:%lf\tSNR:%lf\tAlpha:%lf\tBeta:%lf\n",
      p.Input.c_str(), p.Window, p.Confidence, p.SNR, p.Alpha, p.Beta);
}

void fWarnAboutShortRecording(const Parameters& parameters, const CleaningResult& report) {
  if (report.ImpossibleFrames >= 0) {
    fWarn(parameters.Input + ": its header gives " + fCountText(report.ImpossibleFrames, "frame") +
          ", more than its " + fCountText(report.FileBytes, "byte") +
          " can hold, so it is read to its end and output.wav is as long as what was read");
  }
  if (report.FromStream && report.ReadCount < report.ClaimedValues) {
    fWarn(parameters.Input + ": only " + std::to_string(report.ReadCount) + " of " +
          fCountText(report.ClaimedValues, "value") +
          " came before the stream ended (it is cut off or damaged); output.wav is as long as what "
          "was read");
  }
  if (report.ExpectedValues >= 0 && report.ReadCount < report.ExpectedValues) {
    fWarn(parameters.Input + ": only " + std::to_string(report.ReadCount) + " of " +
          fCountText(report.ExpectedValues, "value") +
          " could be read (the file is cut off or damaged); the rest is silent in output.wav");
  }
  if (report.Settings.FrameCount == 0) {
    fWarn(parameters.Input + ": holds " + fCountText(report.SignalSamples, "frame") +
          ", fewer than one analysis frame of " + fCountText(report.Settings.FrameSize, "sample") +
          ", so output.wav is silent; use a longer recording or a shorter window");
  }
}

std::string fSecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// Said once for each channel it concerns.
void fWarnAboutFramesWithoutLevel(const Parameters& parameters, const CleaningResult& report) {
  const std::size_t channels = report.Channels.size();
  const std::string snr = " at snr " + fNumberText(parameters.SNR);
  const std::string advice = "; a larger snr finds levels in more frames";
  // A frame without a level takes a level of 0, which leaves its samples as
  // they were only while alpha times 0 is 0.
  const bool finiteAlpha = std::isfinite(parameters.Alpha);
  const std::string noNumber =
      ", and alpha " + fNumberText(parameters.Alpha) + " times a level of 0 is no number, so ";
  const std::string written = " (written as silence, or as NaN in a floating-point encoding)";
  for (const LateLevel& late : fLateLevels(report)) {
    const std::string where =
        channels == 1 ? parameters.Input
                      : parameters.Input + ", channel " + std::to_string(late.Channel + 1) + " of " +
                            std::to_string(channels);
    if (late.NoneFound) {
      fWarn(where + ": no frame showed a measurable noise level" + snr +
            (finiteAlpha ? ", so nothing was taken away" : noNumber + "every sample became NaN" + written) +
            advice);
    } else {
      const std::string time = fSecondsText(late.FirstSeconds);
      fWarn(where + ": no frame before " + time + " s showed a measurable noise level" + snr +
            (finiteAlpha ? ", so the first " + time + " s are left as they were"
                         : noNumber + "the samples of the first " + time + " s became NaN" + written) +
            advice);
    }
  }
}

void fReportFirstPass(const Parameters& parameters, const CleaningResult& report) {
  std::printf("%" PRId64 " itens lidos\n", report.ReadCount);
  std::printf("Signal Samples:%" PRId64 "\tSampleRate:%d Hz\tFrameSize:%d\n", report.SignalSamples,
              report.Info.samplerate, report.Settings.FrameSize);
  fWarnAboutShortRecording(parameters, report);
  fWarnAboutFramesWithoutLevel(parameters, report);
}

int fRun() {
  File parameterFile = fOpenParameterFile();
  if (!parameterFile) {
    fThrowIfInterrupted();  // the open waited on a pipe and was cut short
    std::puts("Arquivo [param] não encontrado!");
    return 1;
  }
  Parameters parameters;
  const ParameterReading reading = fReadParameters(parameterFile.get(), parameters);
  parameterFile.reset();
  fThrowIfInterrupted();
  const File sideFile = fCreateSideFile(parameters.Input);
  fRequireAllFields(reading);
  fPrintParameters(parameters);

  // The progress line on a terminal goes before anything else is printed,
  // and with the run's end or failure.
  ProgressDisplay progress;
  RunOptions options;
  // No text of this tool gives a noise floor or a change of level.
  options.Measure = false;
  options.Progress = [&](int pass, std::int64_t done, std::int64_t total) {
    fThrowIfInterrupted();
    progress.fUpdate(pass, done, total);
  };
  options.Warn = [&](const std::string& text) {
    progress.fClear();
    fWarn(text);
  };
  options.AfterAnalysis = [&](const CleaningResult& report) {
    progress.fClear();
    fReportFirstPass(parameters, report);
  };
  const CleaningValues values{parameters.Window, parameters.Confidence, parameters.SNR,
                              parameters.Alpha, parameters.Beta};
  const CleaningResult result = fCleanRecording(parameters.Input, "output.wav", values, options);
  progress.fFinish();
  std::printf("%" PRId64 " itens escritos\n", result.Written);
  return 0;
}

// A failure while a signal is pending is most likely the signal's doing (a
// read cut short); the signal is then the one thing to report.
void fWarnUnlessInterrupted(const std::string& text) {
  if (fInterruptionSignal() == 0) fWarn(text);
}

}  // namespace

int main() {
  fInstallInterruptionHandlers();
  int status = 1;
  try {
    status = fRun();
  } catch (const Interrupted&) {
    // The files the run was making went away with the unwinding.
  } catch (const RecordingUnreadable& failure) {
    fWarnUnlessInterrupted(std::string(failure.what()) +
                           "; name a sound file that libsndfile reads on the input line of param");
  } catch (const Failure& failure) {
    fWarnUnlessInterrupted(failure.what());
  } catch (const std::exception& error) {
    fWarnUnlessInterrupted(std::string("unexpected failure: ") + error.what());
  }
  // The texts printed so far are kept; then a signal that arrived ends the
  // process by its default action, so that the parent sees what stopped it.
  std::fflush(stdout);
  if (const int signal = fRestoreDefaultActions(); signal != 0) {
    std::raise(signal);
    return 128 + signal;
  }
  return status;
}
