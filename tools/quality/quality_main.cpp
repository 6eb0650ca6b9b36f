// Mixes test recordings and measures what a denoiser did to the speech in
// them, for scripts/quality. One-channel WAV (or any file libsndfile reads).
//
//   osdenoise-quality mix REFERENCE NOISE SNR OUTPUT
//     writes REFERENCE plus the start of NOISE, scaled so that the speech's
//     power over the frames that hold it, over the noise's mean power, is SNR
//     dB, as 16-bit PCM WAV at REFERENCE's rate;
//   osdenoise-quality measure REFERENCE NOISY [CLEANED...]
//     prints a tab-separated row for NOISY and for every CLEANED file, each
//     first aligned with REFERENCE (the lag of the largest cross-correlation,
//     then cut or padded to REFERENCE's length): the lag in samples, the
//     length difference, the SNR after the best gain match and its change
//     from NOISY's, the change of the energy in speech-free frames from
//     NOISY's, the speech's gain, the STOI, and the isolated tonal bursts
//     per second of pause and the kurtosis of the pauses' power (musical
//     noise, in 32 ms frames).

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "quality/musical_noise.h"
#include "quality/speech_measures.h"
#include "quality/stoi.h"

namespace {

using namespace osdenoise::quality;

// Frames of 20 ms tell speech from pauses; a frame more than 40 dB below the
// loudest holds no speech.
constexpr std::int64_t kFramesPerSecond = 50;
constexpr double kDynamicRangeDb = 40.0;

struct Recording {
  std::vector<double> Values;
  std::int64_t Rate = 0;
};

// Thrown with the file's name and what failed; main words the message.
struct FileFailure : std::runtime_error {
  FileFailure(const std::string& path, const std::string& what)
      : std::runtime_error(path + ": " + what) {}
};

// A command line that names no task this program does.
struct UsageFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Recording fRead(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr)
    throw FileFailure(path, std::string("cannot be read: ") + sf_strerror(nullptr));
  if (info.channels != 1) {
    sf_close(file);
    throw FileFailure(path, "has " + std::to_string(info.channels) +
                                " channels; give one-channel recordings");
  }
  Recording recording;
  recording.Rate = info.samplerate;
  recording.Values.resize(static_cast<std::size_t>(info.frames));
  const sf_count_t read = sf_read_double(file, recording.Values.data(), info.frames);
  sf_close(file);
  if (read != info.frames)
    throw FileFailure(path, "is cut off: fewer values than its header gives");
  return recording;
}

void fWrite(const std::string& path, const std::vector<double>& values, std::int64_t rate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr)
    throw FileFailure(path, std::string("cannot be created: ") + sf_strerror(nullptr));
  const auto count = static_cast<sf_count_t>(values.size());
  const sf_count_t written = sf_write_double(file, values.data(), count);
  const int closed = sf_close(file);
  if (written != count || closed != 0) throw FileFailure(path, "cannot be written whole");
}

double fNumber(const std::string& text, const char* what) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
    throw UsageFailure(std::string(what) + " '" + text + "' is not a number");
  }
  return value;
}

void fMix(const std::string& referencePath, const std::string& noisePath, double snrDb,
          const std::string& outputPath) {
  const Recording reference = fRead(referencePath);
  const Recording noise = fRead(noisePath);
  if (noise.Rate != reference.Rate)
    throw FileFailure(noisePath, "has another sample rate than " + referencePath);
  if (noise.Values.size() < reference.Values.size())
    throw FileFailure(noisePath, "is shorter than " + referencePath);
  const std::int64_t frame = reference.Rate / kFramesPerSecond;
  const std::vector<bool> speechFree = fSpeechFreeFrames(reference.Values, frame, kDynamicRangeDb);
  const double speechPower = fActiveSpeechPower(reference.Values, speechFree, frame);
  double noiseEnergy = 0.0;
  for (std::size_t i = 0; i < reference.Values.size(); ++i)
    noiseEnergy += noise.Values[i] * noise.Values[i];
  const double noisePower = noiseEnergy / static_cast<double>(reference.Values.size());
  if (noisePower == 0.0) throw FileFailure(noisePath, "is silent");
  const double scale = std::sqrt(speechPower / noisePower * std::pow(10.0, -snrDb / 10.0));
  std::vector<double> mixed(reference.Values.size());
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    mixed[i] = reference.Values[i] + scale * noise.Values[i];
    if (std::fabs(mixed[i]) > 1.0)
      throw FileFailure(outputPath, "would clip: give quieter speech or noise");
  }
  fWrite(outputPath, mixed, reference.Rate);
}

void fMeasure(const std::string& referencePath, const std::vector<std::string>& paths) {
  const Recording reference = fRead(referencePath);
  const auto length = static_cast<std::int64_t>(reference.Values.size());
  const std::int64_t frame = reference.Rate / kFramesPerSecond;
  const std::vector<bool> speechFree = fSpeechFreeFrames(reference.Values, frame, kDynamicRangeDb);
  std::vector<double> noisy;
  double noisySnr = 0.0;
  std::printf(
      "file\tlag\tlength_difference\tsnr_db\tsnr_gain_db\tnoise_change_db\tspeech_gain_db\tstoi"
      "\tbursts_per_second\tpause_kurtosis\n");
  for (const std::string& path : paths) {
    const Recording recording = fRead(path);
    if (recording.Rate != reference.Rate)
      throw FileFailure(path, "has another sample rate than " + referencePath);
    try {
      const std::int64_t lag = fFindLag(reference.Values, recording.Values, reference.Rate / 4);
      const std::vector<double> aligned = fAlign(recording.Values, lag, length);
      const SpeechMatch match = fMatchSpeech(reference.Values, aligned);
      if (noisy.empty()) {
        noisy = aligned;
        noisySnr = match.SnrDb;
      }
      const double noiseChange = fNoiseChangeDb(noisy, aligned, speechFree, frame);
      const double stoi =
          fShortTimeObjectiveIntelligibility(reference.Values, aligned, reference.Rate);
      const MusicalNoise musical = fMusicalNoise(aligned, speechFree, frame, reference.Rate);
      std::printf("%s\t%lld\t%lld\t%.3f\t%.3f\t%.3f\t%.3f\t%.4f\t%.2f\t%.3f\n", path.c_str(),
                  static_cast<long long>(lag),
                  static_cast<long long>(static_cast<std::int64_t>(recording.Values.size()) - length),
                  match.SnrDb, match.SnrDb - noisySnr, noiseChange,
                  20.0 * std::log10(std::fabs(match.Gain)), stoi, musical.BurstsPerSecond,
                  musical.Kurtosis);
    } catch (const std::invalid_argument& failure) {
      throw FileFailure(path, std::string("cannot be measured against ") + referencePath + ": " +
                                  failure.what());
    }
  }
}

constexpr const char* kUsage =
    "usage: osdenoise-quality mix REFERENCE NOISE SNR OUTPUT\n"
    "       osdenoise-quality measure REFERENCE NOISY [CLEANED...]\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (arguments.size() == 5 && arguments[0] == "mix") {
      fMix(arguments[1], arguments[2], fNumber(arguments[3], "SNR"), arguments[4]);
    } else if (arguments.size() >= 3 && arguments[0] == "measure") {
      fMeasure(arguments[1], {arguments.begin() + 2, arguments.end()});
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  } catch (const UsageFailure& failure) {
    std::fprintf(stderr, "osdenoise-quality: %s\n%s", failure.what(), kUsage);
    return 2;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "osdenoise-quality: %s\n", failure.what());
    return 1;
  }
  return 0;
}
