#include "spectral/sorted_history.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace osdenoise {

SortedHistory::SortedHistory(std::int64_t bins, std::int64_t capacity)
    : bins_(bins), capacity_(capacity), values_(static_cast<std::size_t>(bins * capacity)) {}

void SortedHistory::fInsert(std::span<const double> row) {
  for (std::int64_t b = 0; b < bins_; ++b) {
    double* const first = values_.data() + b * capacity_;
    double* const last = first + count_;
    const double value = row[static_cast<std::size_t>(b)];
    double* const place = std::upper_bound(first, last, value);
    std::copy_backward(place, last, last + 1);
    *place = value;
  }
  ++count_;
}

void SortedHistory::fRemove(std::span<const double> row) {
  for (std::int64_t b = 0; b < bins_; ++b) {
    double* const first = values_.data() + b * capacity_;
    double* const last = first + count_;
    const double value = row[static_cast<std::size_t>(b)];
    double* place = std::lower_bound(first, last, value);
    // A NaN has no place in the order: look for the very value it was.
    if (place == last || std::memcmp(place, &value, sizeof value) != 0)
      place = std::find_if(first, last, [&](const double& held) {
        return std::memcmp(&held, &value, sizeof value) == 0;
      });
    if (place == last) continue;
    std::copy(place + 1, last, place);
  }
  --count_;
}

double SortedHistory::fQuantile(std::int64_t bin, double quantile) const {
  const double* const first = values_.data() + bin * capacity_;
  const double position = quantile * static_cast<double>(count_ - 1);
  const auto below = static_cast<std::int64_t>(std::floor(position));
  const std::int64_t above = std::min(below + 1, count_ - 1);
  const double fraction = position - static_cast<double>(below);
  return first[below] + fraction * (first[above] - first[below]);
}

}  // namespace osdenoise
