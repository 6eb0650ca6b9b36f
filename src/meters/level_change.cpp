/*
 * Expresses the change between two passes' power sums in decibels, one ratio per sum.
 */
#include "meters/level_change.h"

#include <cmath>
#include <limits>

namespace osdenoise {

namespace {

double fRatioDb(double after, double before) {
  if (after == 0.0 && before == 0.0) return std::numeric_limits<double>::quiet_NaN();
  // Halving the power gives about -3.01; a sum that falls to zero gives minus infinity.
  return 10.0 * std::log10(after / before);
}

}  // namespace

LevelChange fLevelChange(const PowerSums& before, const PowerSums& after) {
  return {fRatioDb(after.QuietFrames, before.QuietFrames),
          fRatioDb(after.AllFrames, before.AllFrames)};
}

}  // namespace osdenoise
