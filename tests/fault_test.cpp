// Bad input and faults on the way: the tool must stop with a message or go
// on soundly, and never lose or change a file it was not asked to replace.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/recording.h"
#include "support/run_tool.h"

namespace osdenoise {
namespace {

namespace fs = std::filesystem;
using namespace osdenoise::testing;

// Gives each test its own folder with a good recording and a matching param file. A test damages
// one of them, calls fRun and then looks at the exit status, the messages and what is left in the
// folder.
class FaultTest : public ::testing::Test {
 protected:
  // A one-second 16-bit recording of 8000 frames, written as in.wav.
  void SetUp() override {
    fWriteRecording(folder_ / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                    fNoisySignal(8000, 0.05, 7));
    fWriteText(folder_ / "param", fParamText("in.wav", 20, 0.95, 2, 1.5, 0.1));
  }
  // Runs the tool and checks that the recording it read is unchanged.
  ToolRun fRun(std::optional<long> fileSizeLimit = std::nullopt) {
    // The bytes are taken here and not in SetUp, because many tests alter in.wav before they run
    // the tool.
    const std::string before = fReadText(folder_ / "in.wav");
    // With a fileSizeLimit, writing past that many bytes fails with "File too large", which stands
    // in for a full disk.
    ToolRun run = fRunTool(folder_.path(), {}, fileSizeLimit);
    EXPECT_EQ(fReadText(folder_ / "in.wav"), before) << "the input recording changed";
    return run;
  }
  // Replaces the 32-bit length that follows `chunk` in in.wav.
  void fPatchLength(const char* chunk, std::uint32_t length) {
    // Takes the first match, which is the header's own as long as the chunk name does not occur
    // earlier in the file.
    std::string bytes = fReadText(folder_ / "in.wav");
    const std::size_t at = bytes.find(chunk);
    ASSERT_NE(at, std::string::npos);
    // A chunk name is four characters long and its length comes right after it, hence the 4. The
    // bytes are copied in the machine's order, which fits WAV's little-endian lengths on a
    // little-endian machine.
    std::memcpy(bytes.data() + at + 4, &length, sizeof length);
    fWriteText(folder_ / "in.wav", bytes);
  }
  std::int64_t fOutputFrames() { return fReadRecording(folder_ / "output.wav").Info.frames; }

  TemporaryFolder folder_;
};

TEST_F(FaultTest, HeaderClaimingMoreDataThanTheFileHoldsIsReadAsFarAsItGoes) {
  // 8000 mono frames of 2 bytes are 16000 bytes of data; the header now claims 64000.
  fPatchLength("data", 4 * 16000);
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(fOutputFrames(), 8000);
}

TEST_F(FaultTest, HeaderClaimingLessDataIsReadAsFarAsItClaims) {
  // 4000 bytes at 2 bytes a frame make the 2000 frames expected below.
  fPatchLength("data", 16000 / 4);
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_NE(run.Output.find("2000 itens lidos\n"), std::string::npos);
  EXPECT_EQ(fOutputFrames(), 2000);
}

TEST_F(FaultTest, ContainerLengthBeyondTheFileIsTolerated) {
  fPatchLength("RIFF", 0xFFFFFFF0u);
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(fOutputFrames(), 8000);
}

TEST_F(FaultTest, RecordingCutOffInTheMiddleOfItsData) {
  // Keeps the 44 header bytes, 8000 bytes of data and one byte more. That is 4000 whole frames and
  // half a sample, which must not count as a frame.
  fs::resize_file(folder_ / "in.wav", 44 + 16000 / 2 + 1);
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(fOutputFrames(), 4000);
}

TEST_F(FaultTest, RecordingOfRandomBytesIsRefused) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 generator(3);
  std::string bytes(5000, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  fWriteText(folder_ / "in.wav", bytes);
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Errors.find("osdenoise: in.wav: cannot be read as a recording: "), std::string::npos)
      << run.Errors;
  EXPECT_FALSE(fs::exists(folder_ / "output.wav"));
}

TEST_F(FaultTest, ParamOfRandomBytesStopsWithTheExpectedLayout) {
  std::mt19937 generator(4);
  std::string bytes(4000, '\0');
  // The remainder plus 1 lies in 1 to 255, so the text holds no zero byte.
  for (char& byte : bytes) byte = static_cast<char>(generator() % 255 + 1);
  fWriteText(folder_ / "param", bytes);
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Errors.find("osdenoise: param: no value for "), std::string::npos) << run.Errors;
  EXPECT_EQ(run.Output, "");
  // The run stops at param, yet saida is expected to exist by then, while output.wav is not.
  EXPECT_TRUE(fs::exists(folder_ / "saida"));
  EXPECT_FALSE(fs::exists(folder_ / "output.wav"));
}

TEST_F(FaultTest, ParamOfTenMegabytesOfLinesIsReadToItsEnd) {
  std::string text;
  // Room for the 10 MiB of filler, the long line and the real settings, so the string need not
  // grow by copying.
  text.reserve(11u << 20);
  while (text.size() < (10u << 20)) text += "a line that is no header, with [source] inside it\n";
  text += std::string(5000, 'x');  // one line far longer than the line buffer
  text += '\n';
  // The real settings come last and differ from those of SetUp (25, 0.9 and 3 against 20, 0.95 and
  // 2), so the output checked below proves that the tool read to the end.
  text += fParamText("in.wav", 25, 0.9, 3, 1, 0);
  fWriteText(folder_ / "param", text);
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_NE(run.Output.find("Window:25 ms\tConfidence:0.900000\tSNR:3.000000"), std::string::npos)
      << run.Output.substr(0, 200);
}

TEST_F(FaultTest, ParamOfOneLineWithoutANewline) {
  fWriteText(folder_ / "param", "[source]");
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Errors.find("no value for Input, Window, Confidence, SNR, Alpha, Beta;"),
            std::string::npos)
      << run.Errors;
}

TEST_F(FaultTest, WriteFailingPartWayKeepsTheEarlierOutput) {
  fWriteText(folder_ / "output.wav", "the result of an earlier run");
  const ToolRun run = fRun(8000);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Errors.find("osdenoise: output.wav: "), std::string::npos) << run.Errors;
  // The library's "System error : File too large" and the system's text are one reason.
  EXPECT_NE(run.Errors.find(" values could be written (File too large); free some disk space and "
                            "run again\n"),
            std::string::npos)
      << run.Errors;
  EXPECT_EQ(fReadText(folder_ / "output.wav"), "the result of an earlier run");
  // The exact listing also catches a partly written file left behind under another name.
  EXPECT_EQ(fFolderContents(folder_.path()),
            (std::vector<std::string>{"in.wav", "output.wav", "param", "saida"}));
}

// One output encoding to try. Name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores; Format is a libsndfile container joined with a sample
// encoding.
struct EncodingCase {
  const char* Name;
  int Format;
};

// GoogleTest finds this by its name and prints the case by it instead of dumping its bytes.
void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.Name; }

class FullDisk : public FaultTest, public ::testing::WithParamInterface<EncodingCase> {};

// Encoders keep values and pass them on later, the last of them while the
// file is closed; the disk may fill at any of those moments.
TEST_P(FullDisk, AtAnyPointOfTheWriteStopsTheRunAndKeepsTheEarlierOutput) {
  // The file keeps the name in.wav whatever its encoding, because param refers to it by that name.
  fWriteRecording(folder_ / "in.wav", GetParam().Format, 8000, 1, fNoisySignal(8000, 0.05, 7));
  // A run without a limit comes first: it shows that this encoding works and yields the full size
  // from which the limits are taken.
  ASSERT_EQ(fRun().Status, 0);
  const auto size = static_cast<long>(fs::file_size(folder_ / "output.wav"));
  // The last limit is one byte short, so the failure may come only when the encoder flushes its
  // final data on closing.
  for (const long limit : {size / 4, size / 2, size * 3 / 4, size - 1}) {
    // In the first round this replaces the good output of the measuring run, which would otherwise
    // be mistaken for the earlier result.
    fWriteText(folder_ / "output.wav", "the result of an earlier run");
    const ToolRun run = fRun(limit);
    EXPECT_EQ(run.Status, 1) << "limit " << limit << " of " << size;
    // rfind with position 0 matches only at the start, so no other message may come before this
    // one.
    EXPECT_EQ(run.Errors.rfind("osdenoise: output.wav: ", 0), 0u) << run.Errors;
    EXPECT_TRUE(run.Errors.ends_with("(File too large); free some disk space and run again\n") ||
                run.Errors.ends_with(": File too large; free some disk space and run again\n"))
        << run.Errors;
    // A failed run must not report any items as written.
    EXPECT_EQ(run.Output.find("itens escritos"), std::string::npos);
    EXPECT_EQ(fReadText(folder_ / "output.wav"), "the result of an earlier run");
    EXPECT_EQ(fFolderContents(folder_.path()),
              (std::vector<std::string>{"in.wav", "output.wav", "param", "saida"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, FullDisk,
                         ::testing::Values(EncodingCase{"Pcm16Wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           EncodingCase{"Flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                           EncodingCase{"Mp3",
                                                        SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
                                           EncodingCase{"Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                                           EncodingCase{"Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS}),
                         [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
}  // namespace osdenoise
