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
#include "run/cleaning_run.h"

namespace {

std::string gFolder;

// Recordings longer than this are not cleaned, so that each input stays quick.
constexpr std::int64_t kMaxFuzzedValues = std::int64_t{1} << 22;

// Stops a run whose recording turns out longer than the limit.
struct TooLong {};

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

  const osdenoise::CleaningValues values{run.Window, run.Confidence, run.Snr, run.Alpha, run.Beta};
  // Small blocks on two threads, so that every input crosses block boundaries.
  osdenoise::RunOptions options;
  options.BlockValues = 1 << 12;
  options.Threads = 2;
  options.Progress = [](int, std::int64_t done, std::int64_t) {
    if (done > kMaxFuzzedValues) throw TooLong{};
  };
  options.AfterAnalysis = [](const osdenoise::CleaningResult& report) {
    if (report.SignalSamples > kMaxFuzzedValues) throw TooLong{};
  };
  try {
    osdenoise::fCleanRecording(input, gFolder + "/output.wav", values, options);
  } catch (const osdenoise::Failure&) {
  } catch (const TooLong&) {
  }
  return 0;
}
