#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The recording target's input: the five numbers of "param", a byte whose
// lowest bit chooses the method (set for the spectral one), then the bytes
// of a sound file.
struct FuzzedRun {
  std::int16_t Window;
  double Confidence;
  double Snr;
  double Alpha;
  double Beta;
  std::uint8_t Method;
};

inline constexpr std::size_t kFuzzedRunBytes = sizeof(std::int16_t) + 4 * sizeof(double) + 1;

inline FuzzedRun fDecodeRun(const std::uint8_t* data) {
  FuzzedRun run{};
  std::memcpy(&run.Window, data, sizeof run.Window);
  double* values[] = {&run.Confidence, &run.Snr, &run.Alpha, &run.Beta};
  for (std::size_t i = 0; i < 4; ++i) {
    std::memcpy(values[i], data + sizeof run.Window + i * sizeof(double), sizeof(double));
  }
  run.Method = data[kFuzzedRunBytes - 1];
  return run;
}
