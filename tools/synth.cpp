// Writes a noisy test recording: a few gliding, pulsing tones (a stand-in for
// speech) over steady Gaussian noise, the same values on every run. It writes
// one second at a time, so recordings of any length take little memory. An
// OUTPUT ending in .w64 is a Sony Wave64 file (no 4 GiB limit); any other is
// a WAV file.
//
//   osdenoise-synth OUTPUT SECONDS RATE CHANNELS [pcm16|pcm24|float [NOISE [tones|noise|clean]]]
//
// NOISE is the standard deviation of the noise at full scale 1 (0.03 unless
// given); "noise" leaves the tones out, for a recording of steady noise
// alone, and "clean" leaves the noise out, for the tones as they would be
// without it.

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

int fEncoding(const std::string& name) {
  if (name == "pcm16") return SF_FORMAT_PCM_16;
  if (name == "pcm24") return SF_FORMAT_PCM_24;
  if (name == "float") return SF_FORMAT_FLOAT;
  return 0;
}

int fContainer(const std::string& path) {
  return path.ends_with(".w64") ? SF_FORMAT_W64 : SF_FORMAT_WAV;
}

// The tones come and go like syllables, one envelope cycle every 0.4 s.
double fVoice(double t, int channel) {
  constexpr double kPi = 3.14159265358979323846;
  const double envelope = std::pow(std::sin(kPi * t / 0.4), 2.0) * (std::fmod(t, 2.0) < 1.4);
  const double pitch = 180.0 + 40.0 * std::sin(2.0 * kPi * 0.5 * t) + 15.0 * channel;
  double voice = 0.0;
  for (int harmonic = 1; harmonic <= 6; ++harmonic) {
    voice += std::sin(2.0 * kPi * pitch * harmonic * t) / harmonic;
  }
  return 0.25 * envelope * voice;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 8) {
    std::fprintf(stderr,
                 "usage: osdenoise-synth OUTPUT SECONDS RATE CHANNELS "
                 "[pcm16|pcm24|float [NOISE [tones|noise|clean]]]\n");
    return 2;
  }
  const double seconds = std::atof(argv[2]);
  const int rate = std::atoi(argv[3]);
  const int channels = std::atoi(argv[4]);
  const int encoding = fEncoding(argc >= 6 ? argv[5] : "pcm16");
  const double deviation = argc >= 7 ? std::atof(argv[6]) : 0.03;
  const std::string content = argc >= 8 ? argv[7] : "tones";
  if (seconds <= 0.0 || rate <= 0 || channels <= 0 || encoding == 0 || !(deviation > 0.0) ||
      (content != "tones" && content != "noise" && content != "clean")) {
    std::fprintf(stderr,
                 "osdenoise-synth: give a positive length, rate and channel count, a "
                 "format, a positive noise deviation, and tones, noise or clean\n");
    return 2;
  }
  const bool tones = content != "noise";
  const bool noisy = content != "clean";
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = fContainer(argv[1]) | encoding;
  SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "osdenoise-synth: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  std::mt19937_64 generator(20261222);
  std::normal_distribution<double> noise(0.0, deviation);
  const auto frames = static_cast<long long>(seconds * rate);
  std::vector<double> block(static_cast<std::size_t>(rate) * channels);
  for (long long start = 0; start < frames; start += rate) {
    const long long count = std::min<long long>(rate, frames - start);
    for (long long i = 0; i < count; ++i) {
      const double t = static_cast<double>(start + i) / rate;
      for (int channel = 0; channel < channels; ++channel) {
        block[static_cast<std::size_t>(i * channels + channel)] =
            (tones ? fVoice(t, channel) : 0.0) + (noisy ? noise(generator) : 0.0);
      }
    }
    if (sf_writef_double(file, block.data(), count) != count) {
      std::fprintf(stderr, "osdenoise-synth: %s: %s\n", argv[1], sf_strerror(file));
      sf_close(file);
      return 1;
    }
  }
  return sf_close(file) == 0 ? 0 : 1;
}
