// Runs the whole cleaning path on a recording that libsndfile decodes from
// the fuzzer's bytes, with the method and its parameters taken from the same
// bytes: any header, any sample values, NaN and infinities included. A
// floating-point recording cleaned by the spectral method must come out with
// its values that are not finite where they were, and no others.

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// The values of the recording at `path`, interleaved; none where it cannot be read.
std::vector<double> fReadValues(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<double> values;
  double block[4096];
  for (sf_count_t read; (read = sf_read_double(file, block, 4096)) > 0;)
    values.insert(values.end(), block, block + read);
  sf_close(file);
  return values;
}

// Where the recording's finite values are far from the float range's
// limits, the output holds values that are not finite exactly where the
// recording does, and its silent tail none.
void fCheckNotFiniteKept(const std::string& input, const std::string& output) {
  const std::vector<double> before = fReadValues(input);
  const std::vector<double> after = fReadValues(output);
  for (const double value : before)
    if (std::abs(value) > 1e30 && std::isfinite(value)) return;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const bool kept = i < before.size() && !std::isfinite(before[i]);
    if (std::isfinite(after[i]) == kept) {
      std::fprintf(stderr, "value %zu: %g in, %g out\n", i, i < before.size() ? before[i] : 0.0,
                   after[i]);
      std::abort();
    }
  }
}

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
  const bool spectral = (run.Method & 1) != 0;
  // The values osdenoise-clean refuses for the spectral method before any run.
  if (spectral && !(run.Confidence >= 0.5 && run.Confidence < 1.0 && run.Snr > 0.0)) return 0;
  // Small blocks on two threads, so that every input crosses block boundaries.
  osdenoise::RunOptions options;
  options.Method = spectral ? osdenoise::CleaningMethod::Spectral : osdenoise::CleaningMethod::Time;
  options.BlockValues = 1 << 12;
  options.Threads = 2;
  // Every tag TagLib reads travels too, as osdenoise-clean carries them.
  options.CarryTags = true;
  options.Progress = [](int, std::int64_t done, std::int64_t) {
    if (done > kMaxFuzzedValues) throw TooLong{};
  };
  options.AfterAnalysis = [](const osdenoise::CleaningResult& report) {
    if (report.SignalSamples > kMaxFuzzedValues) throw TooLong{};
  };
  // The spectral method holds a history of some seconds for every channel:
  // recordings of many channels or of very high rates are not cleaned by
  // it, so that each input stays small.
  options.CheckRecording = [spectral](const SF_INFO& info) {
    if (spectral && (info.channels > 8 || info.samplerate > 192000)) throw TooLong{};
  };
  const std::string output = gFolder + "/output.wav";
  osdenoise::CleaningResult result;
  try {
    result = osdenoise::fCleanRecording(input, output, values, options);
  } catch (const osdenoise::Failure&) {
    return 0;
  } catch (const TooLong&) {
    return 0;
  }
  const int encoding = result.Info.format & SF_FORMAT_SUBMASK;
  if (spectral && (encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE))
    fCheckNotFiniteKept(input, output);
  return 0;
}
