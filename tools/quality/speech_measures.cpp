/*
 * Measures a processed signal against the clean and the noisy one by sums over time, and finds the
 * shift between two signals by FFT. The functions keep no state and are linked through their
 * arguments. The flags from fSpeechFreeFrames go to fActiveSpeechPower and fNoiseChangeDb, which
 * look them up by value index over frame length, so all three need the same FrameLength. The lag
 * from fFindLag goes to fAlign, whose Length can be chosen to meet the equal-length checks of the
 * comparing functions.
 */
#include "quality/speech_measures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "quality/fft_plan.h"

namespace osdenoise::quality {

namespace {

// Walks the length of a, so b must hold at least as many values. Empty input gives 0, which
// fMatchSpeech rejects as silence.
double fDot(std::span<const double> a, std::span<const double> b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Rounds up to give a short last frame its own slot: 1000 values in frames of 480 make 1479 / 480
// = 3, and the last index, 999 / 480 = 2, still fits.
std::size_t fFrames(std::size_t length, std::int64_t frameLength) {
  const auto size = static_cast<std::size_t>(frameLength);
  return (length + size - 1) / size;
}

// The spectrum of `Signal` padded with zeros to `Size` values.
std::vector<std::complex<double>> fSpectrum(std::span<const double> signal, std::size_t size) {
  // The size must be no less than the signal's length, or the copy runs past the end.
  std::vector<double> padded(size, 0.0);
  std::copy(signal.begin(), signal.end(), padded.begin());
  std::vector<std::complex<double>> spectrum(size / 2 + 1);
  // FFTW_ESTIMATE plans without touching the arrays, so the input may be filled beforehand.
  const Plan plan(fftw_plan_dft_r2c_1d(static_cast<int>(size), padded.data(),
                                       reinterpret_cast<fftw_complex*>(spectrum.data()),
                                       FFTW_ESTIMATE));
  fftw_execute(plan.get());
  return spectrum;
}

}  // namespace

SpeechMatch fMatchSpeech(std::span<const double> Clean, std::span<const double> Processed) {
  if (Clean.size() != Processed.size()) {
    throw std::invalid_argument("the clean and the processed signal differ in length");
  }
  const double cleanEnergy = fDot(Clean, Clean);
  if (cleanEnergy == 0.0) throw std::invalid_argument("the clean signal is silent");
  SpeechMatch match;
  match.Gain = fDot(Processed, Clean) / cleanEnergy;
  double residual = 0.0;
  for (std::size_t i = 0; i < Clean.size(); ++i) {
    const double difference = Processed[i] - match.Gain * Clean[i];
    residual += difference * difference;
  }
  // For Clean (1, 0) and Processed (2, 1) the gain is 2, the residual 1 and the ratio 10 · log10(4
  // / 1), about 6 dB.
  match.SnrDb = 10.0 * std::log10(match.Gain * match.Gain * cleanEnergy / residual);
  return match;
}

std::vector<bool> fSpeechFreeFrames(std::span<const double> Clean, std::int64_t FrameLength,
                                    double DynamicRangeDb) {
  if (FrameLength <= 0) throw std::invalid_argument("the frame length must be positive");
  const std::size_t frames = fFrames(Clean.size(), FrameLength);
  const auto size = static_cast<std::size_t>(FrameLength);
  std::vector<double> energies(frames, 0.0);
  for (std::size_t i = 0; i < Clean.size(); ++i) energies[i / size] += Clean[i] * Clean[i];
  const double loudest = frames == 0 ? 0.0 : *std::max_element(energies.begin(), energies.end());
  // A range of 40 dB puts the threshold at 1/10000 of the loudest energy.
  const double threshold = loudest * std::pow(10.0, -DynamicRangeDb / 10.0);
  std::vector<bool> speechFree(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    // In an all-zero signal the threshold is 0 too and 0 < 0 fails, so silence needs its own test.
    speechFree[f] = energies[f] == 0.0 || energies[f] < threshold;
  }
  return speechFree;
}

double fActiveSpeechPower(std::span<const double> Clean, const std::vector<bool>& SpeechFree,
                          std::int64_t FrameLength) {
  const auto size = static_cast<std::size_t>(FrameLength);
  double energy = 0.0;
  std::int64_t count = 0;
  for (std::size_t i = 0; i < Clean.size(); ++i) {
    if (SpeechFree[i / size]) continue;
    energy += Clean[i] * Clean[i];
    ++count;
  }
  if (count == 0) throw std::invalid_argument("no frame holds speech");
  // Dividing by values rather than frames lets a short last frame weigh by its length.
  return energy / static_cast<double>(count);
}

double fNoiseChangeDb(std::span<const double> Noisy, std::span<const double> Processed,
                      const std::vector<bool>& SpeechFree, std::int64_t FrameLength) {
  if (Noisy.size() != Processed.size()) {
    throw std::invalid_argument("the noisy and the processed signal differ in length");
  }
  const auto size = static_cast<std::size_t>(FrameLength);
  double before = 0.0;
  double after = 0.0;
  bool any = false;
  for (std::size_t i = 0; i < Noisy.size(); ++i) {
    if (!SpeechFree[i / size]) continue;
    before += Noisy[i] * Noisy[i];
    after += Processed[i] * Processed[i];
    any = true;
  }
  if (!any) throw std::invalid_argument("no frame is free of speech");
  // Both sums cover the same values, so no count is needed: 4 before and 0.04 after give −20 dB.
  return 10.0 * std::log10(after / before);
}

std::int64_t fFindLag(std::span<const double> Reference, std::span<const double> Signal,
                      std::int64_t MaxLag) {
  // Circular correlation over a length that holds both, so that no lag wraps
  // onto another: r(d) = Σ Reference[i] · Signal[i + d] for d from −MaxLag to MaxLag.
  std::size_t size = 1;
  while (size < Reference.size() + Signal.size()) size *= 2;
  const std::vector<std::complex<double>> reference = fSpectrum(Reference, size);
  std::vector<std::complex<double>> product = fSpectrum(Signal, size);
  // Conjugating the reference fixes the sign: a Signal that trails Reference by 2 values peaks at
  // d = +2, the shift fAlign undoes.
  for (std::size_t b = 0; b < product.size(); ++b) product[b] *= std::conj(reference[b]);
  std::vector<double> correlation(size);
  const Plan plan(fftw_plan_dft_c2r_1d(static_cast<int>(size),
                                       reinterpret_cast<fftw_complex*>(product.data()),
                                       correlation.data(), FFTW_ESTIMATE));
  // FFTW leaves the inverse unscaled, each value size times too large, which does not move the
  // peak.
  fftw_execute(plan.get());

  const auto span = static_cast<std::int64_t>(size);
  // Negative lags sit at the buffer's end: with a span of 1024, lag −3 is entry 1021. The cap
  // keeps −d and d on separate entries.
  const std::int64_t reach = std::min(MaxLag, span / 2 - 1);
  std::int64_t best = 0;
  for (std::int64_t magnitude = 1; magnitude <= reach; ++magnitude) {
    for (const std::int64_t lag : {-magnitude, magnitude}) {
      const auto index = static_cast<std::size_t>((lag + span) % span);
      // Lags run outward from 0 and must be strictly better, so a tie between −d and d goes to −d,
      // tried first.
      if (correlation[index] > correlation[static_cast<std::size_t>((best + span) % span)]) {
        best = lag;
      }
    }
  }
  return best;
}

std::vector<double> fAlign(std::span<const double> Signal, std::int64_t Lag, std::int64_t Length) {
  std::vector<double> aligned(static_cast<std::size_t>(Length), 0.0);
  const auto count = static_cast<std::int64_t>(Signal.size());
  for (std::int64_t i = 0; i < Length; ++i) {
    const std::int64_t source = i + Lag;
    // With Lag 2 and 5 values, a Length of 5 takes values 2 to 4 and leaves two zeros at the end;
    // a negative lag puts the zeros in front.
    if (source >= 0 && source < count)
      aligned[static_cast<std::size_t>(i)] = Signal[static_cast<std::size_t>(source)];
  }
  return aligned;
}

}  // namespace osdenoise::quality
