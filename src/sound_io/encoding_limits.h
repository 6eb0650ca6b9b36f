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

// Saturates every value above 1.0 to 1.0 and below -1.0 to -1.0 and puts 0.0
// in place of NaN; values in range, signed zeros included, stay as they are.
void fLimitToFullScale(std::span<double> values);

// Makes every value one that the encoding of `format` can take, in place,
// just before it is written.
void fFitToEncoding(int format, std::span<double> values);

}  // namespace osdenoise
