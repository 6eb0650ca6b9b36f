/*
 * Wraps FFTW's real transforms of one length: the constructor plans both directions on scratch
 * arrays that it then frees, and the transforms run those plans on the caller's arrays. One
 * process-wide lock covers making and destroying plans, but not running them.
 */
#include "spectral/fourier.h"

#include <mutex>
#include <new>
#include <stdexcept>

namespace osdenoise {

namespace {

std::mutex& fPlannerLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

RealArray fRealArray(std::int64_t count) {
  RealArray array(fftw_alloc_real(static_cast<std::size_t>(count)));
  if (!array) throw std::bad_alloc();
  return array;
}

ComplexArray fComplexArray(std::int64_t count) {
  ComplexArray array(fftw_alloc_complex(static_cast<std::size_t>(count)));
  if (!array) throw std::bad_alloc();
  return array;
}

FourierPlans::FourierPlans(std::int64_t length) : length_(length) {
  RealArray samples = fRealArray(length);
  ComplexArray coefficients = fComplexArray(length / 2 + 1);
  const std::lock_guard hold(fPlannerLock());
  // Estimated, not measured, plans: the same plan, and so the same result to
  // the bit, on every run.
  const int n = static_cast<int>(length);
  forward_ = fftw_plan_dft_r2c_1d(n, samples.get(), coefficients.get(), FFTW_ESTIMATE);
  inverse_ =
      fftw_plan_dft_c2r_1d(n, coefficients.get(), samples.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  // A constructor that throws never reaches the destructor, so whichever plan was made is
  // destroyed here, with the lock still held.
  if (!forward_ || !inverse_) {
    if (forward_) fftw_destroy_plan(forward_);
    if (inverse_) fftw_destroy_plan(inverse_);
    throw std::runtime_error("no Fourier transform could be planned for this frame length");
  }
}

FourierPlans::~FourierPlans() {
  // Destroying a plan touches the planner's shared state, so it needs the same lock as planning.
  const std::lock_guard hold(fPlannerLock());
  fftw_destroy_plan(forward_);
  fftw_destroy_plan(inverse_);
}

void FourierPlans::fForward(double* samples, fftw_complex* coefficients) const {
  fftw_execute_dft_r2c(forward_, samples, coefficients);
}

void FourierPlans::fInverse(fftw_complex* coefficients, double* samples) const {
  // Unscaled: fForward followed by fInverse gives each sample multiplied by length_.
  fftw_execute_dft_c2r(inverse_, coefficients, samples);
}

}  // namespace osdenoise
