// Micro-benchmarks of the spectral method on one channel of noisy speech-like
// material, at common rates, on the calling thread alone.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "spectral/fourier.h"
#include "spectral/spectral_channel.h"
#include "spectral/spectral_settings.h"

namespace {

using namespace osdenoise;

// Ten seconds of Gaussian noise under a tone that comes and goes, in 16-bit steps.
std::vector<double> fNoisySamples(std::int64_t rate) {
  std::mt19937_64 generator(7);
  std::normal_distribution<double> noise(0.0, 0.03);
  std::vector<double> samples(static_cast<std::size_t>(10 * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double tone = (i / 4000) % 2 ? 0.3 * std::sin(0.03 * static_cast<double>(i)) : 0.0;
    const double value = std::clamp(tone + noise(generator), -1.0, 1.0);
    samples[i] = std::nearbyint(value * 32768.0) / 32768.0;
  }
  return samples;
}

// Arguments: the rate, the history's stride, the gain rule.
void BM_SpectralChannel(benchmark::State& state) {
  const std::int64_t rate = state.range(0);
  SpectralOptions options;
  options.HistoryStride = state.range(1);
  options.GainRule = static_cast<SpectralGainRule>(state.range(2));
  const SpectralSettings settings = fSpectralSettings(rate, options);
  const std::vector<double> samples = fNoisySamples(rate);
  const FourierPlans plans(settings.FrameLength);
  std::vector<double> output;
  output.reserve(samples.size());
  constexpr std::size_t kBlock = 65536;
  for (auto _ : state) {
    output.clear();
    SpectralChannel channel(settings, plans);
    for (std::size_t at = 0; at < samples.size(); at += kBlock)
      channel.fPush(std::span(samples).subspan(at, std::min(kBlock, samples.size() - at)), output);
    channel.fFinish(output);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
  // Seconds of one core per second of audio (shown in milliseconds as "m").
  state.counters["core_s_per_audio_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 10.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SpectralChannel)
    ->ArgNames({"Rate", "Stride", "Rule"})
    ->Args({16000, 4, 0})
    ->Args({48000, 4, 0})
    ->Args({48000, 1, 0})
    ->Args({48000, 4, 1})
    ->Args({384000, 4, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
