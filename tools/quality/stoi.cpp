/*
 * Scores how closely the band envelopes of a processed signal follow those of the clean one. Both
 * signals pass through the same steps: resampling, removal of silent frames, windowed transforms,
 * band amplitudes, then correlation over sliding runs of frames. The clean signal alone decides
 * which frames stay, and both are cut alike, so frame f and band k mean the same moment and pitch
 * in either envelope table. Silent frames must go before the frames are counted, since that count
 * sets the number of runs.
 */
#include "quality/stoi.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "quality/fft_plan.h"
#include "quality/resample.h"

namespace osdenoise::quality {

namespace {

// The frame sizes below count values at this rate: 256 values last 25.6 ms, a hop 12.8 ms, and 30
// hops 384 ms.
constexpr std::int64_t kRate = 10000;
constexpr std::size_t kFrame = 256;
constexpr std::size_t kHop = kFrame / 2;
// Twice the frame length, so half of each transform's input is zeros; bins lie 10000 / 512, about
// 19.5 Hz, apart.
constexpr std::size_t kTransform = 512;
constexpr std::size_t kBins = kTransform / 2 + 1;
// The top band ends near 150 · 2^(29/6), about 4276 Hz, below the 5000 Hz Nyquist limit.
constexpr std::size_t kBands = 15;
constexpr double kLowestCentre = 150.0;
constexpr std::size_t kSegment = 30;
constexpr double kDynamicRangeDb = 40.0;
// Clipping bound: the processed envelope may stand at most 15 dB above the clean one.
const double kClip = 1.0 + std::pow(10.0, 15.0 / 20.0);

// The Hann window that is nonzero at both ends: w[n] = (1 − cos(2π(n+1)/(N+1))) / 2.
std::vector<double> fWindow() {
  std::vector<double> window(kFrame);
  for (std::size_t n = 0; n < kFrame; ++n) {
    window[n] = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n + 1) /
                                      static_cast<double>(kFrame + 1)));
  }
  return window;
}

// The test comes first because the unsigned subtraction would wrap for short input. 1000 values
// give 744 / 128 + 1 = 6 frames; the last 104 values belong to none.
std::size_t fFrameCount(std::size_t length) {
  return length < kFrame ? 0 : (length - kFrame) / kHop + 1;
}

// Drops the frames whose clean energy lies more than the dynamic range below
// the loudest clean frame, from both signals alike, and joins the windowed
// frames that stay by overlap-add.
void fRemoveSilentFrames(std::vector<double>& clean, std::vector<double>& processed,
                         const std::vector<double>& window) {
  // Frames are counted on the clean signal, so the processed one must be as long.
  const std::size_t frames = fFrameCount(clean.size());
  std::vector<double> energies(frames);
  double loudest = -HUGE_VAL;
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0.0;
    for (std::size_t n = 0; n < kFrame; ++n) {
      const double value = window[n] * clean[f * kHop + n];
      sum = sum + value * value;
    }
    energies[f] = 10.0 * std::log10(sum / static_cast<double>(kFrame));
    loudest = std::max(loudest, energies[f]);
  }
  std::vector<std::size_t> kept;
  for (std::size_t f = 0; f < frames; ++f) {
    // A frame of zeros has energy −inf and fails this strict test even when every frame is silent
    // and loudest is −inf too. Nothing is kept then, and the caller's frame check throws.
    if (energies[f] > loudest - kDynamicRangeDb) kept.push_back(f);
  }
  // Three kept frames need 2 · 128 + 256 = 512 values, in which fFrameCount finds three frames
  // again. The empty case is split off because size() − 1 would wrap.
  const std::size_t length = kept.empty() ? 0 : (kept.size() - 1) * kHop + kFrame;
  std::vector<double> keptClean(length, 0.0);
  std::vector<double> keptProcessed(length, 0.0);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    for (std::size_t n = 0; n < kFrame; ++n) {
      // Reads at the frame's old place and adds at its new one, which closes the gaps; adding
      // matters because neighbours overlap by half.
      keptClean[k * kHop + n] += window[n] * clean[kept[k] * kHop + n];
      keptProcessed[k * kHop + n] += window[n] * processed[kept[k] * kHop + n];
    }
  }
  // Replaced only now, as the loop above still reads the originals.
  clean = std::move(keptClean);
  processed = std::move(keptProcessed);
}

// The first and one-past-last DFT bin of each one-third-octave band: the
// bins nearest to its edges, 150 · 2^((2k ∓ 1)/6) Hz.
struct Band {
  std::size_t First = 0;
  std::size_t End = 0;
};

std::size_t fNearestBin(double frequency) {
  const double spacing = static_cast<double>(kRate) / static_cast<double>(kTransform);
  std::size_t nearest = 0;
  for (std::size_t b = 1; b < kBins; ++b) {
    // On a tie the strict comparison keeps the lower bin.
    if (std::fabs(static_cast<double>(b) * spacing - frequency) <
        std::fabs(static_cast<double>(nearest) * spacing - frequency)) {
      nearest = b;
    }
  }
  return nearest;
}

std::vector<Band> fThirdOctaveBands() {
  std::vector<Band> bands(kBands);
  for (std::size_t k = 0; k < kBands; ++k) {
    const double exponent = static_cast<double>(k);
    // Band 0 runs from 133.6 to 168.4 Hz, so First is 7, End is 9 and it sums bins 7 and 8. Each
    // End equals the next band's First, so no bin is counted twice or skipped between bands.
    bands[k].First = fNearestBin(kLowestCentre * std::pow(2.0, (2.0 * exponent - 1.0) / 6.0));
    bands[k].End = fNearestBin(kLowestCentre * std::pow(2.0, (2.0 * exponent + 1.0) / 6.0));
  }
  return bands;
}

// The envelope of every band in every frame: row f holds frame f's 15 band
// amplitudes, the square root of the band's summed bin powers.
std::vector<double> fBandEnvelopes(const std::vector<double>& signal,
                                   const std::vector<double>& window,
                                   const std::vector<Band>& bands, std::size_t frames) {
  std::vector<double> input(kTransform, 0.0);
  std::vector<std::complex<double>> spectrum(kBins);
  // The plan is tied to these two buffers and reused for each frame, so neither may be
  // reallocated.
  const Plan plan(fftw_plan_dft_r2c_1d(static_cast<int>(kTransform), input.data(),
                                       reinterpret_cast<fftw_complex*>(spectrum.data()),
                                       FFTW_ESTIMATE));
  std::vector<double> envelopes(frames * kBands);
  for (std::size_t f = 0; f < frames; ++f) {
    // Fills the first 256 values; the rest keep their zeros from construction.
    for (std::size_t n = 0; n < kFrame; ++n) input[n] = window[n] * signal[f * kHop + n];
    fftw_execute(plan.get());
    for (std::size_t k = 0; k < kBands; ++k) {
      double power = 0.0;
      for (std::size_t b = bands[k].First; b < bands[k].End; ++b) power += std::norm(spectrum[b]);
      envelopes[f * kBands + k] = std::sqrt(power);
    }
  }
  return envelopes;
}

// Correlation coefficient of two equally long runs; 0 where either is constant.
double fCorrelation(const std::vector<double>& x, const std::vector<double>& y) {
  double meanX = 0.0;
  double meanY = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    meanX += x[i];
    meanY += y[i];
  }
  meanX /= static_cast<double>(x.size());
  meanY /= static_cast<double>(y.size());
  double product = 0.0;
  double squaresX = 0.0;
  double squaresY = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    product += (x[i] - meanX) * (y[i] - meanY);
    squaresX += (x[i] - meanX) * (x[i] - meanX);
    squaresY += (y[i] - meanY) * (y[i] - meanY);
  }
  // A constant run has no spread to divide by.
  if (squaresX == 0.0 || squaresY == 0.0) return 0.0;
  return product / (std::sqrt(squaresX) * std::sqrt(squaresY));
}

}  // namespace

double fShortTimeObjectiveIntelligibility(std::span<const double> Clean,
                                          std::span<const double> Processed, std::int64_t Rate) {
  if (Clean.size() != Processed.size()) {
    throw std::invalid_argument("the clean and the processed signal differ in length");
  }
  // Equal input lengths and rates give equal output lengths, which the frame removal relies on.
  std::vector<double> clean = fResample(Clean, Rate, kRate);
  std::vector<double> processed = fResample(Processed, Rate, kRate);
  const std::vector<double> window = fWindow();
  fRemoveSilentFrames(clean, processed, window);

  const std::size_t frames = fFrameCount(clean.size());
  // This also guarantees at least one run, so count is not zero in the final division.
  if (frames < kSegment) {
    throw std::invalid_argument("fewer than 384 ms of the clean signal hold speech");
  }
  const std::vector<Band> bands = fThirdOctaveBands();
  const std::vector<double> cleanBands = fBandEnvelopes(clean, window, bands, frames);
  const std::vector<double> processedBands = fBandEnvelopes(processed, window, bands, frames);

  std::vector<double> x(kSegment);
  std::vector<double> y(kSegment);
  double sum = 0.0;
  std::size_t count = 0;
  // Runs advance by one frame and overlap: 32 frames give 3 runs, hence 45 correlations over the
  // 15 bands.
  for (std::size_t end = kSegment; end <= frames; ++end) {
    for (std::size_t k = 0; k < kBands; ++k) {
      double energyX = 0.0;
      double energyY = 0.0;
      for (std::size_t i = 0; i < kSegment; ++i) {
        x[i] = cleanBands[(end - kSegment + i) * kBands + k];
        y[i] = processedBands[(end - kSegment + i) * kBands + k];
        energyX += x[i] * x[i];
        energyY += y[i] * y[i];
      }
      // Scaled to the clean run's energy, then clipped.
      const double scale = energyY == 0.0 ? 0.0 : std::sqrt(energyX) / std::sqrt(energyY);
      // kClip is about 6.62, so a clean value of 0.1 caps y at 0.66. Where the clean band is
      // silent, y becomes 0 as well and the correlation is 0.
      for (std::size_t i = 0; i < kSegment; ++i) y[i] = std::min(scale * y[i], kClip * x[i]);
      sum += fCorrelation(x, y);
      // Counts zero correlations too, so silent bands pull the mean down.
      ++count;
    }
  }
  return sum / static_cast<double>(count);
}

}  // namespace osdenoise::quality
