// osdenoise: removes background noise from the recording that "param" names
// and writes the result as "output.wav" in the working directory.

#include <sys/stat.h>

#include <cerrno>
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
#include "params/parameters.h"
#include "sound_io/sound_file.h"
#include "suppression/analysis_settings.h"
#include "suppression/noise_suppression.h"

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
  const std::size_t slash = input.find_last_of('/');
  if (input.substr(slash == std::string::npos ? 0 : slash + 1) != "saida") return false;
  return slash == std::string::npos || fSameFile(input.substr(0, slash + 1).c_str(), ".");
}

// The side file is created, or emptied, once param has been read, and never
// written. A recording of that name would be lost, so it stops the run first.
File fCreateSideFile(const std::string& input) {
  if (fIsSideFile(input)) {
    throw Failure("param: the recording " + input +
                  " is the side file saida, which every run empties; rename the recording and "
                  "name it on the input line of param");
  }
  File file(std::fopen("saida", "w"));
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

void fWarnAboutShortRecording(const Parameters& parameters, const LoadedSignal& loaded,
                              const AnalysisSettings& settings) {
  const std::int64_t values = std::int64_t{loaded.SignalSamples} * loaded.Channels;
  if (loaded.ReadCount < values) {
    fWarn(parameters.Input + ": only " + std::to_string(loaded.ReadCount) + " of " +
          fCountText(values, "value") +
          " could be read (the file is cut off or damaged); the rest is silent in output.wav");
  }
  if (settings.FrameCount == 0) {
    fWarn(parameters.Input + ": holds " + fCountText(loaded.SignalSamples, "frame") +
          ", fewer than one analysis frame of " + fCountText(settings.FrameSize, "sample") +
          ", so output.wav is silent; use a longer recording or a shorter window");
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

  SF_INFO info{};
  LoadedSignal loaded = fLoadSignal(parameters.Input, info);
  fThrowIfInterrupted();
  std::printf("%d itens lidos\n", static_cast<std::int32_t>(loaded.ReadCount));
  fCheckWritable(info);

  const AnalysisSettings settings =
      fComputeSettings(parameters.Window, parameters.Confidence, parameters.SNR,
                       info.samplerate, loaded.SignalSamples);
  std::printf("Signal Samples:%d\tSampleRate:%d Hz\tFrameSize:%d\n", loaded.SignalSamples,
              info.samplerate, settings.FrameSize);
  fWarnAboutShortRecording(parameters, loaded, settings);
  fThrowIfInterrupted();

  // The cleaned values replace the recording's values where they stand.
  fCleanRecording(loaded.Signal.span(), static_cast<std::size_t>(loaded.Channels), parameters,
                  settings);
  fThrowIfInterrupted();
  const sf_count_t written =
      fWriteCleaned(info, loaded.Signal.span(), "output.wav", loaded.Metadata, fWarn);
  std::printf("%d itens escritos\n", static_cast<std::int32_t>(written));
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
