// Compares recordings with the clean recording they were made from: the
// power of the clean signal over the power of what differs from it (noise
// left in, and signal taken away), in dB. Higher is better.
//
//   osdenoise-residual CLEAN FILE...

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

bool fReadValues(const char* path, std::vector<double>& values) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) return false;
  values.resize(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t read = sf_read_double(file, values.data(), static_cast<sf_count_t>(values.size()));
  sf_close(file);
  return read == static_cast<sf_count_t>(values.size());
}

double fSignalToResidual(const std::vector<double>& clean, const std::vector<double>& values) {
  double signal = 0.0;
  double residual = 0.0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    signal += clean[i] * clean[i];
    residual += (values[i] - clean[i]) * (values[i] - clean[i]);
  }
  return 10.0 * std::log10(signal / std::max(residual, 1e-300));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: osdenoise-residual CLEAN FILE...\n");
    return 2;
  }
  std::vector<double> clean;
  if (!fReadValues(argv[1], clean)) {
    std::fprintf(stderr, "osdenoise-residual: %s: cannot be read whole\n", argv[1]);
    return 1;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<double> values;
    if (fReadValues(argv[i], values) && values.size() == clean.size()) {
      std::printf("%s: signal to residual %.1f dB\n", argv[i], fSignalToResidual(clean, values));
    } else {
      std::fprintf(stderr, "osdenoise-residual: %s: cannot be read whole, or differs in length\n",
                   argv[i]);
      status = 1;
    }
  }
  return status;
}
