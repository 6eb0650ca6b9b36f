// osdenoise-clean --method spectral end to end: recordings written by the
// test in a folder of its own, cleaned by the built program, read back.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "spectral/spectral_settings.h"
#include "support/recording.h"
#include "support/run_tool.h"

namespace osdenoise::testing {
namespace {

// Writes recordings into a temporary folder, cleans them there with the built program as a child
// process, and checks the exit status, the output, the error text and the files left behind.
// fRunClean does the running and hands back a CleanRun. fBursts and fNoiseAlone must agree on a
// cycle of 0.9 s, since the second finds the pauses of the first from the sample index and rate
// alone. Two parameterised suites run one body over file formats and over refused command lines;
// the other tests compare whole files across thread counts and methods, and check the report
// against the audio.
struct CleanRun {
  // Stays -1 when the child did not exit by itself, for instance when a signal ended it, so it
  // matches none of the exit codes the tests expect.
  int Status = -1;
  std::string Output;
  std::string Errors;
};

// Runs osdenoise-clean with `arguments` in `folder`, with no standard input.
CleanRun fRunClean(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
  const std::filesystem::path out = folder / ".stdout";
  const std::filesystem::path err = folder / ".stderr";
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(OSDENOISE_CLEAN_PROGRAM)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(OSDENOISE_CLEAN_PROGRAM, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  CleanRun run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Output = fReadText(out);
  run.Errors = fReadText(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

// More address space than any run here needs, and less than one that held a
// history of frames no recording here has would take.
constexpr long kLittleMemory = 2L << 30;

// osdenoise-clean with `arguments`, its address space limited to `bytes`.
RunOptions fCleanUnder(long bytes, const std::vector<std::string>& arguments) {
  RunOptions options;
  options.Program = OSDENOISE_CLEAN_PROGRAM;
  options.Arguments = arguments;
  options.AddressSpaceLimit = bytes;
  return options;
}

// Three seconds of white noise with a tone (its frequency set by `seed`) in
// bursts: 0.3 s on, 0.6 s off.
std::vector<double> fBursts(int rate, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> noise(0.0, 0.02);
  std::vector<double> values(static_cast<std::size_t>(3 * rate));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double tone = std::fmod(t, 0.9) < 0.3
                            ? 0.3 * std::sin(2.0 * std::numbers::pi * (300.0 + 100.0 * seed) * t)
                            : 0.0;
    values[i] = tone + noise(generator);
  }
  return values;
}

// Whether sample i lies in the middle of a stretch of noise alone.
bool fNoiseAlone(std::size_t i, int rate) {
  // A burst fills the phases from 0 to 0.3, so 0.1 s is left out on both sides of the pause, where
  // the tone's edges could still reach into the cleaned signal. At 16 kHz the first cycle gives
  // samples 6401 to 12799.
  const double phase = std::fmod(static_cast<double>(i) / rate, 0.9);
  return phase > 0.4 && phase < 0.8;
}

// The shift of `output` against `input`, between −reach and reach samples,
// at which they correlate best.
long fLag(const std::vector<double>& input, const std::vector<double>& output, long reach) {
  // A positive lag means that the output comes later than the input. On a tie the smallest lag
  // wins, because a later sum must be strictly greater.
  long best = 0;
  double bestSum = -1.0;
  const auto n = static_cast<long>(input.size());
  for (long lag = -reach; lag <= reach; ++lag) {
    double sum = 0.0;
    // Starting at -lag keeps i + lag from going below zero: at lag -300 the sum begins with input
    // 300 and output 0. The upper bound is the input's length, so `output` must be at least as
    // long.
    for (long i = std::max(0L, -lag); i < n && i + lag < n; ++i)
      sum += input[static_cast<std::size_t>(i)] * output[static_cast<std::size_t>(i + lag)];
    if (sum > bestSum) {
      bestSum = sum;
      best = lag;
    }
  }
  return best;
}

struct FormatCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and made of
  // letters and digits.
  const char* Name;
  const char* File;
  // A libsndfile format: the container and the sample encoding joined by a bitwise or. The
  // extension in File is chosen to match the container.
  int Format;
  int Rate;
  int Channels;
};

class SpectralFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SpectralFormatTest, KeepsLengthFormatAndTimingAndLowersTheNoise) {
  const FormatCase& c = GetParam();
  TemporaryFolder folder;
  std::vector<std::vector<double>> channels;
  // Channel 0 gets seed 1, channel 1 seed 2 and so on, so the channels differ in both tone and
  // noise.
  for (int channel = 0; channel < c.Channels; ++channel)
    channels.push_back(fBursts(c.Rate, 1u + static_cast<unsigned>(channel)));
  fWriteRecording(folder / c.File, c.Format, c.Rate, c.Channels, fInterleave(channels));
  const std::string cleaned = std::string("clean-") + c.File;
  const CleanRun run = fRunClean(folder.path(), {"--method", "spectral", c.File, cleaned});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Output, "");
  // The input is read back from its file too, so both sides of the comparison have been through
  // the same sample encoding.
  const Recording input = fReadRecording(folder / c.File);
  const Recording output = fReadRecording(folder / cleaned);
  EXPECT_EQ(output.Info.format, input.Info.format);
  EXPECT_EQ(output.Info.samplerate, input.Info.samplerate);
  // Channels and frames are asserted because the loops below index both recordings with one
  // channel count and one length; a mismatch in format or rate lets the test go on.
  ASSERT_EQ(output.Info.channels, input.Info.channels);
  ASSERT_EQ(output.Info.frames, input.Info.frames);
  for (int channel = 0; channel < c.Channels; ++channel) {
    const std::vector<double> before = fChannelOf(input.Values, c.Channels, channel);
    const std::vector<double> after = fChannelOf(output.Values, c.Channels, channel);
    // 300 samples are 37.5 ms at 8 kHz and 6.25 ms at 48 kHz.
    EXPECT_EQ(fLag(before, after, 300), 0) << "channel " << channel;
    // Between the bursts, noise alone: at least 10 dB quieter.
    double noiseBefore = 0.0;
    double noiseAfter = 0.0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (!fNoiseAlone(i, c.Rate)) continue;
      noiseBefore += before[i] * before[i];
      noiseAfter += after[i] * after[i];
    }
    // Both sums run over the same samples, so their ratio is the ratio of mean powers, and a tenth
    // of the power is 10 dB less.
    EXPECT_LT(noiseAfter, noiseBefore / 10.0) << "channel " << channel;
  }
}

// The cases vary container, sample encoding, rate and channel count together rather than crossing
// them.
INSTANTIATE_TEST_SUITE_P(
    Formats, SpectralFormatTest,
    ::testing::Values(
        FormatCase{"Wav16Mono16k", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1},
        FormatCase{"Wav24Stereo44k", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2},
        FormatCase{"FlacStereo48k", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2},
        FormatCase{"AiffMono8k", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1},
        FormatCase{"WavFloatThreeChannels22k", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 3}),
    [](const ::testing::TestParamInfo<FormatCase>& test) { return std::string(test.param.Name); });

TEST(SpectralCleanTest, SameBytesOnOneTwoAndAllCpus) {
  TemporaryFolder folder;
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2,
                  fInterleave({fNoisySignal(80000, 0.02, 1), fNoisySignal(80000, 0.05, 2)}));
  ASSERT_EQ(fRunClean(folder.path(), {"--method", "spectral", "in.wav", "all.wav"}).Status, 0);
  for (const char* threads : {"1", "2"}) {
    const std::string name = std::string("threads") + threads + ".wav";
    ASSERT_EQ(fRunClean(folder.path(), {"--method=spectral", "--threads", threads, "in.wav", name}).Status,
              0);
    EXPECT_EQ(fReadText(folder / name), fReadText(folder / "all.wav")) << threads << " threads";
  }
}

TEST(SpectralCleanTest, TheTimeMethodStaysTheDefault) {
  TemporaryFolder folder;
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1,
                  fNoisySignal(40000, 0.02, 5));
  ASSERT_EQ(fRunClean(folder.path(), {"in.wav", "default.wav"}).Status, 0);
  ASSERT_EQ(fRunClean(folder.path(), {"--method", "time", "in.wav", "time.wav"}).Status, 0);
  ASSERT_EQ(fRunClean(folder.path(), {"--method", "spectral", "in.wav", "spectral.wav"}).Status, 0);
  EXPECT_EQ(fReadText(folder / "time.wav"), fReadText(folder / "default.wav"));
  EXPECT_NE(fReadText(folder / "spectral.wav"), fReadText(folder / "default.wav"));
}

struct RefusalCase {
  const char* Name;
  std::vector<std::string> Arguments;
  const char* Message;
  int Rate = 8000;  // in.wav's
};

class SpectralRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SpectralRefusalTest, EndsWithStatusTwoAndCreatesNothing) {
  const RefusalCase& c = GetParam();
  TemporaryFolder folder;
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.Rate, 1,
                  fNoisySignal(8000, 0.02, 7));
  // Refused before anything is made: in little memory.
  const ToolRun run = fRunTool(folder.path(), fCleanUnder(kLittleMemory, c.Arguments));
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Errors, std::string("osdenoise-clean: ") + c.Message + "\n");
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(fFolderContents(folder.path()), std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(
    Values, SpectralRefusalTest,
    ::testing::Values(RefusalCase{"UnknownMethod",
                                  {"--method", "fft", "in.wav", "out.wav"},
                                  "--method fft: the method is time or spectral"},
                      RefusalCase{"MethodInCapitals",
                                  {"--method=Spectral", "in.wav", "out.wav"},
                                  "--method Spectral: the method is time or spectral"},
                      RefusalCase{"EmptyMethod",
                                  {"--method=", "in.wav", "out.wav"},
                                  "--method : the method is time or spectral"},
                      RefusalCase{"NoMethodGiven",
                                  {"in.wav", "out.wav", "--method"},
                                  "--method: needs a value; see osdenoise-clean --help"},
                      // Frames of 32 ms at that rate would hold 68,719,476 samples.
                      RefusalCase{"RateOfFramesTooLong",
                                  {"--method", "spectral", "in.wav", "out.wav"},
                                  "--method spectral: gives frames longer than the method takes at the 2147483647 Hz "
                                  "of in.wav; resample the recording to 66965062 Hz or less",
                                  2147483647}),
    [](const ::testing::TestParamInfo<RefusalCase>& test) { return std::string(test.param.Name); });

// Each option's limits as the manual gives them, for each method: the value
// at an edge is taken, the one beyond it refused before anything is made.
// At the recording's 300 Hz the time method's window runs from 4 ms (3 ms
// gives less than a sample) to 7,158,278 ms (2,147,483 samples); the
// spectral method reads no window, but one below 1 ms is refused at any
// rate. Neither checks alpha or beta.
struct LimitCase {
  const char* Name;
  const char* Method;
  std::vector<std::string> Options;
  const char* Refusal;  // the one line on standard error; none where the values are taken
};

class OptionLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(OptionLimits, TakesTheValueAtEachEdgeAndRefusesTheOneBeyond) {
  const LimitCase& c = GetParam();
  TemporaryFolder folder;
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 300, 1,
                  fNoisySignal(300, 0.02, 7));
  std::vector<std::string> arguments = {"--method", c.Method};
  arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
  arguments.insert(arguments.end(), {"in.wav", "out.wav"});
  const CleanRun run = fRunClean(folder.path(), arguments);
  EXPECT_EQ(run.Output, "");
  if (c.Refusal != nullptr) {
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Errors, std::string("osdenoise-clean: ") + c.Refusal + "\n");
    EXPECT_EQ(fFolderContents(folder.path()), std::vector<std::string>{"in.wav"});
    return;
  }
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(fReadRecording(folder / "out.wav").Info.frames, 300);
  // Warnings may come (no level found, no whole frame), each in the tool's words.
  std::size_t line = 0;
  for (std::size_t end; (end = run.Errors.find('\n', line)) != std::string::npos; line = end + 1)
    EXPECT_EQ(run.Errors.compare(line, 17, "osdenoise-clean: "), 0) << run.Errors;
  EXPECT_EQ(line, run.Errors.size()) << run.Errors;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, OptionLimits,
    ::testing::Values(
        LimitCase{"TimeShortestWindow", "time", {"--window", "4"}, nullptr},
        LimitCase{"TimeWindowBelowTheShortest",
                  "time",
                  {"--window", "3"},
                  "--window 3: gives frames of fewer than 2 samples at the 300 Hz of in.wav; give 4 "
                  "to 7158278 ms"},
        LimitCase{"TimeLongestWindow", "time", {"--window", "7158278"}, nullptr},
        LimitCase{"TimeWindowBeyondTheLongest",
                  "time",
                  {"--window", "7158279"},
                  "--window 7158279: gives frames longer than the method takes at the 300 Hz of "
                  "in.wav; give 4 to 7158278 ms"},
        LimitCase{"TimeWindowZero",
                  "time",
                  {"--window", "0"},
                  "--window 0: gives frames of fewer than 2 samples at every sample rate; give 1 ms or "
                  "more, such as --window 20"},
        LimitCase{"SpectralWindowOne", "spectral", {"--window", "1"}, nullptr},
        LimitCase{"SpectralWindowZero",
                  "spectral",
                  {"--window", "0"},
                  "--window 0: gives frames of fewer than 2 samples at every sample rate; give 1 ms or "
                  "more, such as --window 20"},
        LimitCase{"SpectralWindowOf32Bits", "spectral", {"--window", "2147483647"}, nullptr},
        LimitCase{"SpectralWindowBeyond32Bits",
                  "spectral",
                  {"--window", "2147483648"},
                  "--window 2147483648: does not fit a 32-bit integer; give the analysis window in "
                  "milliseconds, such as --window 20"},
        LimitCase{"TimeConfidenceJustAboveZero", "time", {"--confidence", "1e-300"}, nullptr},
        LimitCase{"TimeConfidenceZero",
                  "time",
                  {"--confidence", "0"},
                  "--confidence 0: must be above 0; the confidence of the bound on the start rank, "
                  "such as 0.95"},
        LimitCase{"TimeConfidenceJustBelowOne", "time", {"--confidence", "0.9999999999"}, nullptr},
        LimitCase{"TimeConfidenceOne",
                  "time",
                  {"--confidence", "1"},
                  "--confidence 1: must be below 1; the confidence of the bound on the start rank, "
                  "such as 0.95"},
        LimitCase{"SpectralConfidenceHalf", "spectral", {"--confidence", "0.5"}, nullptr},
        LimitCase{"SpectralConfidenceBelowHalf",
                  "spectral",
                  {"--confidence", "0.4999"},
                  "--confidence 0.4999: must be 0.5 or more for --method spectral, such as 0.95"},
        LimitCase{"SpectralConfidenceJustBelowOne", "spectral", {"--confidence", "0.9999999999"}, nullptr},
        LimitCase{"SpectralConfidenceOne",
                  "spectral",
                  {"--confidence", "1"},
                  "--confidence 1: must be below 1; the confidence of the bound on the start rank, "
                  "such as 0.95"},
        LimitCase{"TimeSnrUnchecked", "time", {"--snr", "-1"}, nullptr},
        LimitCase{"TimeSnrZero", "time", {"--snr", "0"}, nullptr},
        LimitCase{"SpectralSnrJustAboveZero", "spectral", {"--snr", "1e-300"}, nullptr},
        LimitCase{"SpectralSnrZero",
                  "spectral",
                  {"--snr", "0"},
                  "--snr 0: must be above 0 for --method spectral, such as 5"},
        LimitCase{"TimeAlphaAndBetaUnchecked", "time", {"--alpha", "-1", "--beta", "2"}, nullptr},
        LimitCase{"SpectralAlphaAndBetaUnread", "spectral", {"--alpha", "-1", "--beta", "2"}, nullptr},
        LimitCase{"TimeOneThread", "time", {"--threads", "1"}, nullptr},
        LimitCase{"TimeNoThread",
                  "time",
                  {"--threads", "0"},
                  "--threads 0: give a whole number of threads, 1 or more"},
        LimitCase{"SpectralOneThread", "spectral", {"--threads", "1"}, nullptr},
        LimitCase{"SpectralNoThread",
                  "spectral",
                  {"--threads", "0"},
                  "--threads 0: give a whole number of threads, 1 or more"},
        // More threads than CPUs are taken, and as many as there are CPUs used.
        LimitCase{"TimeThreadsOf32Bits", "time", {"--threads", "2147483647"}, nullptr},
        LimitCase{"SpectralThreadsOf32Bits", "spectral", {"--threads", "2147483647"}, nullptr},
        LimitCase{"SpectralThreadsBeyond32Bits",
                  "spectral",
                  {"--threads", "2147483648"},
                  "--threads 2147483648: give a whole number of threads, 1 or more"}),
    [](const ::testing::TestParamInfo<LimitCase>& test) { return std::string(test.param.Name); });

// The power of `values` in each of the bands 1 to `bands` − 1 of a plain
// transform of 2·bands samples, bin by bin, summed over frames half a frame
// apart under a periodic Hann window: bands 62.5 Hz wide at 8 kHz for 64.
std::vector<double> fBandPowers(const std::vector<double>& values, int bands) {
  const auto n = static_cast<std::size_t>(2 * bands);
  std::vector<double> powers(static_cast<std::size_t>(bands), 0.0);
  for (std::size_t start = 0; start + n <= values.size(); start += n / 2) {
    for (std::size_t bin = 1; bin < powers.size(); ++bin) {
      double re = 0.0;
      double im = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double sample = values[start + i] * (0.5 - 0.5 * std::cos(phase));
        re += sample * std::cos(phase * static_cast<double>(bin));
        im -= sample * std::sin(phase * static_cast<double>(bin));
      }
      powers[bin] += re * re + im * im;
    }
  }
  return powers;
}

struct FloorCase {
  const char* Name;
  const char* Snr;
  double MostDb;  // 5·snr
};
void PrintTo(const FloorCase& c, std::ostream* out) { *out << c.Name; }

class SpectralGainFloor : public ::testing::TestWithParam<FloorCase> {};

// No band is lowered by more than 5·snr dB: the gain's floor is an
// amplitude of −5·snr dB. On white noise, which is all noise, the bands come
// down towards that floor (at least halfway, so that the floor is what is
// measured), and none further; at the smallest snr none comes down at all.
TEST_P(SpectralGainFloor, LowersNoBandOfWhiteNoiseByMoreThanFiveTimesSnrDecibels) {
  const FloorCase& c = GetParam();
  TemporaryFolder folder;
  std::mt19937 generator(17);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::vector<double> values(6 * 8000);
  for (double& value : values) value = noise(generator);
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, values);
  const CleanRun run =
      fRunClean(folder.path(), {"--method", "spectral", "--snr", c.Snr, "in.wav", "out.wav"});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  const Recording input = fReadRecording(folder / "in.wav");
  const Recording output = fReadRecording(folder / "out.wav");
  if (c.MostDb == 0.0) {
    EXPECT_EQ(output.Values, input.Values);
  }
  const std::vector<double> before = fBandPowers(input.Values, 32);
  const std::vector<double> after = fBandPowers(output.Values, 32);
  for (std::size_t band = 1; band < before.size(); ++band) {
    const double lowered = 10.0 * std::log10(before[band] / after[band]);
    EXPECT_LE(lowered, c.MostDb + 0.2) << "band " << band;
    EXPECT_GE(lowered, c.MostDb / 2.0) << "band " << band;
  }
}

INSTANTIATE_TEST_SUITE_P(Snr, SpectralGainFloor,
                         ::testing::Values(FloorCase{"Smallest", "1e-300", 0.0},
                                           FloorCase{"Half", "0.5", 2.5}, FloorCase{"One", "1", 5.0}),
                         [](const ::testing::TestParamInfo<FloorCase>& test) {
                           return std::string(test.param.Name);
                         });

TEST(SpectralCleanTest, ReportsTheMethodInBothForms) {
  TemporaryFolder folder;
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1,
                  fNoisySignal(32000, 0.02, 9));
  const CleanRun text =
      fRunClean(folder.path(), {"--method", "spectral", "--report", "in.wav", "a.wav"});
  ASSERT_EQ(text.Status, 0) << text.Errors;
  // 2 s at 16 kHz: frames a quarter of 512 samples apart, three before the
  // first sample.
  EXPECT_NE(text.Output.find("\nmethod      spectral\n"), std::string::npos) << text.Output;
  EXPECT_NE(text.Output.find(
                "\nchannel 1   253 of 253 frames found a level, the first at 0.00 s; noise floor "),
            std::string::npos)
      << text.Output;
  const CleanRun json =
      fRunClean(folder.path(), {"--method", "spectral", "--report=json", "in.wav", "b.wav"});
  ASSERT_EQ(json.Status, 0) << json.Errors;
  EXPECT_NE(json.Output.find(R"("output": "b.wav", "method": "spectral", )"), std::string::npos)
      << json.Output;
  EXPECT_NE(json.Output.find(R"("analysis_frames": 253, )"), std::string::npos) << json.Output;
  EXPECT_NE(json.Output.find(R"("frames_with_level": 253, "first_level_seconds": 0, )"), std::string::npos)
      << json.Output;
  // The floors: lower after than before.
  const auto number = [&](const std::string& key) {
    const std::size_t at = json.Output.find("\"" + key + "\": ");
    EXPECT_NE(at, std::string::npos) << key;
    return std::stod(json.Output.substr(at + key.size() + 4));
  };
  EXPECT_LT(number("noise_floor_after_db"), number("noise_floor_before_db") - 10.0);
  // One pass gives the change over the whole channel, as the files read back
  // give it, and none over the quietest tenth. (The library writes 16 bits
  // at a scale of 32767 and reads them at 32768: 0.00027 dB.)
  EXPECT_NE(json.Output.find(R"("noise_change_db": null, "level_change_db": )"), std::string::npos)
      << json.Output;
  const auto sum = [](const std::vector<double>& powers) {
    double total = 0.0;
    for (const double power : powers) total += power;
    return total;
  };
  const double expected =
      10.0 * std::log10(sum(fFramePowers(fReadRecording(folder / "b.wav").Values, 320)) /
                        sum(fFramePowers(fReadRecording(folder / "in.wav").Values, 320)));
  EXPECT_NEAR(number("level_change_db"), expected, 1e-3);
  char overall[64];
  std::snprintf(overall, sizeof overall, "; change none in the quietest tenth, %.1f dB overall\n",
                number("level_change_db"));
  EXPECT_NE(text.Output.find(overall), std::string::npos) << text.Output;
}

// Values that are not finite in a float recording of 8 kHz: the channel,
// the first sample and how many follow, and the value.
struct NotFiniteRun {
  int Channel;
  std::size_t First;
  std::size_t Count;
  double Value;
};

struct NotFiniteCase {
  const char* Name;
  int Channels;
  std::vector<NotFiniteRun> Runs;
};

class NotFiniteTest : public ::testing::TestWithParam<NotFiniteCase> {};

// The number a JSON report gives for `key` in the channel's object; NaN for null.
double fJsonNumber(const std::string& json, int channel, const std::string& key) {
  const std::size_t object = json.find("{\"channel\": " + std::to_string(channel + 1) + ",");
  const std::size_t at = json.find("\"" + key + "\": ", object);
  if (object == std::string::npos || at == std::string::npos) return -1e300;
  const std::string value = json.substr(at + key.size() + 4);
  return value.starts_with("null") ? std::nan("") : std::stod(value);
}

// The noise floor of one channel, its 20 ms frames that hold a value that
// is not finite left out.
double fFiniteFloorDb(const std::vector<double>& channel, std::size_t frame) {
  std::vector<double> powers;
  for (const double power : fFramePowers(channel, frame))
    if (std::isfinite(power)) powers.push_back(power);
  std::sort(powers.begin(), powers.end());
  const std::size_t tenth = std::max<std::size_t>(1, powers.size() / 10);
  double sum = 0.0;
  for (std::size_t i = 0; i < tenth; ++i) sum += powers[i];
  return 10.0 * std::log10(sum / static_cast<double>(tenth));
}

// Each method leaves the values that are not finite as they were, and
// touches no other sample with them: the spectral method passes the frames
// that hold them through and cleans every other frame as it cleans the
// recording with those values 0. One warning names them; the report's
// figures leave them out.
TEST_P(NotFiniteTest, StayWhereTheyAreAndTouchNothingElse) {
  const NotFiniteCase& c = GetParam();
  const int rate = 8000;
  const std::size_t length = 8000;
  TemporaryFolder folder;
  std::vector<std::vector<double>> channels;
  for (int channel = 0; channel < c.Channels; ++channel)
    channels.push_back(fNoisySignal(length, 0.02, 3u + static_cast<unsigned>(channel)));
  // Frame k of the spectral method covers its hops k − 3 to k.
  const auto hop = static_cast<std::size_t>(fSpectralFrameLength(rate) / 4);
  std::vector<std::vector<bool>> held(channels.size(), std::vector<bool>(length / hop + 4, false));
  std::vector<std::vector<double>> zeroed = channels;
  for (const NotFiniteRun& run : c.Runs) {
    for (std::size_t i = run.First; i < run.First + run.Count; ++i) {
      channels[static_cast<std::size_t>(run.Channel)][i] = run.Value;
      zeroed[static_cast<std::size_t>(run.Channel)][i] = 0.0;
      for (std::size_t k = i / hop; k <= i / hop + 3; ++k)
        held[static_cast<std::size_t>(run.Channel)][k] = true;
    }
  }
  const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  fWriteRecording(folder / "in.wav", format, rate, c.Channels, fInterleave(channels));
  fWriteRecording(folder / "zero.wav", format, rate, c.Channels, fInterleave(zeroed));
  std::size_t count = 0;
  for (const NotFiniteRun& run : c.Runs) count += run.Count;
  const NotFiniteRun& first = c.Runs.front();

  for (const char* method : {"spectral", "time"}) {
    SCOPED_TRACE(method);
    const bool spectral = std::string(method) == "spectral";
    ASSERT_EQ(fRunClean(folder.path(), {"-q", "--method", method, "zero.wav", "zero-out.wav"}).Status,
              0);
    const CleanRun run =
        fRunClean(folder.path(), {"--method", method, "--report=json", "in.wav", "out.wav"});
    ASSERT_EQ(run.Status, 0) << run.Errors;
    // One line, naming how many and where the first is.
    EXPECT_EQ(std::count(run.Errors.begin(), run.Errors.end(), '\n'), 1) << run.Errors;
    EXPECT_TRUE(run.Errors.starts_with("osdenoise-clean: in.wav: " + std::to_string(count) +
                                       (count == 1 ? " value is NaN or infinite, the first"
                                                   : " values are NaN or infinite, the first")))
        << run.Errors;
    const std::string channelText = c.Channels == 1
                                        ? ""
                                        : " in channel " + std::to_string(first.Channel + 1) +
                                              " of " + std::to_string(c.Channels);
    char where[96];
    std::snprintf(where, sizeof where, "%s at %.3f s (sample %zu); out.wav holds ",
                  channelText.c_str(), static_cast<double>(first.First) / rate, first.First);
    EXPECT_NE(run.Errors.find(where), std::string::npos) << run.Errors;
    const CleanRun quiet =
        fRunClean(folder.path(), {"-q", "--method", method, "in.wav", "quiet.wav"});
    EXPECT_EQ(quiet.Errors, "");

    const Recording input = fReadRecording(folder / "in.wav");
    const Recording output = fReadRecording(folder / "out.wav");
    const Recording reference = fReadRecording(folder / "zero-out.wav");
    const std::vector<double> quietValues = fReadRecording(folder / "quiet.wav").Values;
    ASSERT_EQ(quietValues.size(), output.Values.size());
    EXPECT_EQ(std::memcmp(quietValues.data(), output.Values.data(),
                          quietValues.size() * sizeof(double)),
              0);
    for (int channel = 0; channel < c.Channels; ++channel) {
      SCOPED_TRACE("channel " + std::to_string(channel + 1));
      const auto index = static_cast<std::size_t>(channel);
      const std::vector<double> before = fChannelOf(input.Values, c.Channels, channel);
      const std::vector<double> after = fChannelOf(output.Values, c.Channels, channel);
      const std::vector<double> zeroAfter = fChannelOf(reference.Values, c.Channels, channel);
      ASSERT_EQ(after.size(), length);
      for (std::size_t i = 0; i < length; ++i) {
        if (!std::isfinite(before[i])) {
          ASSERT_EQ(std::memcmp(&after[i], &before[i], sizeof(double)), 0) << "sample " << i;
        } else if (!spectral) {
          ASSERT_TRUE(std::isfinite(after[i])) << "sample " << i;
        } else if (std::none_of(held[index].begin() + static_cast<std::ptrdiff_t>(i / hop),
                                held[index].begin() + static_cast<std::ptrdiff_t>(i / hop + 4),
                                [](bool h) { return h; })) {
          ASSERT_EQ(after[i], zeroAfter[i]) << "sample " << i;
        } else {
          ASSERT_TRUE(std::isfinite(after[i])) << "sample " << i;
        }
      }
      EXPECT_NEAR(fJsonNumber(run.Output, channel, "noise_floor_before_db"),
                  fFiniteFloorDb(before, rate / 50), 1e-9);
      for (const char* figure : {"noise_floor_after_db", "level_change_db"})
        EXPECT_TRUE(std::isfinite(fJsonNumber(run.Output, channel, figure)))
            << figure << " in " << run.Output;
      if (!spectral) {
        EXPECT_TRUE(std::isfinite(fJsonNumber(run.Output, channel, "noise_change_db"))) << run.Output;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, NotFiniteTest,
    ::testing::Values(NotFiniteCase{"OneNaNMono", 1, {{0, 4000, 1, std::nan("")}}},
                      NotFiniteCase{"OnePlusInfinityMono",
                                    1,
                                    {{0, 4000, 1, std::numeric_limits<double>::infinity()}}},
                      NotFiniteCase{"RunOfNaNsMono", 1, {{0, 3000, 500, std::nan("")}}},
                      NotFiniteCase{"OneNaNInTheSecondOfTwo", 2, {{1, 2500, 1, std::nan("")}}},
                      NotFiniteCase{"InfinitiesInBoth",
                                    2,
                                    {{0, 3001, 1, std::numeric_limits<double>::infinity()},
                                     {1, 5000, 1, -std::numeric_limits<double>::infinity()}}},
                      NotFiniteCase{"RunOfNaNsInTheFirstOfTwo", 2, {{0, 1000, 700, std::nan("")}}}),
    [](const ::testing::TestParamInfo<NotFiniteCase>& test) { return std::string(test.param.Name); });

// A file cut short costs what its length needs: a recording of one sample
// frame holds the four frames of the method that cover it, in every channel.
struct ShortRecordingCase {
  const char* Name;
  int Channels;
  long MostKilobytes;  // the tool's peak resident set, libraries and threads included
};

class SpectralShortRecordingTest : public ::testing::TestWithParam<ShortRecordingCase> {};

TEST_P(SpectralShortRecordingTest, TakesMemoryForItsLengthAlone) {
  const ShortRecordingCase& c = GetParam();
  TemporaryFolder folder;
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, c.Channels,
                  fNoisySignal(static_cast<std::size_t>(c.Channels), 0.02, 3));
  const ToolRun run =
      fRunTool(folder.path(),
               fCleanUnder(kLittleMemory, {"--method", "spectral", "in.wav", "out.wav"}));
  ASSERT_EQ(run.Status, 0) << run.Errors;
  // The sanitizers' shadow memory takes up to some three times the tool's own.
  EXPECT_LT(run.PeakKilobytes, fLimitsAddressSpace() ? c.MostKilobytes : 4 * c.MostKilobytes);
  const Recording output = fReadRecording(folder / "out.wav");
  EXPECT_EQ(output.Info.channels, c.Channels);
  EXPECT_EQ(output.Info.frames, 1);
}

INSTANTIATE_TEST_SUITE_P(Channels, SpectralShortRecordingTest,
                         ::testing::Values(ShortRecordingCase{"Channels128", 128, 160 * 1024},
                                           ShortRecordingCase{"Channels1024", 1024, 512 * 1024}),
                         [](const ::testing::TestParamInfo<ShortRecordingCase>& test) {
                           return std::string(test.param.Name);
                         });

// A WAV file of 8-bit samples whose header gives `frames` frames, all of
// them there in the file but never written: a hole, which takes no room on
// the disk.
void fWriteUnwrittenWav(const std::filesystem::path& path, int rate, int channels,
                        std::uint32_t frames) {
  const std::uint32_t bytes = frames * static_cast<std::uint32_t>(channels);
  std::string header;
  const auto number = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) header += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  header += "RIFF";
  number(36 + bytes, 4);
  header += "WAVEfmt ";
  number(16, 4);  // the format chunk's size
  number(1, 2);   // integer samples
  number(static_cast<std::uint32_t>(channels), 2);
  number(static_cast<std::uint32_t>(rate), 4);
  number(static_cast<std::uint32_t>(rate * channels), 4);  // bytes a second
  number(static_cast<std::uint32_t>(channels), 2);         // bytes a frame
  number(8, 2);                                            // bits a sample
  header += "data";
  number(bytes, 4);
  fWriteText(path, header);
  std::filesystem::resize_file(path, header.size() + bytes);
}

TEST(SpectralCleanTest, RefusesAHistoryBeyondTheMemoryAndCreatesNothing) {
  if (!fLimitsAddressSpace()) GTEST_SKIP() << "the sanitizers need the address space unlimited";
  TemporaryFolder folder;
  // 4 s of 512 channels: each channel's history is full.
  fWriteUnwrittenWav(folder / "in.wav", 48000, 512, 4 * 48000);
  const ToolRun run =
      fRunTool(folder.path(),
               fCleanUnder(kLittleMemory, {"--method", "spectral", "in.wav", "out.wav"}));
  EXPECT_EQ(run.Status, 1);
  const std::string start =
      "osdenoise-clean: not enough memory for the spectral method's history of 512 channels at 48000 Hz (";
  const std::string end = " values); free some memory or clean a shorter recording\n";
  EXPECT_TRUE(run.Errors.starts_with(start) && run.Errors.ends_with(end)) << run.Errors;
  // More than the limit holds, in values of 8 bytes.
  if (run.Errors.starts_with(start)) {
    EXPECT_GT(std::stoll(run.Errors.substr(start.size())), kLittleMemory / 8) << run.Errors;
  }
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(fFolderContents(folder.path()), std::vector<std::string>{"in.wav"});
}

}  // namespace
}  // namespace osdenoise::testing
