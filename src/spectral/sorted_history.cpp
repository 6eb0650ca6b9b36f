#include "spectral/sorted_history.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace osdenoise {

SortedHistory::SortedHistory(std::int64_t bins, std::int64_t capacity)
    : bins_(bins),
      capacity_(capacity),
      values_(static_cast<std::size_t>(bins * capacity)),
      heldNaN_(static_cast<std::size_t>(bins), 0),
      leavingPlaces_(static_cast<std::size_t>(bins)),
      enteringPlaces_(static_cast<std::size_t>(bins)) {}

void SortedHistory::fInsert(std::span<const double> row) {
  for (std::int64_t b = 0; b < bins_; ++b) {
    double* const first = values_.data() + b * capacity_;
    double* const last = first + count_;
    const double value = row[static_cast<std::size_t>(b)];
    if (std::isnan(value)) heldNaN_[static_cast<std::size_t>(b)] = 1;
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

void SortedHistory::fReplaceAnyValues(double* first, double* last, double leaving, double entering) {
  double* const place = fFind(first, last, leaving);
  if (place == last) return;
  if (entering >= *place) {
    // Moves the values between the two places down by one.
    double* const to = std::upper_bound(place + 1, last, entering);
    std::copy(place + 1, to, place);
    *(to - 1) = entering;
  } else {
    double* const to = std::upper_bound(first, place, entering);
    std::copy_backward(to, place, place + 1);
    *to = entering;
  }
}

void SortedHistory::fReplace(std::span<const double> leaving, std::span<const double> entering) {
  // Every bin holds as many values, so the searches of all bins halve their
  // ranges in step: each halving runs over the bins, whose searches do not
  // wait for each other, and picks each bin's half by a conditional move, with
  // no branch on the values. For values in order these find what
  // std::lower_bound and std::upper_bound find.
  const auto bins = static_cast<std::size_t>(bins_);
  for (std::size_t b = 0; b < bins; ++b) {
    leavingPlaces_[b] = values_.data() + static_cast<std::int64_t>(b) * capacity_;
    enteringPlaces_[b] = leavingPlaces_[b];
  }
  if (count_ > 0) {
    for (std::int64_t count = count_; count > 1;) {
      const std::int64_t half = count / 2;
      for (std::size_t b = 0; b < bins; ++b) {
        double* const out = leavingPlaces_[b];
        double* const in = enteringPlaces_[b];
        leavingPlaces_[b] = out[half] < leaving[b] ? out + half : out;
        enteringPlaces_[b] = in[half] <= entering[b] ? in + half : in;
      }
      count -= half;
    }
    for (std::size_t b = 0; b < bins; ++b) {
      leavingPlaces_[b] += *leavingPlaces_[b] < leaving[b] ? 1 : 0;
      enteringPlaces_[b] += *enteringPlaces_[b] <= entering[b] ? 1 : 0;
    }
  }

  for (std::size_t b = 0; b < bins; ++b) {
    double* const first = values_.data() + static_cast<std::int64_t>(b) * capacity_;
    double* const last = first + count_;
    const double out = leaving[b];
    const double value = entering[b];
    if (std::isnan(value)) heldNaN_[b] = 1;
    double* const place = leavingPlaces_[b];
    if (heldNaN_[b] || place == last || std::memcmp(place, &out, sizeof out) != 0) {
      fReplaceAnyValues(first, last, out, value);
      continue;
    }
    // The values are in order and `place` holds the one leaving; `to` is the
    // first value above the one entering. The values between move over by
    // one, and the entering value goes after any equal to it.
    double* const to = enteringPlaces_[b];
    if (value >= *place) {
      std::copy(place + 1, to, place);
      *(to - 1) = value;
    } else {
      std::copy_backward(to, place, place + 1);
      *to = value;
    }
  }
}

SortedHistory::QuantilePlace SortedHistory::fQuantilePlace(double quantile) const {
  const double position = quantile * static_cast<double>(count_ - 1);
  const auto below = static_cast<std::int64_t>(std::floor(position));
  return {below, std::min(below + 1, count_ - 1), position - static_cast<double>(below)};
}

}  // namespace osdenoise
