#pragma once

#include <span>

namespace osdenoise {

// True for encodings that can take only values within full scale: integer
// encodings (PCM, FLAC, ALAC, μ-law, A-law, ADPCM, GSM, …), whose conversion
// wraps larger values round, crashes or refuses the write on them, and MPEG
// audio, whose encoder aborts the process on non-finite or huge values.
// Floating-point samples keep any value; the Vorbis and Opus encoders turn a
// block that holds non-finite or huge values into silence and go on.
bool fHoldsOnlyFullScale(int format);

// The value saturated to full scale: 1.0 for any above, -1.0 for any below,
// 0.0 for NaN; values in range, signed zeros included, stay as they are. The
// same comparisons and selections for every value, with no branch, so that
// loops over it vectorise.
inline double fLimitedToFullScale(double value) {
  const double low = value < -1.0 ? -1.0 : value;
  const double limited = value > 1.0 ? 1.0 : low;
  return value == value ? limited : 0.0;  // only NaN differs from itself
}

// Saturates every value to full scale in place, as fLimitedToFullScale.
void fLimitToFullScale(std::span<double> values);

// Makes every value one that the encoding of `format` can take, in place,
// before it is written.
void fFitToEncoding(int format, std::span<double> values);

}  // namespace osdenoise
