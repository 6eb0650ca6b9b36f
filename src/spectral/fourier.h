#pragma once

#include <fftw3.h>

#include <cstdint>
#include <memory>

namespace osdenoise {

// Arrays aligned as the transforms were planned for.
struct FourierArrayFree {
  void operator()(void* memory) const { fftw_free(memory); }
};
using RealArray = std::unique_ptr<double[], FourierArrayFree>;
using ComplexArray = std::unique_ptr<fftw_complex[], FourierArrayFree>;
RealArray fRealArray(std::int64_t count);
ComplexArray fComplexArray(std::int64_t count);

// The forward transform of N real values into N/2 + 1 coefficients and its
// unscaled inverse, planned once for one length. Planning goes under a lock
// of its own, since the library's planner is not safe to call from two
// threads; the plans, once made, run on any thread at once, each call on its
// own arrays from fRealArray and fComplexArray.
class FourierPlans {
 public:
  explicit FourierPlans(std::int64_t length);
  ~FourierPlans();
  FourierPlans(const FourierPlans&) = delete;
  FourierPlans& operator=(const FourierPlans&) = delete;

  std::int64_t fLength() const { return length_; }
  void fForward(double* samples, fftw_complex* coefficients) const;
  // Overwrites `coefficients`.
  void fInverse(fftw_complex* coefficients, double* samples) const;

 private:
  std::int64_t length_;
  fftw_plan forward_ = nullptr;
  fftw_plan inverse_ = nullptr;
};

}  // namespace osdenoise
