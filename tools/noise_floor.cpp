// Prints the noise floor of recordings: the RMS level of the quietest tenth
// of their 20 ms frames, in dB relative to full scale.
//
//   osdenoise-noisefloor FILE...

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Powers are averaged over all channels together, so one result stands for the whole file. The
// result is false, with decibels left alone, when the file can't be opened or holds less than one
// frame.
bool fNoiseFloor(const char* path, double& decibels) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) return false;
  std::vector<double> values(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_double(file, values.data(), static_cast<sf_count_t>(values.size()));
  sf_close(file);
  // Counted in interleaved values: 44100 Hz stereo gives 882 * 2 = 1764. The minimum of 1 keeps
  // the loop below advancing at rates under 50 Hz.
  const std::size_t frame =
      static_cast<std::size_t>(std::max(1, info.samplerate / 50)) * info.channels;
  std::vector<double> powers;
  // A partial frame at the end is dropped.
  for (std::size_t start = 0; start + frame <= values.size(); start += frame) {
    double power = 0.0;
    for (std::size_t i = start; i < start + frame; ++i) power += values[i] * values[i];
    powers.push_back(power / static_cast<double>(frame));
  }
  if (powers.empty()) return false;
  std::sort(powers.begin(), powers.end());
  // 250 frames give 25; fewer than 10 still give one.
  const std::size_t quietest = std::max<std::size_t>(1, powers.size() / 10);
  double power = 0.0;
  for (std::size_t i = 0; i < quietest; ++i) power += powers[i];
  // Powers are averaged before the logarithm; the 1e-20 floor turns digital silence into -200 dB
  // instead of minus infinity.
  decibels = 10.0 * std::log10(std::max(power / static_cast<double>(quietest), 1e-20));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: osdenoise-noisefloor FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    double decibels = 0.0;
    if (fNoiseFloor(argv[i], decibels)) {
      std::printf("%s: noise floor %.1f dB\n", argv[i], decibels);
    } else {
      std::fprintf(stderr, "osdenoise-noisefloor: %s: no whole 20 ms frame could be read\n", argv[i]);
      status = 1;
    }
  }
  return status;
}
