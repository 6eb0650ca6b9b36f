// Runs the whole cleaning path on a recording that libsndfile decodes from
// the fuzzer's bytes, with the parameters taken from the same bytes: any
// header, any sample values, NaN and infinities included.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/failure.h"
#include "fuzz_recording.h"
#include "params/parameters.h"
#include "sound_io/sound_file.h"
#include "suppression/analysis_settings.h"
#include "suppression/noise_suppression.h"

namespace {

std::string gFolder;

// Recordings longer than this are refused, as longer ones would be by memory.
constexpr sf_count_t kMaxFuzzedValues = sf_count_t{1} << 22;

bool fWriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool complete = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && complete;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/osdenoise-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  gFolder = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kFuzzedRunBytes) return 0;
  const FuzzedRun run = fDecodeRun(data);
  const std::string input = gFolder + "/input";
  if (!fWriteFile(input, data + kFuzzedRunBytes, size - kFuzzedRunBytes)) std::abort();

  osdenoise::Parameters parameters;
  parameters.Input = input;
  parameters.Window = run.Window;
  parameters.Confidence = run.Confidence;
  parameters.SNR = run.Snr;
  parameters.Alpha = run.Alpha;
  parameters.Beta = run.Beta;
  try {
    SF_INFO info{};
    osdenoise::LoadedSignal loaded = osdenoise::fLoadSignal(input, info, kMaxFuzzedValues);
    osdenoise::fCheckWritable(info);
    const osdenoise::AnalysisSettings settings = osdenoise::fComputeSettings(
        parameters.Window, parameters.Confidence, parameters.SNR, info.samplerate,
        loaded.SignalSamples);
    osdenoise::fCleanRecording(loaded.Signal.span(), static_cast<std::size_t>(loaded.Channels),
                               parameters, settings);
    osdenoise::fWriteCleaned(info, loaded.Signal.span(), gFolder + "/output.wav", loaded.Metadata);
  } catch (const osdenoise::Failure&) {
  }
  return 0;
}
