// osdenoise: removes background noise from the recording that "param" names
// and writes the result as "output.wav" in the working directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/failure.h"
#include "common/interruption.h"
#include "common/message_text.h"
#include "common/paths.h"
#include "common/progress.h"
#include "common/setting_refused.h"
#include "front/program.h"
#include "front/warnings.h"
#include "params/parameters.h"
#include "run/cleaning_run.h"
#include "sound_io/sound_reader.h"

namespace {

using namespace osdenoise;

void fWarn(const std::string& text) { fSay("osdenoise", text); }

// A folder named "param" opens but cannot be read: it counts as missing.
File fOpenParameterFile() {
  File file(std::fopen("param", "r"));
  struct stat status {};
  if (file && (fstat(fileno(file.get()), &status) != 0 || S_ISDIR(status.st_mode))) file.reset();
  return file;
}

bool fSameFile(const char* first, const char* second) {
  struct stat one {
  }, other{};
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
  std::printf("Parameters:\nInput:%s\nWindow:%d ms\tConfidence:%lf\tSNR:%lf\tAlpha:%lf\tBeta:%lf\n",
              p.Input.c_str(), p.Window, p.Confidence, p.SNR, p.Alpha, p.Beta);
}

void fReportFirstPass(const std::string& input, const CleaningValues& values,
                      const CleaningResult& report) {
  std::printf("%" PRId64 " itens lidos\n", report.ReadCount);
  std::printf("Signal Samples:%" PRId64 "\tSampleRate:%d Hz\tFrameSize:%d\n", report.SignalSamples,
              report.Info.samplerate, report.Settings.FrameSize);
  for (const std::string& warning :
       fAnalysisWarnings(input, values, report, {"output.wav", "window", "snr", "alpha"})) {
    fWarn(warning);
  }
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

  const CleaningValues values{parameters.Window, parameters.Confidence, parameters.SNR,
                              parameters.Alpha, parameters.Beta};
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
    fReportFirstPass(parameters.Input, values, report);
  };
  const CleaningResult result = fCleanRecording(parameters.Input, "output.wav", values, options);
  progress.fFinish();
  std::printf("%" PRId64 " itens escritos\n", result.Written);
  return 0;
}

// The core's failures in the terms of the param file.
int fRunWorded() {
  try {
    return fRun();
  } catch (const RecordingUnreadable& failure) {
    throw Failure(std::string(failure.what()) +
                  "; name a sound file that libsndfile reads on the input line of param");
  } catch (const SettingRefused& refused) {
    throw Failure(fParamRefusalText(refused.fFact()));
  } catch (const WindowBeyond32Bits& refused) {
    throw Failure(fParamRefusalText(refused));
  }
}

}  // namespace

int main() { return osdenoise::fRunProgram("osdenoise", fRunWorded); }
