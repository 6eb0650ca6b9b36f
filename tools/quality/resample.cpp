#include "quality/resample.h"

#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace osdenoise::quality {

namespace {

// Zero crossings of the sinc on each side, counted at the lower rate, and the
// Kaiser window's shape: some 80 dB of stop band, with a transition about
// 5 % of the lower rate wide, centred on its Nyquist frequency.
constexpr double kZeroCrossings = 48.0;
constexpr double kKaiserBeta = 8.0;

// The modified Bessel function of the first kind and order zero, by its series.
double fBesselI0(double x) {
  const double quarterSquare = x * x / 4.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; term > 1e-17 * sum; ++k) {
    term = term * quarterSquare / (static_cast<double>(k) * static_cast<double>(k));
    sum = sum + term;
  }
  return sum;
}

}  // namespace

std::vector<double> fResample(std::span<const double> Signal, std::int64_t FromRate,
                              std::int64_t ToRate) {
  if (FromRate <= 0 || ToRate <= 0) throw std::invalid_argument("sample rates must be positive");
  if (FromRate == ToRate) return {Signal.begin(), Signal.end()};

  // Output value n falls at input instant n · Down / Up, which is a whole
  // input index plus one of Up phases: one set of taps per phase.
  const std::int64_t common = std::gcd(FromRate, ToRate);
  const std::int64_t up = ToRate / common;
  const std::int64_t down = FromRate / common;
  const double cutoff = std::min(1.0, static_cast<double>(ToRate) / static_cast<double>(FromRate));
  const double halfWidth = kZeroCrossings / cutoff;
  const auto reach = static_cast<std::int64_t>(std::ceil(halfWidth));
  const std::int64_t taps = 2 * reach;

  const double besselBeta = fBesselI0(kKaiserBeta);
  std::vector<double> table(static_cast<std::size_t>(up * taps));
  for (std::int64_t phase = 0; phase < up; ++phase) {
    double* row = &table[static_cast<std::size_t>(phase * taps)];
    double sum = 0.0;
    for (std::int64_t k = 0; k < taps; ++k) {
      // Tap k weighs input index q − reach + 1 + k for an output at q + phase/up.
      const double tau =
          static_cast<double>(reach - 1 - k) + static_cast<double>(phase) / static_cast<double>(up);
      const double u = tau / halfWidth;
      double weight = 0.0;
      if (std::fabs(u) < 1.0) {
        const double x = std::numbers::pi * cutoff * tau;
        const double sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
        weight = cutoff * sinc * fBesselI0(kKaiserBeta * std::sqrt(1.0 - u * u)) / besselBeta;
      }
      row[k] = weight;
      sum = sum + weight;
    }
    // Each phase passes a constant through unchanged.
    for (std::int64_t k = 0; k < taps; ++k) row[k] = row[k] / sum;
  }

  const auto count = static_cast<std::int64_t>(Signal.size());
  const std::int64_t outputs = (count * up + down - 1) / down;
  std::vector<double> resampled(static_cast<std::size_t>(outputs));
  for (std::int64_t n = 0; n < outputs; ++n) {
    const std::int64_t q = n * down / up;
    const std::int64_t phase = n * down % up;
    const double* row = &table[static_cast<std::size_t>(phase * taps)];
    const std::int64_t first = q - reach + 1;
    double value = 0.0;
    for (std::int64_t k = std::max<std::int64_t>(0, -first); k < taps && first + k < count; ++k) {
      value = value + row[k] * Signal[static_cast<std::size_t>(first + k)];
    }
    resampled[static_cast<std::size_t>(n)] = value;
  }
  return resampled;
}

}  // namespace osdenoise::quality
