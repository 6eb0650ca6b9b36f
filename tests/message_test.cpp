// Messages that name the real problem: each case sets up a folder the way a
// user might, runs the built tool there and looks for the words that point
// at the cause.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/recording.h"
#include "support/run_tool.h"

namespace osdenoise {
namespace {

namespace fs = std::filesystem;
using namespace osdenoise::testing;

constexpr int kPcm16Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Put in front of the parameter text, it becomes part of the first line, so the [source] header
// there no longer stands at the start of its line.
const std::string kByteOrderMark = "\xEF\xBB\xBF";

// A complete parameter file. The confidence is passed as text, not as a number, so that a case
// controls the exact digits the tool reads and may repeat in its message.
std::string fParamWith(const std::string& input, const std::string& confidence = "0.95") {
  return "[source]\ninput = " + input + "\nwindow = 20\nconfidence = " + confidence +
         "\nsnr = 2\nalpha = 1.5\nbeta = 0.1\n";
}

// A sound recording at 8000 Hz for the cases whose fault lies in the parameter file, so that the
// recording cannot be the cause of the message.
void fNoisyRecording(const fs::path& folder) {
  fWriteRecording(folder / "in.wav", kPcm16Wav, 8000, 1, fNoisySignal(8000, 0.05, 11));
}

struct MessageCase {
  const char* Name;
  // A plain function pointer, so the lambdas in the table must not capture anything; whatever they
  // need comes through the folder.
  void (*Prepare)(const fs::path& folder);
  // The expected exit status: 1 where the tool refuses to work, 0 where it only warns and still
  // finishes.
  int Status;
  std::vector<std::string> Words;   // each must stand on standard error
  std::vector<std::string> Absent;  // none may
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.Name; }

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, NameTheRealProblem) {
  const MessageCase& c = GetParam();
  // Each case has a folder to itself, so files from one cannot affect the next.
  TemporaryFolder folder;
  c.Prepare(folder.path());
  const ToolRun run = fRunTool(folder.path());
  // These checks do not stop at the first failure, so one run reports every missing or unwanted
  // phrase, each with the whole error output beside it.
  EXPECT_EQ(run.Status, c.Status) << run.Errors;
  for (const std::string& words : c.Words) {
    EXPECT_NE(run.Errors.find(words), std::string::npos) << "missing: " << words << "\n"
                                                         << run.Errors;
  }
  for (const std::string& words : c.Absent) {
    EXPECT_EQ(run.Errors.find(words), std::string::npos) << "unwanted: " << words << "\n"
                                                         << run.Errors;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Messages,
    ::testing::Values(
        MessageCase{"ByteOrderMarkInFrontOfTheHeader",
                    [](const fs::path& folder) {
                      fNoisyRecording(folder);
                      // All six fields are present in the text, yet the message lists all six as
                      // missing. The mark is the real cause, so the message has to name it and say
                      // how to save the file.
                      fWriteText(folder / "param", kByteOrderMark + fParamWith("in.wav"));
                    },
                    1,
                    {"param: no value for Input, Window, Confidence, SNR, Alpha, Beta;",
                     "begins with a UTF-8 byte-order mark (the bytes EF BB BF)",
                     "save it as UTF-8 without a byte-order mark"},
                    {}},
        MessageCase{"MissingFieldsWithoutAMark",
                    [](const fs::path& folder) {
                      fNoisyRecording(folder);
                      // The counterpart of the case above: fields really are missing here, so the
                      // hint about the mark must stay away, and Input, which is given, is not
                      // listed.
                      fWriteText(folder / "param", "[source]\ninput = in.wav\n");
                    },
                    1,
                    {"no value for Window, Confidence, SNR, Alpha, Beta; the file needs a line"},
                    {"byte-order mark"}},
        MessageCase{"ConfidenceJustAboveOne",
                    [](const fs::path& folder) {
                      fNoisyRecording(folder);
                      // Printed with the usual six digits this value would read as 1, hiding why
                      // it is refused, so the message must keep the digits that matter.
                      fWriteText(folder / "param", fParamWith("in.wav", "1.0000001"));
                    },
                    1,
                    {"param: a confidence of 1.0000001 leaves the bound"},
                    {}},
        MessageCase{"ConfidenceOfOne",
                    [](const fs::path& folder) {
                      fNoisyRecording(folder);
                      // The other side of the same rule: a plain 1 must not be padded with zeros.
                      fWriteText(folder / "param", fParamWith("in.wav", "1"));
                    },
                    1,
                    {"param: a confidence of 1 leaves the bound"},
                    {"1.000000"}},
        MessageCase{"FolderNamedAsTheRecording",
                    [](const fs::path& folder) {
                      // The path exists but is a folder. The sound library would only say that the
                      // format is not recognised, so the tool has to give its own reason instead.
                      fs::create_directory(folder / "dirin");
                      fWriteText(folder / "param", fParamWith("dirin"));
                    },
                    1,
                    {"osdenoise: dirin: cannot be read as a recording: it is a folder, not a "
                     "sound file; name a sound file"},
                    {"Format not recognised"}},
        MessageCase{"MissingRecordingKeepsTheLibrarysReason",
                    [](const fs::path& folder) {
                      // No recording is written at all. The library's reason is the right one
                      // here, and the check for folders must not speak up for a path that does not
                      // exist.
                      fWriteText(folder / "param", fParamWith("missing.wav"));
                    },
                    1,
                    {"osdenoise: missing.wav: cannot be read as a recording: System error"},
                    {"folder"}},
        MessageCase{"RecordingOfOneFrame",
                    [](const fs::path& folder) {
                      // A single sample at 8000 Hz is far short of the 20 ms window of 160
                      // samples. The run still succeeds, and the count of one must take the
                      // singular.
                      fWriteRecording(folder / "in.wav", kPcm16Wav, 8000, 1, {0.5});
                      fWriteText(folder / "param", fParamWith("in.wav"));
                    },
                    0,
                    {"in.wav: holds 1 frame, fewer than one analysis frame of 160 samples, so "
                     "output.wav is silent"},
                    {"1 frames"}},
        MessageCase{"EmptyRecording",
                    [](const fs::path& folder) {
                      // Zero takes the plural, and an empty recording is reported as too short,
                      // not refused.
                      fWriteRecording(folder / "in.wav", kPcm16Wav, 8000, 1, {});
                      fWriteText(folder / "param", fParamWith("in.wav"));
                    },
                    0,
                    {"in.wav: holds 0 frames, fewer than one analysis frame"},
                    {}},
        MessageCase{"CutOffRecordingOfOneValue",
                    [](const fs::path& folder) {
                      // A FLAC file begins with its marker and its 38-byte stream
                      // description, which gives the length; the sound comes after.
                      fWriteRecording(folder / "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000,
                                      1, {0.5});
                      // Cuts the file to 42 bytes, so the description still promises one value
                      // while no sound follows it.
                      fs::resize_file(folder / "in.flac", 4 + 38);
                      fWriteText(folder / "param", fParamWith("in.flac"));
                    },
                    0,
                    {"in.flac: only 0 of 1 value could be read"},
                    {"1 values"}}),
    [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
}  // namespace osdenoise
