#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "quality/musical_noise.h"
#include "quality/resample.h"
#include "quality/speech_measures.h"
#include "quality/stoi.h"

namespace osdenoise::quality {
namespace {

std::vector<double> fTone(double frequency, std::int64_t rate, std::int64_t count) {
  std::vector<double> tone(static_cast<std::size_t>(count));
  for (std::int64_t n = 0; n < count; ++n) {
    tone[static_cast<std::size_t>(n)] = std::sin(
        2.0 * std::numbers::pi * frequency * static_cast<double>(n) / static_cast<double>(rate));
  }
  return tone;
}

// Noise of unit variance, the same on every run.
std::vector<double> fNoise(std::size_t count, std::uint64_t seed) {
  // The standard fixes this generator's sequence but leaves the method of normal_distribution to
  // the library, so the values may differ between standard libraries.
  std::mt19937_64 generator(seed);
  std::normal_distribution<double> normal;
  std::vector<double> noise(count);
  for (double& value : noise) value = normal(generator);
  return noise;
}

// The result has the length of a, and b must be at least as long. Longer noise is allowed and its
// tail ignored, which the silence test below makes use of.
std::vector<double> fPlus(const std::vector<double>& a, const std::vector<double>& b, double scale) {
  std::vector<double> sum(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) sum[i] = a[i] + scale * b[i];
  return sum;
}

// Something like speech for the intelligibility measure: broadband noise in
// syllables, swelling and fading four times a second and silent between.
std::vector<double> fSyllables(std::int64_t rate, double seconds) {
  std::vector<double> signal =
      fNoise(static_cast<std::size_t>(seconds * static_cast<double>(rate)), 1);
  for (std::size_t n = 0; n < signal.size(); ++n) {
    const double t = static_cast<double>(n) / static_cast<double>(rate);
    const double envelope = std::max(0.0, std::sin(2.0 * std::numbers::pi * 4.0 * t));
    signal[n] *= 0.1 * envelope * envelope;
  }
  return signal;
}

// RMS of the values from a tenth to nine tenths of the way through, away from the edges.
double fMiddleRms(const std::vector<double>& values) {
  double energy = 0.0;
  // For 10000 values the range is 1000 up to but not including 9000.
  const std::size_t first = values.size() / 10;
  const std::size_t end = values.size() - first;
  for (std::size_t i = first; i < end; ++i) energy += values[i] * values[i];
  return std::sqrt(energy / static_cast<double>(end - first));
}

struct ResampleCase {
  std::string Name;
  std::int64_t From;
  std::int64_t To;
  double Frequency;
  bool Kept;  // below both Nyquist frequencies, so it passes; else it is removed
};
void PrintTo(const ResampleCase& c, std::ostream* out) { *out << c.Name; }

class Resampling : public testing::TestWithParam<ResampleCase> {};

TEST_P(Resampling, KeepsWhatBothRatesHoldAndRemovesTheRest) {
  const ResampleCase& c = GetParam();
  // One second of input must give one second of output, so the output length has to equal the
  // target rate.
  const std::vector<double> input = fTone(c.Frequency, c.From, c.From);
  const std::vector<double> output = fResample(input, c.From, c.To);
  ASSERT_EQ(output.size(), static_cast<std::size_t>(c.To));
  if (c.Kept) {
    // The reference is the same tone generated directly at the target rate, so a delay or a change
    // of gain in the resampler would fail the test as well as distortion would.
    const std::vector<double> expected = fTone(c.Frequency, c.To, c.To);
    double worst = 0.0;
    // The outer tenths are left out because near the ends the filter reaches past the signal.
    for (std::size_t n = output.size() / 10; n < output.size() * 9 / 10; ++n) {
      worst = std::max(worst, std::fabs(output[n] - expected[n]));
    }
    EXPECT_LT(worst, 1e-3);
  } else {
    EXPECT_LT(fMiddleRms(output), 1e-3);  // 60 dB down at least
  }
}

// At 10000 values per second the limit is 5000 Hz. A tone of 4300 Hz has to survive, while 6000 Hz
// would fold back to 4000 Hz and 12000 Hz to 2000 Hz if it were not filtered out. From 8000 to
// 10000 the lower input rate sets the limit, 4000 Hz.
INSTANTIATE_TEST_SUITE_P(
    Rates, Resampling,
    testing::Values(ResampleCase{"From16kTo10kKeeps1kHz", 16000, 10000, 1000.0, true},
                    ResampleCase{"From16kTo10kKeeps4300Hz", 16000, 10000, 4300.0, true},
                    ResampleCase{"From16kTo10kRemoves6kHz", 16000, 10000, 6000.0, false},
                    ResampleCase{"From44100To10kKeeps2kHz", 44100, 10000, 2000.0, true},
                    ResampleCase{"From44100To10kRemoves12kHz", 44100, 10000, 12000.0, false},
                    ResampleCase{"From8kTo10kKeeps3kHz", 8000, 10000, 3000.0, true}),
    [](const testing::TestParamInfo<ResampleCase>& test) { return test.param.Name; });

TEST(Resampling, EqualRatesGiveTheInputAndLengthsRoundUp) {
  const std::vector<double> input = {0.5, -0.25, 0.125};
  EXPECT_EQ(fResample(input, 16000, 16000), input);
  EXPECT_EQ(fResample(std::vector<double>(17, 0.0), 16000, 10000).size(), 11u);  // 17 · 5 / 8 = 10.6
  // A constant has to keep its level, so the filter's gain at zero frequency must be 1. Index 300
  // lies near the middle of the 625 output values, away from the edges.
  const std::vector<double> constant = fResample(std::vector<double>(1000, 0.75), 16000, 10000);
  EXPECT_NEAR(constant[300], 0.75, 1e-12);
}

constexpr std::int64_t kStoiRate = 10000;

TEST(Intelligibility, IsOneForTheCleanSignalAndForAnyGainOfIt) {
  const std::vector<double> clean = fSyllables(kStoiRate, 2.0);
  EXPECT_NEAR(fShortTimeObjectiveIntelligibility(clean, clean, kStoiRate), 1.0, 1e-12);
  // Scaling by 0.1 leaves the shape of the signal unchanged, and the measure must not respond to
  // level alone.
  std::vector<double> quieter = clean;
  for (double& value : quieter) value *= 0.1;
  EXPECT_NEAR(fShortTimeObjectiveIntelligibility(clean, quieter, kStoiRate), 1.0, 1e-12);
  // Through the resampler as well, at the rate of the recordings measured.
  const std::vector<double> clean16k = fSyllables(16000, 2.0);
  EXPECT_NEAR(fShortTimeObjectiveIntelligibility(clean16k, clean16k, 16000), 1.0, 1e-12);
}

TEST(Intelligibility, FallsAsMoreNoiseIsAdded) {
  const std::vector<double> clean = fSyllables(kStoiRate, 2.0);
  const std::vector<double> noise = fNoise(clean.size(), 7);
  double previous = 1.0;
  for (const double deviation : {0.01, 0.05, 0.15, 0.5}) {
    const double value =
        fShortTimeObjectiveIntelligibility(clean, fPlus(clean, noise, deviation), kStoiRate);
    EXPECT_LT(value, previous) << deviation;
    // A little noise costs little.
    if (deviation == 0.01) {
      EXPECT_GT(value, 0.95);
    }
    previous = value;
  }
  EXPECT_LT(previous, 0.5);
}

TEST(Intelligibility, LeavesOutWhatIsSilentInTheCleanSignal) {
  // The clean signal begins with a frame of silence, so that no frame of the
  // padded signal below holds both silence and speech.
  std::vector<double> clean = fSyllables(kStoiRate, 2.0);
  std::fill(clean.begin(), clean.begin() + 256, 0.0);
  const std::vector<double> noise = fNoise(clean.size() + 1280, 11);
  std::vector<double> noisy = fPlus(clean, noise, 0.1);
  const double value = fShortTimeObjectiveIntelligibility(clean, noisy, kStoiRate);
  // Ten frame steps of silence before the speech, with nothing but noise in
  // the processed signal: those frames are dropped, and what remains is the same.
  std::vector<double> paddedClean(1280, 0.0);
  paddedClean.insert(paddedClean.end(), clean.begin(), clean.end());
  std::vector<double> paddedNoisy(noise.begin() + static_cast<std::ptrdiff_t>(clean.size()),
                                  noise.end());
  paddedNoisy.insert(paddedNoisy.end(), noisy.begin(), noisy.end());
  EXPECT_EQ(fShortTimeObjectiveIntelligibility(paddedClean, paddedNoisy, kStoiRate), value);
}

TEST(Intelligibility, RefusesSignalsItCannotCompare) {
  const std::vector<double> clean = fSyllables(kStoiRate, 2.0);
  EXPECT_THROW(fShortTimeObjectiveIntelligibility(clean, std::vector<double>(clean.size() - 1),
                                                  kStoiRate),
               std::invalid_argument);
  const std::vector<double> short_clean = fSyllables(kStoiRate, 0.3);  // under 30 frames
  EXPECT_THROW(fShortTimeObjectiveIntelligibility(short_clean, short_clean, kStoiRate),
               std::invalid_argument);
  const std::vector<double> silence(20000, 0.0);
  EXPECT_THROW(fShortTimeObjectiveIntelligibility(silence, silence, kStoiRate),
               std::invalid_argument);
}

struct MatchCase {
  std::string Name;
  std::vector<double> Processed;
  double Gain;
  double SnrDb;
};
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.Name; }

class SpeechMatching : public testing::TestWithParam<MatchCase> {};

// Clean values and a noise orthogonal to them, so the answers are exact.
const std::vector<double> kClean = {1.0, -1.0, 1.0, -1.0};

// The gain is the projection of the processed values onto the clean ones. For {0.6, -0.4, 0.6,
// -0.4} that is (0.6 + 0.4 + 0.6 + 0.4) / 4 = 0.5, and what remains, 0.1 in each place, is the
// noise.
TEST_P(SpeechMatching, FindsTheGainAndTheSnrAfterIt) {
  const MatchCase& c = GetParam();
  const SpeechMatch match = fMatchSpeech(kClean, c.Processed);
  EXPECT_DOUBLE_EQ(match.Gain, c.Gain);
  // Infinity is compared for equality because the difference of two infinities is NaN, which is
  // within no tolerance.
  if (std::isinf(c.SnrDb)) {
    EXPECT_EQ(match.SnrDb, c.SnrDb);
  } else {
    EXPECT_NEAR(match.SnrDb, c.SnrDb, 1e-9);
  }
}

// Expected where the processed signal is an exact multiple of the clean one, so that no noise
// remains to divide by.
const double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, SpeechMatching,
    testing::Values(MatchCase{"IdenticalSignals", kClean, 1.0, kInfinity},
                    MatchCase{"AKnownGain", {0.25, -0.25, 0.25, -0.25}, 0.25, kInfinity},
                    // |c|² = 4 over |n|² = 4 · 0.01: 20 dB.
                    MatchCase{"AKnownAddedNoise", {1.1, -0.9, 1.1, -0.9}, 1.0, 20.0},
                    // |0.5 c|² = 1 over 0.04: 13.98 dB, whatever the gain.
                    MatchCase{"AGainAndNoise", {0.6, -0.4, 0.6, -0.4}, 0.5, 10.0 * std::log10(25.0)},
                    MatchCase{"InvertedSpeech", {-2.0, 2.0, -2.0, 2.0}, -2.0, kInfinity}),
    [](const testing::TestParamInfo<MatchCase>& test) { return test.param.Name; });

TEST(SpeechMatching, RefusesUnequalLengthsAndSilentSpeech) {
  EXPECT_THROW(fMatchSpeech(kClean, std::vector<double>(3, 0.0)), std::invalid_argument);
  // Silent clean speech has zero energy, so no gain could be worked out from it.
  EXPECT_THROW(fMatchSpeech(std::vector<double>(4, 0.0), kClean), std::invalid_argument);
}

TEST(SpeechFreeFrames, AreThoseFarBelowTheLoudestFrame) {
  // Frame energies 0, 2, 2e-6 (60 dB below 2) and 0.02 (20 dB below).
  const std::vector<double> clean = {0.0, 0.0, 1.0, -1.0, 0.001, 0.001, 0.1, -0.1, 1.0};
  // Nine values in frames of two make five frames, the last holding a single value with energy 1.
  // At 40 dB the limit is 2 / 10000 = 0.0002, which only the first and third frames fall below; at
  // 10 dB it is 0.2 and the fourth joins them.
  const std::vector<bool> speechFree = fSpeechFreeFrames(clean, 2, 40.0);
  EXPECT_EQ(speechFree, (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(fSpeechFreeFrames(clean, 2, 10.0), (std::vector<bool>{true, false, true, true, false}));
  // The mean runs over the values in speech frames, five here and not six, because the last frame
  // is short.
  EXPECT_DOUBLE_EQ(fActiveSpeechPower(clean, speechFree, 2), (1.0 + 1.0 + 0.01 + 0.01 + 1.0) / 5.0);
  // With no speech frame left there is nothing to average.
  EXPECT_THROW(fActiveSpeechPower(clean, std::vector<bool>(5, true), 2), std::invalid_argument);
}

TEST(NoiseChange, ComparesTheEnergyInSpeechFreeFramesOnly) {
  const std::vector<bool> speechFree = {true, false, true};
  const std::vector<double> noisy = {0.2, -0.2, 5.0, 5.0, 0.1, 0.1};
  // Halved in the pauses, whatever happens in the speech: −6.02 dB.
  const std::vector<double> processed = {0.1, -0.1, 9.0, 0.0, 0.05, 0.05};
  EXPECT_NEAR(fNoiseChangeDb(noisy, processed, speechFree, 2), 20.0 * std::log10(0.5), 1e-12);
  EXPECT_EQ(fNoiseChangeDb(noisy, noisy, speechFree, 2), 0.0);
  const std::vector<bool> allSpeech = {false, false, false};
  EXPECT_THROW(fNoiseChangeDb(noisy, processed, allSpeech, 2), std::invalid_argument);
  EXPECT_THROW(fNoiseChangeDb(noisy, std::vector<double>(5, 0.0), speechFree, 2),
               std::invalid_argument);
}

// A positive Shift means the signal comes late and a negative one that it comes early. AddedNoise
// is the standard deviation of the noise, next to a signal of unit variance.
struct LagCase {
  std::string Name;
  std::int64_t Shift;  // the signal is the reference delayed by this many values
  std::int64_t MaxLag;
  double AddedNoise;
  std::int64_t Found;
};
void PrintTo(const LagCase& c, std::ostream* out) { *out << c.Name; }

class LagDetection : public testing::TestWithParam<LagCase> {};

TEST_P(LagDetection, FindsTheShiftOfACopy) {
  const LagCase& c = GetParam();
  const std::vector<double> source = fNoise(4000, 3);
  const std::vector<double> reference(source.begin() + 1000, source.begin() + 3000);
  // Signal[i + Shift] = Reference[i]: a delayed copy, cut to its own length.
  const std::vector<double> signal = fPlus(std::vector<double>(source.begin() + 1000 - c.Shift,
                                                               source.begin() + 3000 - c.Shift + 400),
                                           fNoise(2400, 5), c.AddedNoise);
  EXPECT_EQ(fFindLag(reference, signal, c.MaxLag), c.Found);
}

INSTANTIATE_TEST_SUITE_P(Shifts, LagDetection,
                         testing::Values(LagCase{"NoShift", 0, 500, 0.0, 0},
                                         LagCase{"Delayed", 400, 500, 0.0, 400},
                                         LagCase{"Early", -128, 500, 0.0, -128},
                                         LagCase{"DelayedUnderNoise", 37, 500, 2.0, 37},
                                         LagCase{"AtTheLimit", 500, 500, 0.0, 500}),
                         [](const testing::TestParamInfo<LagCase>& test) { return test.param.Name; });

TEST(Alignment, ShiftsBackAndCutsOrPadsToTheLength) {
  const std::vector<double> signal = {1.0, 2.0, 3.0, 4.0, 5.0};
  // Output value i is signal value i + lag, with zeros where that index falls outside the signal:
  // lag 2 starts at 3.0 and runs out after 5.0, and lag -1 begins with a zero.
  EXPECT_EQ(fAlign(signal, 2, 4), (std::vector<double>{3.0, 4.0, 5.0, 0.0}));
  EXPECT_EQ(fAlign(signal, -1, 3), (std::vector<double>{0.0, 1.0, 2.0}));
  EXPECT_EQ(fAlign(signal, 0, 5), signal);
}

// A spectrogram of 200 frames of 40 bins whose power wanders between 0.5 and
// 2 (never 10 dB above a median), with the cells listed set 10 times higher
// than the median would need.
struct PlantedCell {
  std::int64_t Frame;
  std::int64_t Bin;
};

Spectrogram fPlanted(const std::vector<PlantedCell>& cells) {
  Spectrogram powers{200, 40, std::vector<double>(200 * 40)};
  for (std::size_t i = 0; i < powers.Power.size(); ++i)
    powers.Power[i] = 0.5 + 1.5 * static_cast<double>((i * 7919) % 101) / 100.0;
  for (const PlantedCell& cell : cells)
    powers.Power[static_cast<std::size_t>(cell.Frame * 40 + cell.Bin)] = 100.0;
  return powers;
}

// A wide group: one frame, bins First to First + Width − 1.
std::vector<PlantedCell> fRow(std::int64_t frame, std::int64_t first, std::int64_t width) {
  std::vector<PlantedCell> cells;
  for (std::int64_t b = first; b < first + width; ++b) cells.push_back({frame, b});
  return cells;
}

std::vector<PlantedCell> fJoin(std::vector<PlantedCell> a, const std::vector<PlantedCell>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct BurstCase {
  std::string Name;
  std::vector<PlantedCell> Cells;
  std::int64_t Bursts;
};
void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.Name; }

class TonalBursts : public testing::TestWithParam<BurstCase> {};

// Frames 100 to 119 hold speech: what stands out there is not counted, nor
// does it move the medians.
std::vector<bool> fPauses() {
  std::vector<bool> pause(200, true);
  std::fill(pause.begin() + 100, pause.begin() + 120, false);
  return pause;
}

TEST_P(TonalBursts, CountsNarrowGroupsInPausesOnly) {
  const BurstCase& c = GetParam();
  EXPECT_EQ(fTonalBursts(fPlanted(c.Cells), fPauses()), c.Bursts);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, TonalBursts,
    testing::Values(BurstCase{"None", {}, 0},
                    BurstCase{"IsolatedCells", {{3, 5}, {3, 9}, {50, 0}, {199, 39}, {60, 20}}, 5},
                    // Diagonal neighbours are one group; so is a tone held over frames.
                    BurstCase{"DiagonalNeighboursAreOne", {{10, 10}, {11, 11}, {12, 12}}, 1},
                    BurstCase{"AHeldToneIsOne", {{30, 7}, {31, 7}, {32, 7}, {33, 7}, {34, 8}}, 1},
                    BurstCase{"ThreeBinsWideCounts", fRow(40, 10, 3), 1},
                    BurstCase{"FourBinsWideDoesNot", fRow(40, 10, 4), 0},
                    // Diagonal steps that wander over 4 bins make one group too wide.
                    BurstCase{"WideByDiagonalsDoesNot", {{10, 10}, {11, 11}, {12, 12}, {13, 13}}, 0},
                    BurstCase{"WideNextToNarrow", fJoin(fRow(70, 0, 8), {{72, 20}, {71, 30}}), 2},
                    BurstCase{"InSpeechNotCounted", {{100, 5}, {119, 9}, {110, 20}}, 0},
                    BurstCase{"ApartByAFrameAreTwo", {{80, 5}, {82, 5}}, 2}),
    [](const testing::TestParamInfo<BurstCase>& test) { return test.param.Name; });

TEST(TonalBursts, AreMeasuredAgainstTheMedianOfTheirOwnBin) {
  // A coloured rest: bin b at b² times the power of bin 1. A cell 10 dB above
  // its own bin stands out even where it is far below the loud bins.
  Spectrogram powers = fPlanted({});
  for (std::int64_t f = 0; f < powers.Frames; ++f) {
    for (std::int64_t b = 0; b < powers.Bins; ++b) {
      powers.Power[static_cast<std::size_t>(f * 40 + b)] *= static_cast<double>((b + 1) * (b + 1));
    }
  }
  EXPECT_EQ(fTonalBursts(powers, fPauses()), 0);
  powers.Power[5 * 40 + 0] = 30.0;  // bin 0 at about 1.25: +14 dB; bin 39's median is 2000
  EXPECT_EQ(fTonalBursts(powers, fPauses()), 1);
  EXPECT_EQ(fTonalBursts(powers, std::vector<bool>(200, false)), 0);
}

TEST(MusicalNoise, WhiteNoiseHasFewBurstsAndTheKurtosisOfGaussianPower) {
  // 4 s at 16 kHz, all of it a pause. Only about one cell in a thousand of
  // exponentially distributed power lies 10 dB above its median.
  constexpr std::int64_t rate = 16000;
  const std::vector<double> noise = fNoise(4 * rate, 13);
  const std::vector<bool> speechFree(4 * 50, true);
  const MusicalNoise white = fMusicalNoise(noise, speechFree, rate / 50, rate);
  EXPECT_LT(white.BurstsPerSecond, 30.0);
  EXPECT_NEAR(white.Kurtosis, 9.0, 1.0);
  // The same noise, quieter in the bins above 4 kHz: the colour counts for
  // neither measure.
  const Spectrogram powers = fPowerSpectrogram(noise, 512);
  Spectrogram coloured = powers;
  for (std::int64_t f = 0; f < coloured.Frames; ++f) {
    for (std::int64_t b = 128; b < coloured.Bins; ++b)
      coloured.Power[static_cast<std::size_t>(f * 255 + b)] *= 1e-3;
  }
  const std::vector<bool> pause(static_cast<std::size_t>(powers.Frames), true);
  EXPECT_EQ(fTonalBursts(coloured, pause), fTonalBursts(powers, pause));
  EXPECT_NEAR(fPauseKurtosis(coloured, pause), fPauseKurtosis(powers, pause), 1e-9);
}

TEST(MusicalNoise, SpikyPowerHasAHigherKurtosis) {
  // What a gain that leaves a few cells standing does: every cell 30 dB down
  // but one in fifty.
  constexpr std::int64_t rate = 16000;
  const Spectrogram powers = fPowerSpectrogram(fNoise(4 * rate, 17), 512);
  const std::vector<bool> pause(static_cast<std::size_t>(powers.Frames), true);
  Spectrogram spiky = powers;
  for (std::size_t i = 0; i < spiky.Power.size(); ++i) {
    if (i % 50 != 0) spiky.Power[i] *= 1e-3;
  }
  EXPECT_NEAR(fPauseKurtosis(powers, pause), 9.0, 1.0);
  EXPECT_GT(fPauseKurtosis(spiky, pause), 100.0);
  EXPECT_GT(fTonalBursts(spiky, pause), 10 * fTonalBursts(powers, pause));
  // Silence has no spread to measure.
  Spectrogram silent = powers;
  std::fill(silent.Power.begin(), silent.Power.end(), 0.0);
  EXPECT_TRUE(std::isnan(fPauseKurtosis(silent, pause)));
  EXPECT_EQ(fTonalBursts(silent, pause), 0);
}

TEST(MusicalNoise, FindsThePausesFromTheSpeechFreeFrames) {
  // Noise throughout, with tones of 32 ms planted in the first second (a
  // pause) and a loud one in the second (speech), which therefore counts for
  // nothing. The planted tones are over 20 dB above the noise's bin, at a bin's
  // centre, in a Hann-shaped burst: they stand out over at most 3 bins.
  constexpr std::int64_t rate = 16000;
  std::vector<double> signal = fNoise(2 * rate, 19);
  const auto plant = [&](std::int64_t start, double frequency, double amplitude) {
    for (std::int64_t n = 0; n < 1024; ++n) {
      const double envelope =
          0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / 1024.0);
      signal[static_cast<std::size_t>(start + n)] +=
          amplitude * envelope *
          std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
    }
  };
  std::vector<bool> speechFree(100, true);
  std::fill(speechFree.begin() + 50, speechFree.end(), false);
  const MusicalNoise before = fMusicalNoise(signal, speechFree, rate / 50, rate);
  plant(2000, 1000.0, 2.0);
  plant(6000, 3000.0, 2.0);
  plant(10000, 5500.0, 2.0);
  plant(20000, 2000.0, 5.0);
  const MusicalNoise after = fMusicalNoise(signal, speechFree, rate / 50, rate);
  // 61 frames, a hop of 256 values apart, lie whole inside the first second.
  const double pauseSeconds = 61.0 * 256.0 / rate;
  EXPECT_NEAR((after.BurstsPerSecond - before.BurstsPerSecond) * pauseSeconds, 3.0, 1e-9);
  EXPECT_THROW(fMusicalNoise(signal, std::vector<bool>(100, false), rate / 50, rate),
               std::invalid_argument);
}

}  // namespace
}  // namespace osdenoise::quality
