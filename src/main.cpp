// osdenoise: removes background noise from the recording that "param" names
// and writes the result as "output.wav" in the working directory.

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "common/failure.h"
#include "params/parameters.h"
#include "run/cleaning_run.h"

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

void fWarnAboutShortRecording(const Parameters& parameters, const FirstPassReport& report) {
  if (report.ExpectedValues >= 0 && report.ReadCount < report.ExpectedValues) {
    fWarn(parameters.Input + ": only " + std::to_string(report.ReadCount) + " of " +
          std::to_string(report.ExpectedValues) +
          " values could be read (the file is cut off or damaged); the rest is silent in "
          "output.wav");
  }
  if (report.Settings.FrameCount == 0) {
    fWarn(parameters.Input + ": " + std::to_string(report.SignalSamples) +
          " frames are fewer than one analysis frame of " +
          std::to_string(report.Settings.FrameSize) +
          " samples, so output.wav is silent; use a longer recording or a shorter window");
  }
}

// The shortest text that reads back as the same double.
std::string fNumberText(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string fSecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// A channel in which no frame found a level leaves the tool unchanged but
// for its silent tail; one in which the first level came late is left as it
// was up to there. Both are said once per channel, the second only when it
// concerns a tenth of the recording or more.
void fWarnAboutFramesWithoutLevel(const Parameters& parameters, const FirstPassReport& report) {
  const AnalysisSettings& settings = report.Settings;
  if (settings.FrameCount == 0) return;
  const std::size_t channels = report.FirstFrameWithLevel.size();
  const std::string snr = " at snr " + fNumberText(parameters.SNR);
  const std::string advice = "; a larger snr finds levels in more frames";
  for (std::size_t c = 0; c < channels; ++c) {
    const std::string where =
        channels == 1 ? parameters.Input
                      : parameters.Input + ", channel " + std::to_string(c + 1) + " of " +
                            std::to_string(channels);
    const std::int64_t first = report.FirstFrameWithLevel[c];
    if (first < 0) {
      fWarn(where + ": no frame showed a measurable noise level" + snr +
            ", so nothing was taken away" + advice);
    } else if (first > 0 && first * 10 >= settings.FrameCount) {
      const std::string time = fSecondsText(static_cast<double>(first) * settings.FrameSize /
                                            report.Info.samplerate);
      fWarn(where + ": no frame before " + time + " s showed a measurable noise level" + snr +
            ", so the first " + time + " s are left as they were" + advice);
    }
  }
}

void fReportFirstPass(const Parameters& parameters, const FirstPassReport& report) {
  std::printf("%" PRId64 " itens lidos\n", report.ReadCount);
  std::printf("Signal Samples:%" PRId64 "\tSampleRate:%d Hz\tFrameSize:%d\n", report.SignalSamples,
              report.Info.samplerate, report.Settings.FrameSize);
  fWarnAboutShortRecording(parameters, report);
  fWarnAboutFramesWithoutLevel(parameters, report);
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
  const std::int64_t written =
      fCleanRecording(parameters, "output.wav", [&](const FirstPassReport& report) {
        fReportFirstPass(parameters, report);
      });
  std::printf("%" PRId64 " itens escritos\n", written);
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
