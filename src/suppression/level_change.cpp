/*
 * Ranks frame indices by their power before cleaning, then sums the powers before and after over
 * those same indices, so both sides of each ratio cover identical frames.
 */
#include "suppression/level_change.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

namespace osdenoise {

namespace {

// A zero on one side alone gives an infinity: minus for after, plus for before.
double fRatioDb(double after, double before) {
  if (after == 0.0 && before == 0.0) return std::numeric_limits<double>::quiet_NaN();
  return 10.0 * std::log10(after / before);
}

}  // namespace

LevelChange fLevelChange(std::span<const double> Before, std::span<const double> After) {
  const std::size_t frames = std::min(Before.size(), After.size());
  if (frames == 0) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  }
  std::vector<std::size_t> order(frames);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The division rounds down: 57 frames give 5, fewer than 20 give 1.
  const std::size_t quietest = std::max<std::size_t>(1, frames / 10);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(quietest), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      const double x = Before[a];
                      const double y = Before[b];
                      // NaN compares false both ways, so a bare x < y would break the strict weak
                      // ordering that partial_sort requires.
                      if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
                      if (x != y && !std::isnan(x)) return x < y;
                      return a < b;
                    });
  // Back from rank to frame order, since rounding makes a floating-point sum depend on its order.
  std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(quietest));
  double quietBefore = 0.0;
  double quietAfter = 0.0;
  for (std::size_t k = 0; k < quietest; ++k) {
    quietBefore += Before[order[k]];
    quietAfter += After[order[k]];
  }
  double before = 0.0;
  double after = 0.0;
  for (std::size_t f = 0; f < frames; ++f) {
    before += Before[f];
    after += After[f];
  }
  return {fRatioDb(quietAfter, quietBefore), fRatioDb(after, before)};
}

}  // namespace osdenoise
