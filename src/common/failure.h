#pragma once

#include <stdexcept>

namespace osdenoise {

// A run that cannot go on. The text names the file or field and what to do;
// the driver prefixes it with the tool's name and ends the run with status 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace osdenoise
