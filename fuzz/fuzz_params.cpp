// Feeds any bytes to the parameter reader as the content of "param".

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/failure.h"
#include "params/parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> text(data, data + size);
  // POSIX lets fmemopen refuse a size of 0, so empty input is read from /dev/null, which also ends
  // at once.
  std::FILE* stream = size == 0 ? std::fopen("/dev/null", "r") : fmemopen(text.data(), size, "r");
  if (stream == nullptr) return 0;
  osdenoise::Parameters parameters;
  try {
    osdenoise::fRequireAllFields(osdenoise::fReadParameters(stream, parameters));
    // Failure is an accepted outcome; an Input above 255 bytes traps, so the fuzzer records a
    // crash.
    if (parameters.Input.size() > 255) __builtin_trap();
  } catch (const osdenoise::Failure&) {
  }
  std::fclose(stream);
  return 0;
}
