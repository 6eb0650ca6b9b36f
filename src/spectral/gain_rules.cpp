/*
 * Turns signal-to-noise ratios into amplitude gains, by the log-amplitude rule, which draws on the
 * exponential integral, or by over-subtraction. Both gains test for a positive ratio in a negated
 * form, so that a NaN also takes the early return.
 */
#include "spectral/gain_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace osdenoise {

double fExponentialIntegral(double x) {
  if (x <= 1.0) {
    // −γ − ln x + Σ (−1)^(k+1) x^k / (k·k!)
    double sum = 0.0;
    double term = 1.0;  // (−1)^(k+1) x^k / k!
    for (int k = 1; k < 60; ++k) {
      // The first term is +x; each later one flips the sign and divides by k, giving x, −x²/2,
      // x³/6.
      term *= (k == 1 ? x : -x / k);
      const double next = sum + term / k;
      if (next == sum) break;
      sum = next;
    }
    return -std::numbers::egamma - std::log(x) + sum;
  }
  // The continued fraction e^(−x) / (x + 1 − 1²/(x + 3 − 2²/(x + 5 − …))),
  // evaluated from the front by Lentz's method.
  const double tiny = std::numeric_limits<double>::min() / std::numeric_limits<double>::epsilon();
  double b = x + 1.0;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 1000; ++i) {
    // Step i uses −i² and x + 2i + 1: −1 and x + 3 first, then −4 and x + 5.
    const double a = -static_cast<double>(i) * static_cast<double>(i);
    b += 2.0;
    d = 1.0 / (a * d + b);
    c = b + a / c;
    const double delta = c * d;
    h *= delta;
    if (std::fabs(delta - 1.0) <= std::numeric_limits<double>::epsilon()) break;
  }
  return h * std::exp(-x);
}

double fLogSpectralAmplitudeGain(double prior, double gamma, double floor) {
  const double wiener = prior / (1.0 + prior);
  const double v = wiener * gamma;
  if (!(v > 0.0)) return floor;
  return std::clamp(wiener * std::exp(0.5 * fExponentialIntegral(v)), floor, 1.0);
}

double fOverSubtractionGain(double gamma, double alpha, double beta) {
  if (!(gamma > 0.0)) return std::sqrt(std::max(beta, 0.0));
  // With gamma 4, alpha 2 and beta 0.01 this is max(0.5, 0.0025) = 0.5 of the power, an amplitude
  // gain of about 0.707.
  const double left = std::max(1.0 - alpha / gamma, beta / gamma);
  return std::sqrt(std::clamp(left, 0.0, 1.0));
}

}  // namespace osdenoise
