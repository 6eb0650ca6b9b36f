// A run stopped from outside: it leaves nothing of its own in the folder,
// keeps the earlier "output.wav" or puts a complete one in its place, and
// ends by the signal that stopped it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/recording.h"
#include "support/run_tool.h"

namespace osdenoise {
namespace {

namespace fs = std::filesystem;
using namespace osdenoise::testing;

const std::string kEarlier = "the result of an earlier run";
const std::vector<std::string> kRunsFiles = {"in.wav", "output.wav", "param", "saida"};

// One recording long enough for its write to be caught (a minute of 48 kHz
// 16-bit mono, whose bytes carry no time stamp), and what an uninterrupted run
// makes of it, shared by every test.
struct LongRun {
  TemporaryFolder Folder;
  std::string Recording;
  std::string Param;
  std::string Output;  // the bytes of the complete output.wav
  std::string Report;  // the six lines on standard output
};

const LongRun& fLongRun() {
  static const std::unique_ptr<LongRun> run = [] {
    auto made = std::make_unique<LongRun>();
    fWriteRecording(made->Folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1,
                    fNoisySignal(60 * 48000, 0.05, 21));
    made->Param = fParamText("in.wav", 20, 0.95, 2, 1.5, 0.1);
    fWriteText(made->Folder / "param", made->Param);
    made->Recording = fReadText(made->Folder / "in.wav");
    const ToolRun complete = fRunTool(made->Folder.path());
    EXPECT_EQ(complete.Status, 0) << complete.Errors;
    made->Output = fReadText(made->Folder / "output.wav");
    made->Report = complete.Output;
    return made;
  }();
  return *run;
}

// The report as far as a run stopped before its end can have printed it:
// the parameters when the first pass was under way, and the counts of the
// first pass once the second had begun.
bool fIsReportOfAnUnfinishedRun(const std::string& printed, const std::string& report) {
  const std::size_t afterParameters = report.find("\n", report.find("Window:")) + 1;
  const std::size_t beforeTheWrite = report.rfind("\n", report.size() - 2) + 1;
  return printed == report.substr(0, afterParameters) || printed == report.substr(0, beforeTheWrite);
}

class InterruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fWriteText(folder_ / "in.wav", fLongRun().Recording);
    fWriteText(folder_ / "param", fLongRun().Param);
    fWriteText(folder_ / "output.wav", kEarlier);
  }
  // Runs the tool and sends `signals` once it has made the new output.wav
  // (before its first pass), so that they arrive while it reads or writes.
  ToolRun fRunAndSendWhileWriting(const std::vector<int>& signals) {
    RunOptions options;
    options.WhileRunning = [&](pid_t tool) {
      ASSERT_TRUE(fAwaitOutputWrite(tool, folder_.path())) << "the run ended before its write";
      for (const int signal : signals) kill(tool, signal);
    };
    return fRunTool(folder_.path(), options);
  }
  // The earlier output with the report up to the write, or the complete
  // output with the whole report; and nothing else in the folder.
  void fExpectEarlierOrComplete(const ToolRun& run, bool reportKept = true) {
    EXPECT_EQ(fFolderContents(folder_.path()), kRunsFiles);
    const std::string output = fReadText(folder_ / "output.wav");
    const bool complete = output == fLongRun().Output;
    EXPECT_TRUE(output == kEarlier || complete) << "output.wav holds " << output.size() << " bytes";
    EXPECT_EQ(fReadText(folder_ / "in.wav"), fLongRun().Recording);
    if (reportKept) {
      if (complete) {
        EXPECT_EQ(run.Output, fLongRun().Report);
      } else {
        EXPECT_TRUE(fIsReportOfAnUnfinishedRun(run.Output, fLongRun().Report)) << run.Output;
      }
    }
  }

  TemporaryFolder folder_;
};

struct SignalCase {
  const char* Name;
  std::vector<int> Sent;
  std::vector<int> Endings;  // the signals the tool may end by
  bool ReportKept;           // whether the texts printed before the signal must be there
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.Name; }

class SignalWhileWriting : public InterruptionTest,
                           public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalWhileWriting, LeavesTheEarlierOrACompleteOutputAndEndsByTheSignal) {
  const SignalCase& c = GetParam();
  const ToolRun run = fRunAndSendWhileWriting(c.Sent);
  EXPECT_NE(std::find(c.Endings.begin(), c.Endings.end(), run.Signal), c.Endings.end())
      << "signal " << run.Signal << ", status " << run.Status << ": " << run.Errors;
  EXPECT_EQ(run.Errors, "");
  fExpectEarlierOrComplete(run, c.ReportKept);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileWriting,
                         ::testing::Values(SignalCase{"Interrupt", {SIGINT}, {SIGINT}, true},
                                           SignalCase{"Terminate", {SIGTERM}, {SIGTERM}, true},
                                           SignalCase{"HangUp", {SIGHUP}, {SIGHUP}, true},
                                           // The second signal ends the run at once, unless the
                                           // first has already ended it.
                                           SignalCase{"InterruptThenTerminate",
                                                      {SIGINT, SIGTERM},
                                                      {SIGTERM, SIGINT},
                                                      false}),
                         [](const auto& test) { return std::string(test.param.Name); });

// Whoever started the tests may ignore the stopping signals (nohup ignores
// SIGHUP) or block them; the tool is started with every signal at its
// default all the same, as from a shell.
class StoppingSignalsIgnoredAndBlocked {
 public:
  StoppingSignalsIgnoredAndBlocked() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigset_t stopping;
    sigemptyset(&stopping);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      sigaction(kSignals[i], &ignore, &before_[i]);
      sigaddset(&stopping, kSignals[i]);
    }
    sigprocmask(SIG_BLOCK, &stopping, &mask_);
  }
  ~StoppingSignalsIgnoredAndBlocked() {
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &before_[i], nullptr);
  }
  StoppingSignalsIgnoredAndBlocked(const StoppingSignalsIgnoredAndBlocked&) = delete;
  StoppingSignalsIgnoredAndBlocked& operator=(const StoppingSignalsIgnoredAndBlocked&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGHUP, SIGINT, SIGTERM};
  std::array<struct sigaction, 3> before_{};
  sigset_t mask_{};
};

TEST_F(InterruptionTest, HangUpStopsTheRunAlsoWhenTheTestsIgnoreAndBlockIt) {
  ToolRun run;
  {
    const StoppingSignalsIgnoredAndBlocked inherited;
    run = fRunAndSendWhileWriting({SIGHUP});
  }
  EXPECT_EQ(run.Signal, SIGHUP) << "status " << run.Status << ": " << run.Errors;
  EXPECT_EQ(run.Errors, "");
  fExpectEarlierOrComplete(run);
}

TEST_F(InterruptionTest, KillWhileWritingLeavesNoFileBehind) {
  if (!fHoldsNamelessFiles(folder_.path())) GTEST_SKIP() << "no O_TMPFILE on this file system";
  const ToolRun run = fRunAndSendWhileWriting({SIGKILL});
  EXPECT_EQ(run.Signal, SIGKILL);
  fExpectEarlierOrComplete(run, false);
}

// An open or a read that waits on a pipe returns when the signal arrives,
// and the run stops there with what it printed.
struct WaitCase {
  const char* Name;
  const char* Pipe;               // the file that is a named pipe
  bool Writer;                    // whether the test holds the pipe open for writing
  int Signals;                    // how many SIGINTs are sent, one after the other
  std::vector<std::string> Left;  // the folder afterwards
  std::string Report;             // what standard output holds
};
void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.Name; }

class SignalWhileWaiting : public ::testing::TestWithParam<WaitCase> {
 protected:
  TemporaryFolder folder_;
};

const std::string kParameterReport =
    "Parameters:\nInput:in.wav\nWindow:20 ms\tConfidence:0.950000\tSNR:2.000000\t"
    "Alpha:1.500000\tBeta:0.100000\n";

TEST_P(SignalWhileWaiting, EndsByTheSignalWithoutAnOutput) {
  const WaitCase& c = GetParam();
  if (std::string(c.Pipe) != "param") {
    fWriteText(folder_ / "param", fParamText("in.wav", 20, 0.95, 2, 1.5, 0.1));
  }
  ASSERT_EQ(mkfifo((folder_ / c.Pipe).c_str(), 0600), 0) << std::strerror(errno);
  int writer = -1;
  RunOptions options;
  options.WhileRunning = [&](pid_t tool) {
    ASSERT_TRUE(fAwaitBlocked(tool));  // in the open, which waits for a writer
    if (c.Writer) {
      writer = open((folder_ / c.Pipe).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(writer, 0) << std::strerror(errno);
      ASSERT_TRUE(fAwaitBlocked(tool, folder_ / c.Pipe));  // in a read, which waits for data
    }
    for (int sent = 0; sent < c.Signals; ++sent) {
      if (sent > 0) {
        ASSERT_TRUE(fAwaitDelivered(tool, SIGINT));
      }
      kill(tool, SIGINT);
    }
  };
  const ToolRun run = fRunTool(folder_.path(), options);
  if (writer >= 0) close(writer);
  EXPECT_EQ(run.Signal, SIGINT) << "status " << run.Status << ": " << run.Errors;
  EXPECT_EQ(run.Errors, "");
  EXPECT_EQ(run.Output, c.Report);
  EXPECT_EQ(fFolderContents(folder_.path()), c.Left);
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, SignalWhileWaiting,
    ::testing::Values(WaitCase{"ParamAwaitingAWriter", "param", false, 1, {"param"}, ""},
                      WaitCase{"RecordingAwaitingAWriter",
                               "in.wav",
                               false,
                               1,
                               {"in.wav", "param", "saida"},
                               kParameterReport},
                      WaitCase{"RecordingAwaitingData",
                               "in.wav",
                               true,
                               1,
                               {"in.wav", "param", "saida"},
                               kParameterReport}),
    [](const auto& test) { return std::string(test.param.Name); });

// A reader of standard output that went away costs the console text only:
// the run completes, writes output.wav and ends with status 0.
struct ClosedPipeCase {
  const char* Name;
  int Frames;
  const char* Warning;  // on standard error, or ""
};
void PrintTo(const ClosedPipeCase& c, std::ostream* out) { *out << c.Name; }

class OutputToAClosedPipe : public ::testing::TestWithParam<ClosedPipeCase> {
 protected:
  TemporaryFolder folder_;
};

TEST_P(OutputToAClosedPipe, RunCompletesWithStatusZero) {
  const ClosedPipeCase& c = GetParam();
  fWriteRecording(folder_ / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                  fNoisySignal(static_cast<std::size_t>(c.Frames), 0.05, 3));
  fWriteText(folder_ / "param", fParamText("in.wav", 20, 0.95, 2, 1.5, 0.1));
  RunOptions options;
  options.OutputToClosedPipe = true;
  const ToolRun run = fRunTool(folder_.path(), options);
  EXPECT_EQ(run.Status, 0) << "signal " << run.Signal << ": " << run.Errors;
  EXPECT_NE(run.Errors.find(c.Warning), std::string::npos) << run.Errors;
  EXPECT_EQ(fReadRecording(folder_ / "output.wav").Info.frames, c.Frames);
  EXPECT_EQ(fFolderContents(folder_.path()), kRunsFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OutputToAClosedPipe,
    ::testing::Values(ClosedPipeCase{"Complete", 8000, ""},
                      // The warning flushes standard output in the middle of the run.
                      ClosedPipeCase{"WithAWarning", 100, "fewer than one analysis frame"}),
    [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
}  // namespace osdenoise
