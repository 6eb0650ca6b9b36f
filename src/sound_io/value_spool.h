#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace osdenoise {

// Values kept on disk for reading back once, in an unnamed temporary file in
// `folder` that disappears with its descriptor: what a recording that cannot
// be opened twice (a FIFO) gave the first pass, for the second.
class ValueSpool {
 public:
  // Throws Failure when no temporary file can be created in `folder`.
  explicit ValueSpool(const std::string& folder);
  ~ValueSpool();
  ValueSpool(const ValueSpool&) = delete;
  ValueSpool& operator=(const ValueSpool&) = delete;

  // Appends the values; throws Failure when the disk refuses them.
  void fAppend(std::span<const double> values);
  // Goes back to the first value for reading.
  void fRewind();
  // Reads the next values and returns how many it read.
  std::int64_t fRead(std::span<double> values);

 private:
  std::string folder_;
  int descriptor_ = -1;
};

}  // namespace osdenoise
