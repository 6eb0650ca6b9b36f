#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace osdenoise {

// An array of doubles obtained once and held for the whole run. Its content
// is not set when it is obtained: the step that fills it writes every element.
class SampleBuffer {
 public:
  SampleBuffer() = default;
  // `what` names the buffer in the message when memory runs out.
  SampleBuffer(std::size_t count, std::string_view what);

  double* data() { return values_.get(); }
  const double* data() const { return values_.get(); }
  std::size_t size() const { return size_; }
  std::span<double> span() { return {values_.get(), size_}; }
  std::span<const double> span() const { return {values_.get(), size_}; }

 private:
  struct Release {
    void operator()(double* values) const;
  };
  std::unique_ptr<double, Release> values_;
  std::size_t size_ = 0;
};

// The bytes this process may still take: no more than the machine's
// physical memory, nor than its limits on address space and data
// (ulimit -v, ulimit -d) leave beside what it holds already.
std::uint64_t fMemoryRoom();

// Refuses, before it is obtained, memory for `count` values that is more
// than fMemoryRoom(), in the words of a SampleBuffer that cannot be had.
void fCheckRoomFor(std::int64_t count, std::string_view what);

}  // namespace osdenoise
