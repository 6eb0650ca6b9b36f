#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace osdenoise {

// For each of a set of bins, the values of the frames in a sliding history,
// kept in ascending order so that any quantile is read off at once. Every
// bin holds the same number of values: a frame enters and leaves all bins
// together.
class SortedHistory {
 public:
  SortedHistory() = default;
  SortedHistory(std::int64_t bins, std::int64_t capacity);

  std::int64_t fCount() const { return count_; }

  // Adds row[b] to bin b, for every bin; the history must not be full.
  void fInsert(std::span<const double> row);
  // Takes out row[b] from bin b, for every bin: values that were inserted.
  void fRemove(std::span<const double> row);
  // Takes out leaving[b] and adds entering[b], for every bin, in one pass
  // over the values between the two places.
  void fReplace(std::span<const double> leaving, std::span<const double> entering);

  // The `quantile` (0 to 1) of bin b's values, between the two nearest
  // order statistics in linear proportion; the history must not be empty.
  double fQuantile(std::int64_t bin, double quantile) const {
    return fQuantileAt(bin, fQuantilePlace(quantile));
  }
  // Where a quantile lies among the values, the same in every bin while the
  // count stays: worked out once for all bins.
  struct QuantilePlace {
    std::int64_t Below = 0;
    std::int64_t Above = 0;
    double Fraction = 0.0;
  };
  QuantilePlace fQuantilePlace(double quantile) const;
  double fQuantileAt(std::int64_t bin, const QuantilePlace& place) const {
    const double* const first = values_.data() + bin * capacity_;
    return first[place.Below] + place.Fraction * (first[place.Above] - first[place.Below]);
  }

 private:
  std::int64_t bins_ = 0;
  std::int64_t capacity_ = 0;
  std::int64_t count_ = 0;
  // Where in [first, last) the very value `value` is.
  static double* fFind(double* first, double* last, double value);
  // Takes out `leaving` from [first, last) and adds `entering`, for any
  // values, NaNs among them.
  static void fReplaceAnyValues(double* first, double* last, double leaving, double entering);
  std::vector<double> values_;  // bin b's values at b·capacity_
  // Whether bin b has ever held a NaN. Until it does, its values are in
  // strict order and are searched without branches; once it has, they need
  // not be, and the bin keeps to the searches that place values among NaNs
  // as they always have.
  std::vector<unsigned char> heldNaN_;
  // For each bin, during fReplace: where the leaving value is and where the
  // entering one goes.
  std::vector<double*> leavingPlaces_;
  std::vector<double*> enteringPlaces_;
};

}  // namespace osdenoise
