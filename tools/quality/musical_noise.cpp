/*
 * Rates the musical noise left in the pauses of a signal by counting narrow spectral bursts and by
 * the kurtosis of the power. fMusicalNoise builds one spectrogram and turns the speech-free flags,
 * which follow a different frame length, into one pause flag per spectrogram row. fTonalBursts and
 * fPauseKurtosis then read that same spectrogram and those flags, so the flags must match its
 * rows. Both judge a cell against its own bin's pause frames, which keeps the colour of the noise
 * out of the result.
 */
#include "quality/musical_noise.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "quality/fft_plan.h"

namespace osdenoise::quality {

namespace {

// A cell stands out at 10 dB above its bin's median; a group of such cells
// is tonal when it spans at most 3 bins.
const double kAboveMedian = std::pow(10.0, 10.0 / 10.0);
constexpr std::int64_t kWidestTone = 3;
constexpr std::int64_t kFrameMilliseconds = 32;

std::size_t fIndex(const Spectrogram& powers, std::int64_t frame, std::int64_t bin) {
  return static_cast<std::size_t>(frame * powers.Bins + bin);
}

// The periodic form, divided by length and not length - 1: length 4 gives 0, 0.5, 1, 0.5.
std::vector<double> fHann(std::int64_t length) {
  std::vector<double> window(static_cast<std::size_t>(length));
  for (std::int64_t n = 0; n < length; ++n) {
    window[static_cast<std::size_t>(n)] =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                             static_cast<double>(length));
  }
  return window;
}

// Each bin's median over the pause frames.
std::vector<double> fMedians(const Spectrogram& powers, const std::vector<bool>& pause) {
  std::vector<double> medians(static_cast<std::size_t>(powers.Bins));
  std::vector<double> values;
  for (std::int64_t b = 0; b < powers.Bins; ++b) {
    values.clear();
    for (std::int64_t f = 0; f < powers.Frames; ++f) {
      if (pause[static_cast<std::size_t>(f)]) values.push_back(powers.Power[fIndex(powers, f, b)]);
    }
    // For an even count this is the upper of the two middle values: of 4, the third smallest. At
    // least one pause frame is required, or there would be no element to read; fTonalBursts
    // returns early to ensure it.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    medians[static_cast<std::size_t>(b)] = *middle;
  }
  return medians;
}

// Marks the group of cells 8-connected to (frame, bin) as seen and returns
// the number of bins it spans.
std::int64_t fGroupWidth(const Spectrogram& powers, std::vector<bool>& marked, std::int64_t frame,
                         std::int64_t bin) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pending = {{frame, bin}};
  // A mark is cleared when its cell is queued, not when it is taken out, so no cell enters the
  // list twice and the loop ends.
  marked[fIndex(powers, frame, bin)] = false;
  std::int64_t lowest = bin;
  std::int64_t highest = bin;
  while (!pending.empty()) {
    const auto [f, b] = pending.back();
    pending.pop_back();
    lowest = std::min(lowest, b);
    highest = std::max(highest, b);
    for (std::int64_t g = std::max<std::int64_t>(f - 1, 0); g <= std::min(f + 1, powers.Frames - 1);
         ++g) {
      for (std::int64_t c = std::max<std::int64_t>(b - 1, 0); c <= std::min(b + 1, powers.Bins - 1);
           ++c) {
        if (!marked[fIndex(powers, g, c)]) continue;
        marked[fIndex(powers, g, c)] = false;
        pending.emplace_back(g, c);
      }
    }
  }
  return highest - lowest + 1;
}

}  // namespace

Spectrogram fPowerSpectrogram(std::span<const double> Signal, std::int64_t FrameLength) {
  // Length 4 is the smallest that leaves a bin between DC and Nyquist.
  if (FrameLength < 4 || FrameLength % 2 != 0)
    throw std::invalid_argument("the frame length must be even");
  const std::int64_t hop = FrameLength / 2;
  const auto length = static_cast<std::int64_t>(Signal.size());
  Spectrogram powers;
  // 1000 values in frames of 256 give 744 / 128 + 1 = 6. Short signals need their own case: for
  // 200 values the division truncates to 0 and would yield one frame reading past the end.
  powers.Frames = length < FrameLength ? 0 : (length - FrameLength) / hop + 1;
  powers.Bins = FrameLength / 2 - 1;
  powers.Power.resize(static_cast<std::size_t>(powers.Frames * powers.Bins));
  const std::vector<double> window = fHann(FrameLength);
  std::vector<double> frame(static_cast<std::size_t>(FrameLength));
  std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(FrameLength / 2 + 1));
  // The plan keeps the addresses of both buffers, so neither may be resized while it is in use;
  // each pass refills frame and executes it again.
  const Plan plan(fftw_plan_dft_r2c_1d(static_cast<int>(FrameLength), frame.data(),
                                       reinterpret_cast<fftw_complex*>(spectrum.data()),
                                       FFTW_ESTIMATE));
  for (std::int64_t f = 0; f < powers.Frames; ++f) {
    for (std::size_t n = 0; n < frame.size(); ++n) {
      frame[n] = window[n] * Signal[static_cast<std::size_t>(f * hop) + n];
    }
    fftw_execute(plan.get());
    for (std::int64_t b = 0; b < powers.Bins; ++b) {
      // Column b holds DFT bin b + 1, since DC is skipped.
      powers.Power[fIndex(powers, f, b)] = std::norm(spectrum[static_cast<std::size_t>(b + 1)]);
    }
  }
  return powers;
}

std::int64_t fTonalBursts(const Spectrogram& Powers, const std::vector<bool>& Pause) {
  if (std::find(Pause.begin(), Pause.end(), true) == Pause.end()) return 0;
  const std::vector<double> medians = fMedians(Powers, Pause);
  // Cells of frames outside the pauses stay unmarked, so a group can't reach across speech.
  std::vector<bool> marked(Powers.Power.size(), false);
  for (std::int64_t f = 0; f < Powers.Frames; ++f) {
    if (!Pause[static_cast<std::size_t>(f)]) continue;
    for (std::int64_t b = 0; b < Powers.Bins; ++b) {
      const double power = Powers.Power[fIndex(Powers, f, b)];
      // In a bin whose median is 0 the threshold is 0 too; without the first test its silent cells
      // would all be marked.
      marked[fIndex(Powers, f, b)] =
          power > 0.0 && power >= kAboveMedian * medians[static_cast<std::size_t>(b)];
    }
  }
  std::int64_t bursts = 0;
  for (std::int64_t f = 0; f < Powers.Frames; ++f) {
    for (std::int64_t b = 0; b < Powers.Bins; ++b) {
      // fGroupWidth erases the whole group, wide or narrow, so each group is measured once, at its
      // first cell in scan order.
      if (marked[fIndex(Powers, f, b)] && fGroupWidth(Powers, marked, f, b) <= kWidestTone)
        ++bursts;
    }
  }
  return bursts;
}

double fPauseKurtosis(const Spectrogram& Powers, const std::vector<bool>& Pause) {
  std::vector<double> values;
  std::vector<double> band;
  for (std::int64_t b = 0; b < Powers.Bins; ++b) {
    band.clear();
    double sum = 0.0;
    for (std::int64_t f = 0; f < Powers.Frames; ++f) {
      if (!Pause[static_cast<std::size_t>(f)]) continue;
      band.push_back(Powers.Power[fIndex(Powers, f, b)]);
      sum += band.back();
    }
    // Also skips every bin when no frame is a pause, which leaves values empty.
    if (sum == 0.0) continue;
    const double mean = sum / static_cast<double>(band.size());
    for (const double power : band) values.push_back(power / mean);
  }
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  double mean = 0.0;
  for (const double value : values) mean += value;
  mean /= static_cast<double>(values.size());
  double second = 0.0;
  double fourth = 0.0;
  for (const double value : values) {
    const double square = (value - mean) * (value - mean);
    second += square;
    fourth += square * square;
  }
  const auto count = static_cast<double>(values.size());
  // A bin with powers 0, 0, 0, 4 has mean 1; the second moment is 12 / 4 = 3, the fourth 84 / 4 =
  // 21, and the kurtosis 21 / 9 = 2.33.
  return (fourth / count) / ((second / count) * (second / count));
}

MusicalNoise fMusicalNoise(std::span<const double> Signal, const std::vector<bool>& SpeechFree,
                           std::int64_t SpeechFrameLength, std::int64_t Rate) {
  // Half the length is computed first and then doubled, so the result is even, and at least 4, as
  // fPowerSpectrogram demands: 16000 Hz gives 512, 44100 Hz gives 1410.
  const std::int64_t frameLength = 2 * std::max<std::int64_t>(Rate * kFrameMilliseconds / 2000, 2);
  const Spectrogram powers = fPowerSpectrogram(Signal, frameLength);
  std::vector<bool> pause(static_cast<std::size_t>(powers.Frames));
  std::int64_t pauses = 0;
  for (std::int64_t f = 0; f < powers.Frames; ++f) {
    // Speech frames touched by the first and last value of frame f. With lengths 512 and 320,
    // frame 1 covers values 256 to 767 and so needs flags 0 to 2; SpeechFree must reach that far.
    const std::int64_t first = f * frameLength / 2 / SpeechFrameLength;
    const std::int64_t last = (f * frameLength / 2 + frameLength - 1) / SpeechFrameLength;
    bool free = true;
    for (std::int64_t s = first; s <= last; ++s)
      free = free && SpeechFree[static_cast<std::size_t>(s)];
    pause[static_cast<std::size_t>(f)] = free;
    pauses += free ? 1 : 0;
  }
  if (pauses == 0) throw std::invalid_argument("no 32 ms frame lies in a pause");
  // Frames overlap by half, so each adds only its hop: 10 pause frames of 512 at 16000 Hz count as
  // 0.16 s. The check above keeps this from being zero.
  const double seconds = static_cast<double>(pauses * frameLength / 2) / static_cast<double>(Rate);
  return {static_cast<double>(fTonalBursts(powers, pause)) / seconds, fPauseKurtosis(powers, pause)};
}

}  // namespace osdenoise::quality
