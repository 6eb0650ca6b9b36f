// Micro-benchmarks of the two passes over synthetic noisy recordings, for
// the frame sizes of 20 ms windows at common sample rates.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "suppression/noise_estimator.h"
#include "suppression/noise_subtraction.h"

namespace {

using namespace osdenoise;

constexpr int kSamples = 1 << 20;

// Gaussian noise under a tone that comes and goes, rounded to 16-bit steps
// when `quantised` (as decoded from a 16-bit file), else kept as doubles.
std::vector<double> fNoisySamples(bool quantised) {
  std::mt19937_64 generator(7);
  std::normal_distribution<double> noise(0.0, 0.03);
  std::vector<double> samples(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const double tone = (i / 4000) % 2 ? 0.3 * std::sin(0.03 * i) : 0.0;
    const double value = std::clamp(tone + noise(generator), -1.0, 1.0);
    samples[i] = quantised ? std::nearbyint(value * 32768.0) / 32768.0 : value;
  }
  return samples;
}

AnalysisSettings fSettings(std::int64_t frameSize, double snr) {
  // A 1 ms window at 1000 × FrameSize Hz gives that frame size.
  return fComputeSettings(1, 0.95, snr, static_cast<std::int32_t>(frameSize * 1000), kSamples);
}

void BM_FirstPass(benchmark::State& state) {
  std::vector<double> samples = fNoisySamples(state.range(1) != 0);
  const AnalysisSettings settings = fSettings(state.range(0), static_cast<double>(state.range(2)));
  FrameSearcher searcher(static_cast<std::size_t>(settings.FrameSize));
  std::vector<double> levels(static_cast<std::size_t>(settings.FrameCount));
  for (auto _ : state) {
    fEstimateNoiseLevels(ChannelView(std::span(samples)), settings, searcher, levels);
    benchmark::DoNotOptimize(levels.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

void BM_SecondPass(benchmark::State& state) {
  const std::vector<double> original = fNoisySamples(true);
  const AnalysisSettings settings = fSettings(state.range(0), 2.0);
  std::vector<double> levels(static_cast<std::size_t>(settings.FrameCount), 0.01);
  std::vector<double> samples = original;
  const SubtractionFactors factors{1.5, 0.1};
  for (auto _ : state) {
    fSubtractNoise(factors, settings, levels, ChannelView(std::span(samples)));
    benchmark::DoNotOptimize(samples.data());
    state.PauseTiming();
    samples = original;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}

// At snr 2 most frames of noise find no level; at snr 5 most find it at
// their largest value.
void fFrameSizes(benchmark::internal::Benchmark* benchmark) {
  for (const int snr : {2, 5}) {
    for (const int frameSize : {160, 442, 882, 960}) {
      benchmark->Args({frameSize, 1, snr});
      benchmark->Args({frameSize, 0, snr});
    }
  }
}

BENCHMARK(BM_FirstPass)->Apply(fFrameSizes)->ArgNames({"FrameSize", "Quantised", "SNR"});
BENCHMARK(BM_SecondPass)->Arg(160)->Arg(442)->Arg(882)->Arg(960)->ArgName("FrameSize");

}  // namespace

BENCHMARK_MAIN();
