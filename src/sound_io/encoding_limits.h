#pragma once

#include <span>

namespace osdenoise {

// True for encodings whose samples are stored as integers: values beyond full
// scale would wrap around in them instead of clipping.
bool fHasIntegerSamples(int format);

// Saturates every value above 1.0 to 1.0 and below -1.0 to -1.0, so that the
// library's conversion to integer samples cannot wrap it around; values in
// range (and NaN) stay as they are.
void fLimitToFullScale(std::span<double> values);

// Makes every value one that the encoding of `format` can take, in place,
// just before it is written.
void fFitToEncoding(int format, std::span<double> values);

}  // namespace osdenoise
