/*
 * Obtains arrays of doubles and turns a lack of memory into a Failure that names the array. The
 * room check compares a count with physical memory and the process limits before anything is
 * taken. The SampleBuffer constructor does not make that comparison: it goes by malloc's answer
 * alone, so a caller that wants the early refusal asks for it first.
 */
#include "common/sample_buffer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "common/failure.h"
#include "common/message_text.h"

namespace osdenoise {

namespace {

std::string fNotEnoughMemoryText(std::string_view what, std::int64_t count) {
  return "not enough memory for " + std::string(what) + " (" + fCountText(count, "value") +
         "); free some memory or clean a shorter recording";
}

// The kilobytes a line of /proc/self/status such as "VmSize:" gives, or 0.
std::uint64_t fStatusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // strtoull skips the blanks after the name and stops at the unit: "VmSize:    2048 kB" gives
    // 2048.
    if (line.starts_with(field)) return std::strtoull(line.c_str() + field.size(), nullptr, 10);
  }
  // With 0 taken, the whole limit counts as free.
  return 0;
}

// What a limit leaves beside the bytes `field` says are taken.
std::uint64_t fLeftUnder(int resource, const std::string& field) {
  rlimit limit{};
  // An absent or unreadable limit becomes the largest number, so it drops out of the minimum in
  // fMemoryRoom.
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t taken = fStatusKilobytes(field) * 1024;
  // Usage can stand above the limit, where the unsigned difference would wrap to a huge room.
  return limit.rlim_cur > taken ? limit.rlim_cur - taken : 0;
}

}  // namespace

std::uint64_t fMemoryRoom() {
  std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0)
    room = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  return std::min({room, fLeftUnder(RLIMIT_AS, "VmSize:"), fLeftUnder(RLIMIT_DATA, "VmData:")});
}

void fCheckRoomFor(std::int64_t count, std::string_view what) {
  // Dividing the room, not multiplying the count, keeps the comparison from overflowing.
  if (count < 0 || static_cast<std::uint64_t>(count) > fMemoryRoom() / sizeof(double))
    throw Failure(fNotEnoughMemoryText(what, count));
}

void SampleBuffer::Release::operator()(double* values) const { std::free(values); }

SampleBuffer::SampleBuffer(std::size_t count, std::string_view what) : size_(count) {
  // malloc(0) may return null, which would be taken for a failure below.
  if (count == 0) return;
  if (count > SIZE_MAX / sizeof(double)) {
    throw Failure(std::string(what) + ": too many values to hold in memory");
  }
  values_.reset(static_cast<double*>(std::malloc(count * sizeof(double))));
  if (!values_) {
    throw Failure(fNotEnoughMemoryText(what, static_cast<std::int64_t>(count)));
  }
}

}  // namespace osdenoise
