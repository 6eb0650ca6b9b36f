#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The recording target's input: the five numbers of "param", then the bytes
// of a sound file.
struct FuzzedRun {
  std::int16_t Window;
  double Confidence;
  double Snr;
  double Alpha;
  double Beta;
};

inline constexpr std::size_t kFuzzedRunBytes =
    sizeof(std::int16_t) + 4 * sizeof(double);

inline FuzzedRun fDecodeRun(const std::uint8_t* data) {
  FuzzedRun run{};
  std::memcpy(&run.Window, data, sizeof run.Window);
  double* values[] = {&run.Confidence, &run.Snr, &run.Alpha, &run.Beta};
  for (std::size_t i = 0; i < 4; ++i) {
    std::memcpy(values[i], data + sizeof run.Window + i * sizeof(double), sizeof(double));
  }
  return run;
}
