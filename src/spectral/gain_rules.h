#pragma once

#include <algorithm>

namespace osdenoise {

// The exponential integral E1(x) = ∫ₓ^∞ e^(−t)/t dt, for x > 0.
double fExponentialIntegral(double x);

// One step of the decision-directed a-priori SNR: `weight` of the previous
// frame's clean power over the noise (its gain² × its posterior SNR), the
// rest from this frame's posterior SNR `gamma` less one, where positive.
inline double fPriorSnr(double previousCleanRatio, double gamma, double weight) {
  return weight * previousCleanRatio + (1.0 - weight) * std::max(gamma - 1.0, 0.0);
}

// ξ/(1 + ξ), no lower than `floor`.
inline double fWienerGain(double prior, double floor) {
  return std::max(prior / (1.0 + prior), floor);
}

// The gain of the least error in log-amplitude, ξ/(1+ξ)·exp(E1(v)/2) with
// v = ξγ/(1+ξ), between `floor` and 1.
double fLogSpectralAmplitudeGain(double prior, double gamma, double floor);

// The amplitude gain that takes `alpha` times the noise power off the power,
// leaving at least `beta` times the noise power, and at most 1.
double fOverSubtractionGain(double gamma, double alpha, double beta);

}  // namespace osdenoise
