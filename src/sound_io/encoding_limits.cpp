#include "sound_io/encoding_limits.h"

#include <sndfile.h>

namespace osdenoise {

bool fHasIntegerSamples(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return false;
    default:
      return true;
  }
}

void fLimitToFullScale(std::span<double> values) {
  for (double& value : values) {
    const double low = value < -1.0 ? -1.0 : value;
    value = value > 1.0 ? 1.0 : low;
  }
}

void fFitToEncoding(int format, std::span<double> values) {
  if (fHasIntegerSamples(format)) fLimitToFullScale(values);
}

}  // namespace osdenoise
