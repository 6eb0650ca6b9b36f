// osdenoise: removes background noise from the recording that "param" names
// and writes the result as "output.wav" in the working directory.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/failure.h"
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

// The side file is created, or emptied, and never written.
File fCreateSideFile() {
  File file(std::fopen("saida", "w"));
  if (!file) {
    throw Failure(std::string("saida: cannot be created in this folder: ") + std::strerror(errno) +
                  "; make the folder writable or remove what stands under that name");
  }
  return file;
}

Parameters fLoadParameters(File parameterFile) {
  Parameters parameters;
  const AssignedFields assigned = fReadParameters(parameterFile.get(), parameters);
  parameterFile.reset();
  fRequireAllFields(assigned);
  return parameters;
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
          std::to_string(values) +
          " values could be read (the file is cut off or damaged); the rest is silent in "
          "output.wav");
  }
  if (settings.FrameCount == 0) {
    fWarn(parameters.Input + ": " + std::to_string(loaded.SignalSamples) +
          " frames are fewer than one analysis frame of " + std::to_string(settings.FrameSize) +
          " samples, so output.wav is silent; use a longer recording or a shorter window");
  }
}

int fRun() {
  File parameterFile = fOpenParameterFile();
  if (!parameterFile) {
    std::puts("Arquivo [param] não encontrado!");
    return 1;
  }
  const File sideFile = fCreateSideFile();
  const Parameters parameters = fLoadParameters(std::move(parameterFile));
  fPrintParameters(parameters);

  SF_INFO info{};
  LoadedSignal loaded = fLoadSignal(parameters.Input, info);
  std::printf("%d itens lidos\n", static_cast<std::int32_t>(loaded.ReadCount));
  fCheckWritable(info);

  const AnalysisSettings settings =
      fComputeSettings(parameters.Window, parameters.Confidence, parameters.SNR,
                       info.samplerate, loaded.SignalSamples);
  std::printf("Signal Samples:%d\tSampleRate:%d Hz\tFrameSize:%d\n", loaded.SignalSamples,
              info.samplerate, settings.FrameSize);
  fWarnAboutShortRecording(parameters, loaded, settings);

  // The cleaned values replace the recording's values where they stand.
  fCleanRecording(loaded.Signal.span(), static_cast<std::size_t>(loaded.Channels), parameters,
                  settings);
  const sf_count_t written =
      fWriteCleaned(info, loaded.Signal.span(), "output.wav", loaded.Metadata, fWarn);
  std::printf("%d itens escritos\n", static_cast<std::int32_t>(written));
  return 0;
}

}  // namespace

int main() {
  try {
    return fRun();
  } catch (const Failure& failure) {
    fWarn(failure.what());
  } catch (const std::exception& error) {
    fWarn(std::string("unexpected failure: ") + error.what());
  }
  return 1;
}
