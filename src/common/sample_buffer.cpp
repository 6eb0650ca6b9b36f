/*
 * Obtains uninitialized memory for doubles and turns a failure to get it into a Failure that names
 * the buffer.
 */
#include "common/sample_buffer.h"

#include <cstdlib>
#include <string>

#include "common/failure.h"
#include "common/message_text.h"

namespace osdenoise {

// Has to be free, since the constructor uses malloc.
void SampleBuffer::Release::operator()(double* values) const { std::free(values); }

SampleBuffer::SampleBuffer(std::size_t count, std::string_view what) : size_(count) {
  if (count == 0) return;
  // Without this test the product could wrap: 2^61 values of 8 bytes come to 0 in 64 bits.
  if (count > SIZE_MAX / sizeof(double)) {
    throw Failure(std::string(what) + ": too many values to hold in memory");
  }
  values_.reset(static_cast<double*>(std::malloc(count * sizeof(double))));
  if (!values_) {
    throw Failure("not enough memory for " + std::string(what) + " (" +
                  fCountText(static_cast<std::int64_t>(count), "value") +
                  "); free some memory or clean a shorter recording");
  }
}

}  // namespace osdenoise
