// osdenoise-quality end to end: it mixes speech with noise at the level
// asked for, and measures outputs only once they are aligned with the speech.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/recording.h"

namespace osdenoise::testing {
namespace {

constexpr int kRate = 16000;

struct QualityRun {
  int Status = -1;
  std::string Output;
};

// Runs the program with the arguments (no quoting needed: temporary paths
// hold no blanks), its standard error thrown away.
QualityRun fRunQuality(const std::vector<std::string>& arguments) {
  std::string command = OSDENOISE_QUALITY_BINARY;
  for (const std::string& argument : arguments) {
    command += ' ';
    command += argument;
  }
  command += " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  QualityRun run;
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.Output.append(buffer, n);
  const int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Speech-like: noise in syllables, four a second, after 0.5 s of silence;
// every 20 ms frame after that silence holds speech.
std::vector<double> fSpeech(double seconds) {
  std::mt19937_64 generator(1);
  std::normal_distribution<double> normal;
  std::vector<double> speech(static_cast<std::size_t>(seconds * kRate), 0.0);
  for (std::size_t n = kRate / 2; n < speech.size(); ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double envelope = 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 4.0 * t);
    speech[n] = 0.05 * envelope * normal(generator);
  }
  return speech;
}

std::vector<double> fNoise(std::size_t count) {
  std::mt19937_64 generator(2);
  std::normal_distribution<double> normal;
  std::vector<double> noise(count);
  for (double& value : noise) value = 0.1 * normal(generator);
  return noise;
}

// The measures' rows by file name, each a map from column name to text.
std::map<std::string, std::map<std::string, std::string>> fRows(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  std::vector<std::string> columns;
  std::map<std::string, std::map<std::string, std::string>> rows;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> values;
    for (std::string field; std::getline(fields, field, '\t');) values.push_back(field);
    if (columns.empty()) {
      columns = values;
      continue;
    }
    for (std::size_t c = 0; c < columns.size() && c < values.size(); ++c)
      rows[values[0]][columns[c]] = values[c];
  }
  return rows;
}

double fActiveSnrDb(const std::vector<double>& speech, const std::vector<double>& mixture) {
  // The frames of 20 ms that hold speech: here, every frame after the first 0.5 s.
  double speechEnergy = 0.0;
  double noiseEnergy = 0.0;
  for (std::size_t n = kRate / 2; n < speech.size(); ++n) speechEnergy += speech[n] * speech[n];
  for (std::size_t n = 0; n < speech.size(); ++n) {
    noiseEnergy += (mixture[n] - speech[n]) * (mixture[n] - speech[n]);
  }
  return 10.0 * std::log10(speechEnergy / static_cast<double>(speech.size() - kRate / 2) /
                           (noiseEnergy / static_cast<double>(speech.size())));
}

TEST(QualityTool, MixesAtTheLevelAskedFor) {
  TemporaryFolder folder;
  const std::vector<double> speech = fSpeech(2.0);
  fWriteRecording(folder / "clean.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, kRate, 1, speech);
  fWriteRecording(folder / "noise.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, kRate, 1,
                  fNoise(speech.size() + 100));
  for (const double level : {0.0, 10.0}) {
    const std::string mixture = (folder / "mixture.wav").string();
    ASSERT_EQ(fRunQuality({"mix", (folder / "clean.wav").string(), (folder / "noise.wav").string(),
                           std::to_string(level), mixture})
                  .Status,
              0);
    const Recording mixed = fReadRecording(mixture);
    ASSERT_EQ(mixed.Values.size(), speech.size());
    EXPECT_EQ(mixed.Info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NEAR(fActiveSnrDb(speech, mixed.Values), level, 0.01) << level;
  }
}

TEST(QualityTool, MeasuresEachOutputAlignedWithTheSpeech) {
  TemporaryFolder folder;
  const std::vector<double> speech = fSpeech(2.0);
  const std::vector<double> noise = fNoise(speech.size());
  std::vector<double> noisy(speech.size());
  for (std::size_t n = 0; n < noisy.size(); ++n) noisy[n] = speech[n] + 0.3 * noise[n];
  // What other denoisers hand back: the input late by 400 samples, or 1024
  // samples short; and the input at half its level.
  std::vector<double> late(400, 0.0);
  late.insert(late.end(), noisy.begin(), noisy.end());
  const std::vector<double> shorter(noisy.begin(), noisy.end() - 1024);
  std::vector<double> halved = noisy;
  for (double& value : halved) value *= 0.5;
  const int format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
  fWriteRecording(folder / "clean.wav", format, kRate, 1, speech);
  fWriteRecording(folder / "noisy.wav", format, kRate, 1, noisy);
  fWriteRecording(folder / "late.wav", format, kRate, 1, late);
  fWriteRecording(folder / "shorter.wav", format, kRate, 1, shorter);
  fWriteRecording(folder / "halved.wav", format, kRate, 1, halved);

  std::vector<std::string> arguments = {"measure", (folder / "clean.wav").string()};
  for (const char* name : {"noisy.wav", "late.wav", "shorter.wav", "halved.wav"}) {
    arguments.push_back((folder / name).string());
  }
  const QualityRun run = fRunQuality(arguments);
  ASSERT_EQ(run.Status, 0);
  auto rows = fRows(run.Output);
  auto row = [&](const char* name) { return rows[(folder / name).string()]; };
  EXPECT_EQ(row("noisy.wav")["lag"], "0");
  EXPECT_EQ(row("noisy.wav")["snr_gain_db"], "0.000");
  EXPECT_EQ(row("noisy.wav")["noise_change_db"], "0.000");
  // Aligned, the late copy is the input itself.
  EXPECT_EQ(row("late.wav")["lag"], "400");
  EXPECT_EQ(row("late.wav")["length_difference"], "400");
  for (const char* column : {"snr_db", "snr_gain_db", "noise_change_db", "speech_gain_db", "stoi",
                             "bursts_per_second", "pause_kurtosis"}) {
    EXPECT_EQ(row("late.wav")[column], row("noisy.wav")[column]) << column;
  }
  EXPECT_EQ(row("shorter.wav")["lag"], "0");
  EXPECT_EQ(row("shorter.wav")["length_difference"], "-1024");
  // Half the level: 6 dB off the speech and off the pauses, the same SNR and STOI.
  EXPECT_NEAR(std::stod(row("halved.wav")["speech_gain_db"]) -
                  std::stod(row("noisy.wav")["speech_gain_db"]),
              20.0 * std::log10(0.5), 0.002);
  EXPECT_EQ(row("halved.wav")["noise_change_db"], "-6.021");
  EXPECT_EQ(row("halved.wav")["snr_gain_db"], "0.000");
  EXPECT_EQ(row("halved.wav")["stoi"], row("noisy.wav")["stoi"]);
  // Nor does a gain change the musical noise; white noise has the kurtosis of Gaussian power.
  EXPECT_EQ(row("halved.wav")["bursts_per_second"], row("noisy.wav")["bursts_per_second"]);
  EXPECT_EQ(row("halved.wav")["pause_kurtosis"], row("noisy.wav")["pause_kurtosis"]);
  EXPECT_NEAR(std::stod(row("noisy.wav")["pause_kurtosis"]), 9.0, 1.5);
}

TEST(QualityTool, RefusesWhatItCannotMeasure) {
  TemporaryFolder folder;
  fWriteRecording(folder / "clean.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, fSpeech(2.0));
  fWriteRecording(folder / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, fSpeech(4.0));
  fWriteRecording(folder / "other-rate.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, fSpeech(2.0));
  const std::string clean = (folder / "clean.wav").string();
  EXPECT_EQ(fRunQuality({"measure", clean, (folder / "stereo.wav").string()}).Status, 1);
  EXPECT_EQ(fRunQuality({"measure", clean, (folder / "other-rate.wav").string()}).Status, 1);
  EXPECT_EQ(fRunQuality({"measure", clean, (folder / "missing.wav").string()}).Status, 1);
  EXPECT_EQ(fRunQuality({"mix", clean, clean, "loud", (folder / "out.wav").string()}).Status, 2);
  EXPECT_EQ(fRunQuality({"measure", clean}).Status, 2);
  EXPECT_FALSE(std::filesystem::exists(folder / "out.wav"));
}

}  // namespace
}  // namespace osdenoise::testing
