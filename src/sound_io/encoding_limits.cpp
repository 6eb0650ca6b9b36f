/*
 * Saturates samples in place when the encoding bits of the format call for it, and leaves them
 * untouched otherwise.
 */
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
    // An encoding not listed above gets its values saturated.
    default:
      return true;
  }
}

void fLimitToFullScale(std::span<double> values) {
  for (double& value : values) value = fLimitedToFullScale(value);
}

void fFitToEncoding(int format, std::span<double> values) {
  if (fHoldsOnlyFullScale(format)) fLimitToFullScale(values);
}

}  // namespace osdenoise
