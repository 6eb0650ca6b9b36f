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

double* SortedHistory::fFind(double* first, double* last, double value) {
  double* const place = std::lower_bound(first, last, value);
  if (place != last && std::memcmp(place, &value, sizeof value) == 0) return place;
  // A NaN has no place in the order: look for the very value it was.
  return std::find_if(first, last, [&](const double& held) {
    return std::memcmp(&held, &value, sizeof value) == 0;
  });
}

void SortedHistory::fRemove(std::span<const double> row) {
  for (std::int64_t b = 0; b < bins_; ++b) {
    double* const first = values_.data() + b * capacity_;
    double* const last = first + count_;
    double* const place = fFind(first, last, row[static_cast<std::size_t>(b)]);
    if (place != last) std::copy(place + 1, last, place);
  }
  --count_;
}

void SortedHistory::fReplace(std::span<const double> leaving, std::span<const double> entering) {
  for (std::int64_t b = 0; b < bins_; ++b) {
    double* const first = values_.data() + b * capacity_;
    double* const last = first + count_;
    double* const place = fFind(first, last, leaving[static_cast<std::size_t>(b)]);
    if (place == last) continue;
    const double value = entering[static_cast<std::size_t>(b)];
    if (value >= *place) {
      // Moves the values between the two places down by one.
      double* const to = std::upper_bound(place + 1, last, value);
      std::copy(place + 1, to, place);
      *(to - 1) = value;
    } else {
      double* const to = std::upper_bound(first, place, value);
      std::copy_backward(to, place, place + 1);
      *to = value;
    }
  }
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
