// osdenoise-clean as installed: the result of an osdenoise run with the same
// values, under the names given; its checks, statuses, report and signals.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/recording.h"
#include "support/run_tool.h"

namespace osdenoise {
namespace {

namespace fs = std::filesystem;
using namespace osdenoise::testing;

// The build installed once into a prefix of its own, for every test of this
// process.
const fs::path& fInstalledBin() {
  static const std::unique_ptr<TemporaryFolder> prefix = [] {
    auto made = std::make_unique<TemporaryFolder>();
    const int status = fRunProgram(made->path(), {OSDENOISE_CMAKE, "--install", OSDENOISE_BUILD_DIR,
                                                  "--prefix", made->path().string()});
    EXPECT_EQ(status, 0) << "cmake --install failed";
    return made;
  }();
  static const fs::path bin = prefix->path() / "bin";
  return bin;
}

ToolRun fClean(const fs::path& folder, const std::vector<std::string>& arguments) {
  RunOptions options;
  options.Program = fInstalledBin() / "osdenoise-clean";
  options.Arguments = arguments;
  return fRunTool(folder, options);
}

// Runs another of the build's programs in `folder` and returns what it printed.
std::string fOutputOf(const fs::path& folder, const std::string& program,
                      const std::vector<std::string>& arguments) {
  RunOptions options;
  options.Program = program;
  options.Arguments = arguments;
  const ToolRun run = fRunTool(folder, options);
  EXPECT_EQ(run.Status, 0) << program << ": " << run.Errors;
  return run.Output;
}

struct Values {
  int Window;
  double Confidence, SNR, Alpha, Beta;
};
constexpr Values kDefaults{20, 0.95, 5, 1.5, 0.1};

// What osdenoise makes of `input` in `folder` with these values, read back.
Recording fOsdenoiseResult(const fs::path& folder, const std::string& input, const Values& v) {
  TemporaryFolder run;
  fs::copy_file(folder / input, run / input);
  fWriteText(run / "param", fParamText(input, v.Window, v.Confidence, v.SNR, v.Alpha, v.Beta));
  const ToolRun done = fRunTool(run.path());
  EXPECT_EQ(done.Status, 0) << done.Errors;
  return fReadRecording(run / "output.wav");
}

// The same recording: format, rate, channels and every sample to the bit.
void fExpectSameRecording(const Recording& got, const Recording& want) {
  EXPECT_EQ(got.Info.format, want.Info.format);
  EXPECT_EQ(got.Info.samplerate, want.Info.samplerate);
  EXPECT_EQ(got.Info.channels, want.Info.channels);
  ASSERT_EQ(got.Values.size(), want.Values.size());
  EXPECT_TRUE(got.Values.empty() || std::memcmp(got.Values.data(), want.Values.data(),
                                                got.Values.size() * sizeof(double)) == 0);
}

// Noise over a pulsing tone, in which every frame finds a level at snr 5.
void fRecord(const fs::path& path, int format, int channels, int rate = 8000, double seconds = 1) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<std::vector<double>> each;
  for (int c = 0; c < channels; ++c) each.push_back(fNoisySignal(frames, 0.02 * (c + 1), 7 + c));
  fWriteRecording(path, format, rate, channels, fInterleave(each));
}

struct FormatCase {
  const char* Name;
  const char* File;
  int Format;
  int Channels;
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.Name; }

class EveryFormat : public ::testing::TestWithParam<FormatCase> {
 protected:
  TemporaryFolder folder_;
};

// Silent on success, and the output is osdenoise's with the values given.
TEST_P(EveryFormat, WritesWhatOsdenoiseWritesWithTheSameValues) {
  const FormatCase& c = GetParam();
  fRecord(folder_ / c.File, c.Format, c.Channels);
  const std::string out = std::string("out") + fs::path(c.File).extension().string();
  const ToolRun run = fClean(folder_.path(), {"--window", "25", "--confidence", "0.9", "--snr", "4",
                                              "--alpha", "2", "--beta", "0.05", c.File, out});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(run.Errors, "");
  fExpectSameRecording(fReadRecording(folder_ / out),
                       fOsdenoiseResult(folder_.path(), c.File, {25, 0.9, 4, 2, 0.05}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EveryFormat,
    ::testing::Values(FormatCase{"Wav16", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
                      FormatCase{"Wav24", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
                      FormatCase{"Flac", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
                      FormatCase{"Aiff", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1},
                      FormatCase{"StereoWav", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2}),
    [](const auto& test) { return std::string(test.param.Name); });

class CleanTest : public ::testing::Test {
 protected:
  void SetUp() override { fRecord(folder_ / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1); }
  TemporaryFolder folder_;
};

// Whatever the thread count, the defaults give osdenoise's result.
TEST_F(CleanTest, DefaultsAreThoseOfTheReadme) {
  const Recording expected = fOsdenoiseResult(folder_.path(), "in.wav", kDefaults);
  for (const std::vector<std::string>& threads :
       {std::vector<std::string>{}, {"--threads", "1"}, {"--threads=3"}}) {
    std::vector<std::string> arguments = threads;
    arguments.insert(arguments.end(), {"in.wav", "out.wav"});
    const ToolRun run = fClean(folder_.path(), arguments);
    ASSERT_EQ(run.Status, 0) << run.Errors;
    fExpectSameRecording(fReadRecording(folder_ / "out.wav"), expected);
  }
}

// The param file's input line is not used, and options given win.
TEST_F(CleanTest, ParamFileGivesTheValuesTheOptionsDoNot) {
  fWriteText(folder_ / "p", fParamText("elsewhere.wav", 30, 0.9, 3, 1.2, 0.2));
  ToolRun run = fClean(folder_.path(), {"--param", "p", "in.wav", "out.wav"});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  fExpectSameRecording(fReadRecording(folder_ / "out.wav"),
                       fOsdenoiseResult(folder_.path(), "in.wav", {30, 0.9, 3, 1.2, 0.2}));
  run = fClean(folder_.path(), {"--snr", "6", "--param", "p", "--beta=0", "in.wav", "out.wav"});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  fExpectSameRecording(fReadRecording(folder_ / "out.wav"),
                       fOsdenoiseResult(folder_.path(), "in.wav", {30, 0.9, 6, 1.2, 0}));
}

struct UsageCase {
  const char* Name;
  std::vector<std::string> Arguments;
  const char* Message;  // the start of the one line on standard error
};
void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.Name; }

class Refused : public CleanTest, public ::testing::WithParamInterface<UsageCase> {};

// Status 2, the option or operand named, and nothing created.
TEST_P(Refused, WithStatus2NamingTheOptionAndCreatingNothing) {
  const UsageCase& c = GetParam();
  fWriteText(folder_ / "p", fParamText("in.wav", 20, 1, 5, 1.5, 0.1));
  fWriteText(folder_ / "short", "[source]\ninput = in.wav\nwindow = 20\n");
  fRecord(folder_ / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1);
  const std::vector<std::string> before = fFolderContents(folder_.path());
  const ToolRun run = fClean(folder_.path(), c.Arguments);
  EXPECT_EQ(run.Status, 2) << run.Errors;
  EXPECT_EQ(run.Errors.rfind(std::string("osdenoise-clean: ") + c.Message, 0), 0u) << run.Errors;
  EXPECT_EQ(std::count(run.Errors.begin(), run.Errors.end(), '\n'), 1) << run.Errors;
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(fFolderContents(folder_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Usage, Refused,
    ::testing::Values(
        UsageCase{"ConfidenceOne",
                  {"--confidence", "1", "in.wav", "o.wav"},
                  "--confidence 1: must be below 1"},
        UsageCase{"ConfidenceZero",
                  {"--confidence=0", "in.wav", "o.wav"},
                  "--confidence 0: must be above 0"},
        UsageCase{"ConfidenceNotANumber",
                  {"--confidence", "high", "in.wav", "o.wav"},
                  "--confidence high: not a number"},
        UsageCase{"SnrWithUnit", {"--snr", "5dB", "in.wav", "o.wav"}, "--snr 5dB: not a number"},
        UsageCase{"AlphaEmpty", {"--alpha", "", "in.wav", "o.wav"}, "--alpha : not a number"},
        UsageCase{"WindowWithUnit",
                  {"--window", "20ms", "in.wav", "o.wav"},
                  "--window 20ms: not a whole number"},
        UsageCase{"WindowBeyond32Bits",
                  {"--window", "4294967296", "in.wav", "o.wav"},
                  "--window 4294967296: does not fit a 32-bit integer"},
        UsageCase{"WindowOfNoFrame",
                  {"--window", "0", "in.wav", "o.wav"},
                  "--window 0: gives frames of fewer than 2 samples at every sample rate; give 1 "
                  "ms or more, such as --window 20"},
        UsageCase{"WindowOfNoFrameBeforeTheRecordingOpens",
                  {"--window", "-3", "missing.wav", "o.wav"},
                  "--window -3: gives frames of fewer than 2 samples at every sample rate"},
        UsageCase{
            "WindowTooLong",
            {"--window", "268436", "in.wav", "o.wav"},
            "--window 268436: gives frames longer than the method takes at the 8000 Hz of in.wav"},
        UsageCase{"ParamConfidenceOne",
                  {"--param", "p", "in.wav", "o.wav"},
                  "p: confidence 1: must be below 1"},
        UsageCase{"ParamMissingValues",
                  {"--param", "short", "in.wav", "o.wav"},
                  "--param short: no value for confidence, snr, alpha, beta"},
        UsageCase{"ParamMissing",
                  {"--param", "none", "in.wav", "o.wav"},
                  "--param none: cannot be read: No such file or directory"},
        UsageCase{"UnknownOption", {"--loud", "in.wav", "o.wav"}, "--loud: unknown option"},
        UsageCase{"UnknownLetter", {"-x", "in.wav", "o.wav"}, "-x: unknown option"},
        UsageCase{"ValueMissing", {"in.wav", "o.wav", "--snr"}, "--snr: needs a value"},
        UsageCase{"ReportForm",
                  {"--report=xml", "in.wav", "o.wav"},
                  "--report=xml: the report is text or json"},
        UsageCase{
            "NoThreads", {"--threads", "0", "in.wav", "o.wav"}, "--threads 0: give a whole number"},
        UsageCase{"NoOperands", {}, "INPUT and OUTPUT are missing"},
        UsageCase{"OutputMissing", {"in.wav"}, "OUTPUT is missing"},
        UsageCase{"ThreeOperands", {"in.wav", "o.wav", "p.wav"}, "give one INPUT and one OUTPUT"},
        UsageCase{"OtherContainer",
                  {"in.flac", "o.wav"},
                  "o.wav: its extension names another container than in.flac, which is FLAC"},
        UsageCase{"OtherContainerUpperCase",
                  {"in.wav", "o.AIFF"},
                  "o.AIFF: its extension names another container than in.wav"}),
    [](const auto& test) { return std::string(test.param.Name); });

// Status 1, the recording named; nothing created.
TEST_F(CleanTest, RecordingThatCannotBeReadEndsWithStatus1) {
  fWriteText(folder_ / "notes.txt", "not a recording\n");
  const struct {
    const char* Input;
    const char* Message;
  } cases[] = {
      {"missing.wav", "osdenoise-clean: missing.wav: cannot be opened: No such file or directory"},
      {"notes.txt", "osdenoise-clean: notes.txt: cannot be read as a recording: "}};
  for (const auto& c : cases) {
    const ToolRun run = fClean(folder_.path(), {c.Input, "o.wav"});
    EXPECT_EQ(run.Status, 1) << c.Input;
    EXPECT_EQ(run.Errors.rfind(c.Message, 0), 0u) << run.Errors;
    EXPECT_EQ(fFolderContents(folder_.path()), (std::vector<std::string>{"in.wav", "notes.txt"}));
  }
}

TEST_F(CleanTest, NoClobberLeavesAnExistingOutputAndSaysSo) {
  fWriteText(folder_ / "out.wav", "an earlier result");
  ToolRun run = fClean(folder_.path(), {"-n", "in.wav", "out.wav"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Errors, "osdenoise-clean: out.wav: exists; left as it is (--no-clobber)\n");
  EXPECT_EQ(fReadText(folder_ / "out.wav"), "an earlier result");
  run = fClean(folder_.path(), {"--no-clobber", "-q", "in.wav", "out.wav"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(fReadText(folder_ / "out.wav"), "an earlier result");
  run = fClean(folder_.path(), {"-n", "in.wav", "new.wav"});
  EXPECT_EQ(run.Status, 0) << run.Errors;
  fExpectSameRecording(fReadRecording(folder_ / "new.wav"),
                       fOsdenoiseResult(folder_.path(), "in.wav", kDefaults));
}

// Whatever holds OUTPUT's name is left as it is, without being followed or
// opened: a symbolic link to nowhere (its target is not made), a link to a
// file, a FIFO (whose opening would wait for a reader).
TEST_F(CleanTest, NoClobberLeavesLinksAndFifosAsTheyAre) {
  fWriteText(folder_ / "kept.wav", "kept");
  fs::create_symlink("gone.wav", folder_ / "nowhere.wav");
  fs::create_symlink("kept.wav", folder_ / "linked.wav");
  ASSERT_EQ(mkfifo((folder_ / "fifo.wav").c_str(), 0600), 0);
  for (const std::string output : {"nowhere.wav", "linked.wav", "fifo.wav"}) {
    const ToolRun run = fClean(folder_.path(), {"-n", "in.wav", output});
    EXPECT_EQ(run.Status, 0) << output;
    EXPECT_EQ(run.Errors, "osdenoise-clean: " + output + ": exists; left as it is (--no-clobber)\n");
  }
  EXPECT_EQ(fs::read_symlink(folder_ / "nowhere.wav"), "gone.wav");
  EXPECT_EQ(fs::read_symlink(folder_ / "linked.wav"), "kept.wav");
  EXPECT_EQ(fReadText(folder_ / "kept.wav"), "kept");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder_ / "fifo.wav")));
  EXPECT_EQ(fFolderContents(folder_.path()),
            (std::vector<std::string>{"fifo.wav", "in.wav", "kept.wav", "linked.wav", "nowhere.wav"}));
}

TEST_F(CleanTest, CleansInPlace) {
  const Recording expected = fOsdenoiseResult(folder_.path(), "in.wav", kDefaults);
  const ToolRun run = fClean(folder_.path(), {"in.wav", "in.wav"});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  fExpectSameRecording(fReadRecording(folder_ / "in.wav"), expected);
  EXPECT_EQ(fFolderContents(folder_.path()), (std::vector<std::string>{"in.wav"}));
}

// Warnings speak of this command's options; -q keeps them back.
TEST_F(CleanTest, WarningsNameTheOptionsAndQuietKeepsThemBack) {
  // Steady noise, in which no frame finds a level at snr 1.
  std::mt19937 generator(5);
  std::normal_distribution<double> gauss(0.0, 0.01);
  std::vector<double> noise(8000);
  for (double& value : noise) value = gauss(generator);
  fWriteRecording(folder_ / "steady.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, noise);
  ToolRun run = fClean(folder_.path(), {"--snr", "1", "steady.wav", "o.wav"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Errors,
            "osdenoise-clean: steady.wav: no frame showed a measurable noise level at --snr 1, so "
            "nothing was taken away; a larger --snr finds levels in more frames\n");
  run = fClean(folder_.path(), {"-q", "--snr", "1", "steady.wav", "o.wav"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Errors, "");
}

TEST_F(CleanTest, HelpAndVersion) {
  ToolRun run = fClean(folder_.path(), {"--help"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Output.rfind("Usage: osdenoise-clean [OPTIONS] INPUT OUTPUT\n", 0), 0u);
  run = fClean(folder_.path(), {"-V"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Output, "osdenoise-clean " OSDENOISE_VERSION "\n");
}

// The report's counts and floors are those of the demo's meters on the
// same files: the level survey, and the noise floor of the recording read
// back. The floor after is that of the values handed to the encoder, which
// rounds them.
struct ReportCase {
  const char* Name;
  int Channels;
};
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.Name; }

class Report : public ::testing::TestWithParam<ReportCase> {
 protected:
  TemporaryFolder folder_;
};

double fMeterDecibels(const std::string& printed) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(printed, match, std::regex("noise floor (-?[0-9.]+) dB")))
      << printed;
  return match.empty() ? 0.0 : std::stod(match[1]);
}

std::vector<std::string> fAll(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex expression(pattern);
  for (std::sregex_iterator m(text.begin(), text.end(), expression); m != std::sregex_iterator();
       ++m) {
    found.push_back((*m)[1]);
  }
  return found;
}

std::string fOneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Stereo of two equal channels, so that each channel's floor is the floor
// the meter measures over both.
TEST_P(Report, CountsAndFloorsAreThoseOfTheDemosMeters) {
  const int channels = GetParam().Channels;
  const std::vector<double> noisy = fNoisySignal(3 * 22050, 0.02, 3);
  fWriteRecording(folder_ / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, channels,
                  channels == 1 ? noisy : fInterleave({noisy, noisy}));
  const ToolRun json = fClean(folder_.path(), {"--report=json", "in.wav", "out.wav"});
  ASSERT_EQ(json.Status, 0) << json.Errors;
  const double before = fMeterDecibels(fOutputOf(folder_.path(), OSDENOISE_NOISEFLOOR, {"in.wav"}));
  const double after = fMeterDecibels(fOutputOf(folder_.path(), OSDENOISE_NOISEFLOOR, {"out.wav"}));
  // The survey counts the frames of every channel, which are alike here.
  const std::string survey =
      fOutputOf(folder_.path(), OSDENOISE_LEVELSURVEY, {"20", "0.95", "5", "in.wav"});
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(survey, counts,
                                std::regex(": ([0-9]+) of ([0-9]+) frames.*the first at 0.00 s")))
      << survey;
  const std::string found = std::to_string(std::stoll(counts[1]) / channels);
  const std::string frames = std::to_string(std::stoll(counts[2]) / channels);

  EXPECT_EQ(
      json.Output.rfind("{\"input\": \"in.wav\", \"output\": \"out.wav\", \"format\": \"WAV "
                        "(Microsoft)\", \"encoding\": \"Signed 16 bit PCM\", \"rate\": 22050, "
                        "\"frames\": 66150, \"analysis_frames\": " +
                            frames + ", \"channels\": [",
                        0),
      0u)
      << json.Output;
  EXPECT_EQ(json.Output.back(), '\n');
  const auto withLevel = fAll(json.Output, "\"frames_with_level\": ([0-9]+)");
  const auto beforeDb = fAll(json.Output, "\"noise_floor_before_db\": ([-0-9.e+]+)");
  const auto afterDb = fAll(json.Output, "\"noise_floor_after_db\": ([-0-9.e+]+)");
  const auto noiseChange = fAll(json.Output, "\"noise_change_db\": ([-0-9.e+]+)");
  const auto levelChange = fAll(json.Output, "\"level_change_db\": ([-0-9.e+]+)");
  ASSERT_EQ(withLevel.size(), static_cast<std::size_t>(channels));
  ASSERT_EQ(noiseChange.size(), static_cast<std::size_t>(channels));
  ASSERT_EQ(levelChange.size(), static_cast<std::size_t>(channels));
  ASSERT_EQ(beforeDb.size(), static_cast<std::size_t>(channels));
  ASSERT_EQ(afterDb.size(), static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    EXPECT_EQ(withLevel[c], found);
    EXPECT_EQ(fOneDecimal(std::stod(beforeDb[c])), fOneDecimal(before));
    EXPECT_NEAR(std::stod(afterDb[c]), after, 0.051);
    EXPECT_LT(std::stod(afterDb[c]), std::stod(beforeDb[c]) - 3);
  }

  const ToolRun text = fClean(folder_.path(), {"--report", "in.wav", "out.wav"});
  ASSERT_EQ(text.Status, 0) << text.Errors;
  std::string expected =
      "input       in.wav\n"
      "output      out.wav\n"
      "format      WAV (Microsoft), Signed 16 bit PCM\n"
      "rate        22050 Hz\n"
      "frames      66150\n";
  for (int c = 0; c < channels; ++c) {
    expected += "channel " + std::to_string(c + 1) + "   " + withLevel[c] + " of " + frames +
                " frames found a level, the first at 0.00 s; noise floor " +
                fOneDecimal(std::stod(beforeDb[c])) + " dB before, " +
                fOneDecimal(std::stod(afterDb[c])) + " dB after; change " +
                fOneDecimal(std::stod(noiseChange[c])) + " dB in the quietest tenth, " +
                fOneDecimal(std::stod(levelChange[c])) + " dB overall\n";
  }
  EXPECT_EQ(text.Output, expected);
}

INSTANTIATE_TEST_SUITE_P(Channels, Report,
                         ::testing::Values(ReportCase{"Mono", 1}, ReportCase{"EqualStereo", 2}),
                         [](const auto& test) { return std::string(test.param.Name); });

// A channel without a level and a recording without a whole 20 ms frame
// give null, not a number that is none.
TEST_F(CleanTest, ReportGivesNullForWhatIsNotThere) {
  fWriteRecording(folder_ / "tiny.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                  std::vector<double>(100, 0.25));
  const ToolRun run =
      fClean(folder_.path(), {"-q", "--window", "2", "--report=json", "tiny.wav", "o.wav"});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_NE(run.Output.find("\"noise_floor_before_db\": null, \"noise_floor_after_db\": null"),
            std::string::npos)
      << run.Output;
}

// A name as the report gives it, read by a strict JSON parser from the
// report's bytes decoded as strict UTF-8 (NaN and Infinity refused): its
// readable form is what a UTF-8 reader makes of its bytes (each broken
// sequence one U+FFFD), and beside a name that is not UTF-8 its bytes in hex
// give it back; a UTF-8 name has none. Prints what differs.
constexpr const char* kReadReportNames = R"(
import json, sys
def refuse(word): raise ValueError(word + ' is not JSON')
report = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'), parse_constant=refuse)
for key, name in (('input', bytes.fromhex(sys.argv[2])), ('output', bytes.fromhex(sys.argv[3]))):
    if report[key] != name.decode('utf-8', 'replace'):
        print(key, 'reads', ascii(report[key]))
    try:
        name.decode('utf-8')
        lossless = None
    except UnicodeDecodeError:
        lossless = name.hex()
    if report.get(key + '_bytes') != lossless:
        print(key + '_bytes is', report.get(key + '_bytes'), 'not', lossless)
)";

std::string fHex(const std::string& bytes) {
  std::string hex;
  for (const char c : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    hex += digits;
  }
  return hex;
}

struct NameCase {
  const char* Name;
  std::string Stem;  // INPUT is Stem.wav, OUTPUT oStem, without an extension
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.Name; }

class ReportedName : public CleanTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ReportedName, IsStrictJsonThatGivesTheNameBack) {
  ASSERT_FALSE(std::string(OSDENOISE_PYTHON3).empty()) << "python3 is missing; install it";
  const std::string input = GetParam().Stem + ".wav";
  const std::string output = "o" + GetParam().Stem;
  fs::copy_file(folder_ / "in.wav", folder_ / input);
  for (const char* method : {"time", "spectral"}) {
    SCOPED_TRACE(method);
    const ToolRun run =
        fClean(folder_.path(), {"--method", method, "--report=json", "--", input, output});
    ASSERT_EQ(run.Status, 0) << run.Errors;
    fWriteText(folder_ / "report.json", run.Output);
    RunOptions check;
    check.Program = OSDENOISE_PYTHON3;
    check.Arguments = {"-c", kReadReportNames, "report.json", fHex(input), fHex(output)};
    const ToolRun read = fRunTool(folder_.path(), check);
    EXPECT_EQ(read.Status, 0) << read.Errors << run.Output;
    EXPECT_EQ(read.Output, "") << run.Output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReportedName,
    ::testing::Values(NameCase{"Backslash", "back\\slash"}, NameCase{"Quote", "a \"quoted\" take"},
                      NameCase{"ControlBytes", "\x01start\tand\nnew\x1fline"},
                      NameCase{"Delete", "del\x7f"}, NameCase{"Utf8", "caf\xc3\xa9 \xf0\x9f\x8e\xa4"},
                      NameCase{"InvalidByte", "caf\xff"},
                      NameCase{"CutSequence", "cut \xe2\x82"},
                      NameCase{"CutSequenceBeforeMore", "cut \xf0\x9f\x8e" "and more"},
                      NameCase{"Overlong", "over\xc0\xaflong \xe0\x80\xaf"},
                      NameCase{"Surrogate", "half \xed\xa0\x80"},
                      NameCase{"BeyondUnicode", "big \xf4\x90\x80\x80"}),
    [](const auto& test) { return std::string(test.param.Name); });

// A stopped run leaves the earlier output or a complete one, nothing else,
// and ends by the signal that stopped it.
struct SignalCase {
  const char* Name;
  int Signal;
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.Name; }

class Stopped : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Stopped, LeavesTheEarlierOrACompleteOutputAndEndsByTheSignal) {
  const int signal = GetParam().Signal;
  TemporaryFolder folder;
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1,
                  fNoisySignal(60 * 48000, 0.05, 21));
  const Recording complete = fOsdenoiseResult(folder.path(), "in.wav", kDefaults);
  fWriteText(folder / "out.wav", "an earlier result");
  RunOptions options;
  options.Program = fInstalledBin() / "osdenoise-clean";
  options.Arguments = {"in.wav", "out.wav"};
  options.WhileRunning = [&](pid_t tool) {
    ASSERT_TRUE(fAwaitOutputWrite(tool, folder.path())) << "the run ended before its write";
    kill(tool, signal);
  };
  const ToolRun run = fRunTool(folder.path(), options);
  EXPECT_EQ(run.Signal, signal) << "status " << run.Status << ": " << run.Errors;
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(fFolderContents(folder.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
  if (fReadText(folder / "out.wav") != "an earlier result") {
    fExpectSameRecording(fReadRecording(folder / "out.wav"), complete);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopped,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
}  // namespace osdenoise
