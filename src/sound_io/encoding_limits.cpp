#include "sound_io/encoding_limits.h"

#include <sndfile.h>

namespace osdenoise {

bool fHoldsOnlyFullScale(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
      return false;
    default:
      return true;
  }
}

// Every value goes through the same comparisons and selections, with no
// branch, so the loop vectorises.
void fLimitToFullScale(std::span<double> values) {
  for (double& value : values) {
    const double low = value < -1.0 ? -1.0 : value;
    const double limited = value > 1.0 ? 1.0 : low;
    value = value == value ? limited : 0.0;  // only NaN differs from itself
  }
}

void fFitToEncoding(int format, std::span<double> values) {
  if (fHoldsOnlyFullScale(format)) fLimitToFullScale(values);
}

}  // namespace osdenoise
