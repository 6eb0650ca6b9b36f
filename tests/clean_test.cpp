// osdenoise-clean as installed: the result of an osdenoise run with the same
// values, under the names given; its checks, statuses, report and signals.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Steady noise, in which no frame finds a level at --snr 1: the run says so
// between its passes, where RunOptions::HoldFirstMessage then holds it.
void fRecordSteadyNoise(const fs::path& path) {
  std::mt19937 generator(5);
  std::normal_distribution<double> gauss(0.0, 0.01);
  std::vector<double> noise(8000);
  for (double& value : noise) value = gauss(generator);
  fWriteRecording(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, noise);
}
const std::string kNoLevelAtSnr1 =
    "osdenoise-clean: steady.wav: no frame showed a measurable noise level at --snr 1, so nothing "
    "was taken away; a larger --snr finds levels in more frames\n";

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
  fWriteText(folder_ / "wide", "[source]\ninput = in.wav\nwindow = 4294967296\n");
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
        UsageCase{"ConfidenceNaN",
                  {"--confidence", "nan", "in.wav", "o.wav"},
                  "--confidence nan: must lie between 0 and 1"},
        UsageCase{"AbbreviatedOption",
                  {"--conf=1", "in.wav", "o.wav"},
                  "--confidence 1: must be below 1"},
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
        UsageCase{"WindowTooLong",
                  {"--window", "268436", "in.wav", "o.wav"},
                  "--window 268436: gives frames longer than the method takes at the 8000 Hz of in.wav"},
        UsageCase{"ParamConfidenceOne",
                  {"--param", "p", "in.wav", "o.wav"},
                  "p: confidence 1: must be below 1"},
        UsageCase{"ParamWindowBeyond32Bits",
                  {"--param", "wide", "in.wav", "o.wav"},
                  "--param wide: its window value does not fit a 32-bit integer"},
        UsageCase{"ParamMissingValues",
                  {"--param", "short", "in.wav", "o.wav"},
                  "--param short: no value for confidence, snr, alpha, beta"},
        UsageCase{"ParamMissing",
                  {"--param", "none", "in.wav", "o.wav"},
                  "--param none: cannot be read: No such file or directory"},
        UsageCase{"UnknownOption", {"--loud", "in.wav", "o.wav"}, "--loud: unknown option"},
        UsageCase{"UnknownLetter", {"-x", "in.wav", "o.wav"}, "-x: unknown option"},
        UsageCase{"ValueMissing", {"in.wav", "o.wav", "--snr"}, "--snr: needs a value"},
        UsageCase{"SharedStartOfAName",
                  {"--p", "p", "in.wav", "o.wav"},
                  "--p: could be --param or --preserve; give more of its name"},
        UsageCase{"FlagWithValue", {"--quiet=yes", "in.wav", "o.wav"}, "--quiet: takes no value"},
        UsageCase{"ReportFormAfterABlank",
                  {"--report", "json", "in.wav", "o.wav"},
                  "--report json: write --report=json"},
        UsageCase{"ReportForm",
                  {"--report=xml", "in.wav", "o.wav"},
                  "--report=xml: the report is text or json"},
        UsageCase{"NoThreads", {"--threads", "0", "in.wav", "o.wav"}, "--threads 0: give a whole number"},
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
  } cases[] = {{"missing.wav",
                "osdenoise-clean: missing.wav: cannot be opened: No such file or directory"},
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

// Each entry of the folder with its kind and what it holds or leads to.
std::vector<std::string> fSnapshot(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const std::string& name : fFolderContents(folder)) {
    const fs::path path = folder / name;
    if (fs::is_symlink(path)) {
      entries.push_back(name + " -> " + fs::read_symlink(path).string());
    } else if (fs::is_fifo(path)) {
      entries.push_back(name + " (FIFO)");
    } else {
      entries.push_back(name + ": " + fReadText(path));
    }
  }
  return entries;
}

// Whatever stands under OUTPUT is kept: a link is neither followed nor
// written through, so a link that leads nowhere gets no target.
struct ExistingCase {
  const char* Name;
  void (*Make)(const fs::path& folder);
};
void PrintTo(const ExistingCase& c, std::ostream* out) { *out << c.Name; }

class NoClobber : public CleanTest, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(NoClobber, LeavesWhatStandsUnderOutputAsItIs) {
  GetParam().Make(folder_.path());
  const std::vector<std::string> before = fSnapshot(folder_.path());
  const ToolRun run = fClean(folder_.path(), {"-n", "in.wav", "out.wav"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Errors, "osdenoise-clean: out.wav: exists; left as it is (--no-clobber)\n");
  EXPECT_EQ(fSnapshot(folder_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NoClobber,
    ::testing::Values(ExistingCase{"LinkToNothing",
                                   [](const fs::path& folder) {
                                     fs::create_symlink("nowhere.wav", folder / "out.wav");
                                   }},
                      ExistingCase{"LinkToAFile",
                                   [](const fs::path& folder) {
                                     fWriteText(folder / "earlier.wav", "an earlier result");
                                     fs::create_symlink("earlier.wav", folder / "out.wav");
                                   }},
                      ExistingCase{"NamedPipe",
                                   [](const fs::path& folder) {
                                     ASSERT_EQ(mkfifo((folder / "out.wav").c_str(), 0600), 0);
                                   }}),
    [](const auto& test) { return std::string(test.param.Name); });

// A file that comes under OUTPUT after the run looked is kept as well, and
// the result dropped: while the recording comes through a FIFO, before
// anything is made, or between the passes, when the result is all but done.
struct ComingCase {
  const char* Name;
  bool ThroughAFifo;
  const char* Method;
};
void PrintTo(const ComingCase& c, std::ostream* out) { *out << c.Name; }

class NoClobberLater : public ::testing::TestWithParam<ComingCase> {
 protected:
  TemporaryFolder folder_;
};

TEST_P(NoClobberLater, KeepsAFileThatCameMeanwhile) {
  const bool fifo = GetParam().ThroughAFifo;
  fRecordSteadyNoise(folder_ / "steady.wav");
  const std::string bytes = fReadText(folder_ / "steady.wav");
  if (fifo) {
    fs::remove(folder_ / "steady.wav");
    ASSERT_EQ(mkfifo((folder_ / "steady.wav").c_str(), 0600), 0);
  }
  RunOptions options;
  options.Program = fInstalledBin() / "osdenoise-clean";
  options.Arguments = {"-n", "--method", GetParam().Method, "--snr", "1", "steady.wav", "out.wav"};
  options.HoldFirstMessage = !fifo;
  options.WhileRunning = [&](pid_t tool) {
    if (!fifo) {
      ASSERT_TRUE(fAwaitOutputWrite(tool, folder_.path())) << "the run ended before its write";
      fWriteText(folder_ / "out.wav", "precious");
      return;
    }
    const int writer = fOpenOnceRead(tool, folder_ / "steady.wav");
    ASSERT_GE(writer, 0) << "the run ended before it read the recording";
    const std::size_t half = bytes.size() / 2;
    EXPECT_EQ(write(writer, bytes.data(), half), static_cast<ssize_t>(half));
    fWriteText(folder_ / "out.wav", "precious");
    EXPECT_EQ(write(writer, bytes.data() + half, bytes.size() - half),
              static_cast<ssize_t>(bytes.size() - half));
    close(writer);
  };
  const ToolRun run = fRunTool(folder_.path(), options);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Errors, (fifo ? "" : kNoLevelAtSnr1) +
                            "osdenoise-clean: out.wav: appeared while the recording was being "
                            "cleaned; left as it is and the result dropped (--no-clobber)\n");
  EXPECT_EQ(fReadText(folder_ / "out.wav"), "precious");
  EXPECT_EQ(fFolderContents(folder_.path()), (std::vector<std::string>{"out.wav", "steady.wav"}));
}

INSTANTIATE_TEST_SUITE_P(When, NoClobberLater,
                         ::testing::Values(ComingCase{"WhileTheRecordingComes", true, "time"},
                                           ComingCase{"WhileTheRecordingComesSpectral", true,
                                                      "spectral"},
                                           ComingCase{"BetweenThePasses", false, "time"}),
                         [](const auto& test) { return std::string(test.param.Name); });

// A write into the recording whose modification time is then set back
// (touch -r) still stops the run: the change of the file's status tells it.
TEST(ChangedRecording, WithItsTimeSetBackStopsTheRun) {
  TemporaryFolder folder;
  const fs::path recording = folder / "steady.wav";
  fRecordSteadyNoise(recording);
  struct stat before {};
  ASSERT_EQ(stat(recording.c_str(), &before), 0);
  RunOptions options;
  options.Program = fInstalledBin() / "osdenoise-clean";
  options.Arguments = {"--snr", "1", "steady.wav", "out.wav"};
  options.HoldFirstMessage = true;
  options.WhileRunning = [&](pid_t tool) {
    ASSERT_TRUE(fAwaitOutputWrite(tool, folder.path())) << "the run ended before its write";
    const int fd = open(recording.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // The status's time may keep its value within the clock's tick; the
    // write is made again until it moves, as a later write would move it.
    struct stat after {};
    do {
      ASSERT_EQ(pwrite(fd, "", 2, before.st_size - 2), 2);
      ASSERT_EQ(futimens(fd, times), 0);
      ASSERT_EQ(fstat(fd, &after), 0);
    } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
             after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    close(fd);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  };
  const ToolRun run = fRunTool(folder.path(), options);
  EXPECT_EQ(run.Status, 1);
  // The first pass may end before the write or after it.
  EXPECT_TRUE(run.Errors.ends_with(
      "osdenoise-clean: steady.wav: changed while it was being cleaned (its size or time of "
      "change differs); clean it again once nothing writes to it\n"))
      << run.Errors;
  EXPECT_EQ(fFolderContents(folder.path()), std::vector<std::string>{"steady.wav"});
}

// A name as long as the folder allows is cleaned as any other, and one
// beyond it is refused before the work, with nothing made.
TEST_F(CleanTest, NameAsLongAsTheFolderAllows) {
  const auto longest = static_cast<std::size_t>(pathconf(folder_.path().c_str(), _PC_NAME_MAX));
  const std::string longestName = std::string(longest - 4, 'n') + ".wav";
  ToolRun run = fClean(folder_.path(), {"in.wav", longestName});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  fExpectSameRecording(fReadRecording(folder_ / longestName),
                       fOsdenoiseResult(folder_.path(), "in.wav", kDefaults));
  EXPECT_EQ(fFolderContents(folder_.path()), (std::vector<std::string>{"in.wav", longestName}));
  fs::remove(folder_ / longestName);
  const std::string tooLong = "n" + longestName;
  run = fClean(folder_.path(), {"in.wav", tooLong});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Errors, "osdenoise-clean: " + tooLong +
                            ": cannot be created: File name too long; give a name of at most " +
                            std::to_string(longest) + " bytes\n");
  EXPECT_EQ(fFolderContents(folder_.path()), std::vector<std::string>{"in.wav"});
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
  fRecordSteadyNoise(folder_ / "steady.wav");
  ToolRun run = fClean(folder_.path(), {"--snr", "1", "steady.wav", "o.wav"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Errors, kNoLevelAtSnr1);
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
  EXPECT_TRUE(std::regex_search(printed, match, std::regex("noise floor (-?[0-9.]+) dB"))) << printed;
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

  EXPECT_EQ(json.Output.rfind("{\"input\": \"in.wav\", \"output\": \"out.wav\", \"format\": \"WAV "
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

INSTANTIATE_TEST_SUITE_P(Names, ReportedName,
                         ::testing::Values(NameCase{"Backslash", "back\\slash"},
                                           NameCase{"Quote", "a \"quoted\" take"},
                                           NameCase{"ControlBytes", "\x01start\tand\nnew\x1fline"},
                                           NameCase{"Delete", "del\x7f"},
                                           NameCase{"Utf8", "caf\xc3\xa9 \xf0\x9f\x8e\xa4"},
                                           NameCase{"InvalidByte", "caf\xff"},
                                           NameCase{"CutSequence", "cut \xe2\x82"},
                                           NameCase{"CutSequenceBeforeMore",
                                                    "cut \xf0\x9f\x8e"
                                                    "and more"},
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
