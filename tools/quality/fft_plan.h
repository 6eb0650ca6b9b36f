#pragma once

#include <fftw3.h>

#include <memory>

namespace osdenoise::quality {

// An FFTW plan, destroyed with its owner.
struct PlanDeleter {
  void operator()(fftw_plan_s* plan) const { fftw_destroy_plan(plan); }
};
using Plan = std::unique_ptr<fftw_plan_s, PlanDeleter>;

}  // namespace osdenoise::quality
