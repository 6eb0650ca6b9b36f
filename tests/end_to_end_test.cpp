// Runs the built tool in a folder of its own, with a "param" and a recording
// that each test writes itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "suppression/analysis_settings.h"
#include "support/recording.h"
#include "support/reference_method.h"
#include "support/run_tool.h"

namespace osdenoise {
namespace {

namespace fs = std::filesystem;
using namespace osdenoise::testing;

// fRecord's default encoding. 16-bit storage rounds the values, so tests that use it compare with
// the recording as decoded, not with the signal they generated.
constexpr int kPcm16Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
// Holds each double unrounded, NaN and infinities included, which lets a test compare with its own
// signal in memory and feed the tool samples that are not numbers.
constexpr int kDoubleWav = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// The whole standard output for one second of mono at 8000 Hz under fStandardParam, compared as
// one string. The frame size follows from the window: 8000 * 20 / 1000 = 160. A change to
// fStandardParam's values or to fRecord's default rate has to be made here too.
const std::string kReport8000 =
    "Parameters:\nInput:in.wav\nWindow:20 ms\tConfidence:0.950000\tSNR:2.000000\t"
    "Alpha:1.500000\tBeta:0.100000\n"
    "8000 itens lidos\n"
    "Signal Samples:8000\tSampleRate:8000 Hz\tFrameSize:160\n"
    "8000 itens escritos\n";

// Gives each test a folder of its own, since GoogleTest builds a new fixture object for every
// test. A test first puts the recording and "param" in the folder, then calls fRun, then looks at
// the status, the two output streams and the files left behind. The helpers overwrite what is
// there, so one test can go through several recordings or parameter texts in a row.
class ToolRunTest : public ::testing::Test {
 protected:
  // `values` are interleaved when there is more than one channel. The format comes from `format`
  // alone and not from the name: several tests store FLAC or MP3 data under "in.wav", so the tool
  // has to go by the content.
  void fRecord(const std::vector<double>& values, int format = kPcm16Wav, int rate = 8000,
               int channels = 1, const std::string& name = "in.wav") {
    fWriteRecording(folder_ / name, format, rate, channels, values);
  }
  void fParam(const std::string& text) { fWriteText(folder_ / "param", text); }
  // Window 20 ms, confidence 0.95, SNR 2, Alpha 1.5 and Beta 0.1. The tests that compute a
  // reference result repeat these numbers in fComputeSettings and fReferenceClean, so they must
  // stay the same in both places.
  void fStandardParam(const std::string& input = "in.wav") {
    fParam(fParamText(input, 20, 0.95, 2, 1.5, 0.1));
  }
  ToolRun fRun(const std::vector<std::string>& arguments = {},
               std::optional<long> fileSizeLimit = std::nullopt) {
    return fRunTool(folder_.path(), arguments, fileSizeLimit);
  }
  bool fExists(const std::string& name) const { return fs::exists(folder_ / name); }
  // The qualifier is needed: inside the class the plain name finds this member, which takes no
  // argument, and hides the free function. Callers compare with lists in alphabetical order.
  std::vector<std::string> fFolderContents() const {
    return testing::fFolderContents(folder_.path());
  }
  // A run that must stop: status 1, one message on standard error, and no
  // "output.wav" written (an earlier one is left as it was).
  void fExpectStop(const ToolRun& run, const std::string& messagePart) {
    // Searching backwards from position 0 can match only at the start, so the result 0 means
    // "begins with".
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Errors.rfind("osdenoise: ", 0), 0u) << run.Errors;
    EXPECT_NE(run.Errors.find(messagePart), std::string::npos) << run.Errors;
    // Holds only in a folder that had no "output.wav" before the run. Tests that plant an earlier
    // one check its text themselves.
    EXPECT_FALSE(fExists("output.wav"));
  }

  TemporaryFolder folder_;
};

TEST_F(ToolRunTest, WithoutParamPrintsTheNotFoundTextAndCreatesNothing) {
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 1);
  // The escapes are the UTF-8 bytes of the a with a tilde. This text goes to standard output, and
  // standard error stays empty, unlike the other stops, which report there.
  EXPECT_EQ(run.Output, "Arquivo [param] n\xC3\xA3o encontrado!\n");
  EXPECT_EQ(run.Errors, "");
  // Not even "saida" appears, so "param" has to be looked for before the side file is created.
  EXPECT_TRUE(fFolderContents().empty());
}

// The name exists here, so a mere test for existence would let the run go on. The folder listing
// shows that it stopped before "saida" was created.
TEST_F(ToolRunTest, ParamThatIsAFolderCountsAsNotFound) {
  fs::create_directory(folder_ / "param");
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Output, "Arquivo [param] n\xC3\xA3o encontrado!\n");
  EXPECT_EQ(fFolderContents(), (std::vector<std::string>{"param"}));
}

TEST_F(ToolRunTest, CompleteRunPrintsSixLinesAndWritesTheRecordingsFormat) {
  fRecord(fNoisySignal(8000, 0.05, 1));
  fStandardParam();
  // Old content makes the later size check meaningful: a size of 0 can come only from the run
  // having emptied or replaced the file.
  fWriteText(folder_ / "saida", "left over from before");
  // Command-line arguments, even ones that look like options, must change neither the status nor
  // the output.
  const ToolRun run = fRun({"ignored", "--help", "-x"});
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Output, kReport8000);
  EXPECT_EQ(run.Errors, "");
  EXPECT_TRUE(fs::exists(folder_ / "saida"));
  EXPECT_EQ(fs::file_size(folder_ / "saida"), 0u);
  const Recording output = fReadRecording(folder_ / "output.wav");
  EXPECT_EQ(output.Info.format, kPcm16Wav);
  EXPECT_EQ(output.Info.frames, 8000);
  EXPECT_EQ(output.Info.samplerate, 8000);
  EXPECT_EQ(output.Info.channels, 1);
  EXPECT_EQ(fFolderContents(), (std::vector<std::string>{"in.wav", "output.wav", "param", "saida"}));
}

struct FormatCase {
  const char* Name;
  int Format;
  int Frames;
};
// GoogleTest finds this overload through the argument's type and prints the case's name in its
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.Name; }

class FormatRoundTrip : public ToolRunTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatRoundTrip, OutputKeepsContainerEncodingRateAndLength) {
  const FormatCase& c = GetParam();
  // 20 ms at 11025 Hz is 220.5 samples, and the report below expects 220. The name "in.rec" gives
  // no hint of the format, so the tool must take it from the recording itself.
  fRecord(fNoisySignal(static_cast<std::size_t>(c.Frames), 0.05, 2), c.Format, 11025, 1, "in.rec");
  fStandardParam("in.rec");
  const ToolRun run = fRun();
  ASSERT_EQ(run.Status, 0) << run.Errors;
  const std::string count = std::to_string(c.Frames);
  // The leading newline ties the count to the start of a line, so that 5000 cannot match the end
  // of a longer number such as 15000.
  EXPECT_NE(run.Output.find("\n" + count + " itens lidos\nSignal Samples:" + count +
                            "\tSampleRate:11025 Hz\tFrameSize:220\n" + count + " itens escritos\n"),
            std::string::npos)
      << run.Output;
  const Recording output = fReadRecording(folder_ / "output.wav");
  // The output is named "output.wav" whatever it holds: for the Flac16 case it is a FLAC file
  // under that name.
  EXPECT_EQ(output.Info.format, c.Format);
  EXPECT_EQ(output.Info.frames, c.Frames);
  EXPECT_EQ(output.Info.samplerate, 11025);
}

// EmptyWav covers a recording with a valid header and no samples: the run must still succeed,
// report 0 read and 0 written, and leave an output of 0 frames.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatRoundTrip,
    ::testing::Values(FormatCase{"Pcm16Wav", kPcm16Wav, 5000}, FormatCase{"FloatWav", kFloatWav, 5000},
                      FormatCase{"Aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 5000},
                      FormatCase{"Flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 5000},
                      FormatCase{"EmptyWav", kPcm16Wav, 0}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(ToolRunTest, TypicalRunGivesTheMethodsSamplesToTheBit) {
  const std::vector<double> signal = fNoisySignal(22050, 0.02, 3);
  // Stored as doubles, the signal reaches the tool without rounding, so the reference can start
  // from `signal` itself and the results can be compared bit by bit.
  fRecord(signal, kDoubleWav, 22050);
  fStandardParam();
  const ToolRun run = fRun();
  ASSERT_EQ(run.Status, 0) << run.Errors;
  // 20 ms at 22050 Hz is 441 samples, but the frame size expected is the even number 442. The
  // frame limits used further down rest on it.
  EXPECT_NE(run.Output.find("Signal Samples:22050\tSampleRate:22050 Hz\tFrameSize:442\n"),
            std::string::npos);
  const AnalysisSettings settings = fComputeSettings(20, 0.95, 2.0, 22050, 22050);
  // Checked on its own so that a change in the derived settings shows up here and is not mistaken
  // for a difference in the cleaning.
  ASSERT_EQ(settings.StartRank, 173);
  const std::vector<double> expected = fReferenceClean(signal, settings, 1.5, 0.1);
  const Recording output = fReadRecording(folder_ / "output.wav");
  // Must stop the test when it fails, because memcmp below reads expected.size() doubles from both
  // arrays.
  ASSERT_EQ(output.Values.size(), expected.size());
  // Stricter than ==, which takes 0.0 and -0.0 as equal.
  EXPECT_EQ(0, std::memcmp(output.Values.data(), expected.data(), expected.size() * sizeof(double)));
  // 49 whole frames; the last 392 samples belong to none and are silent.
  for (std::size_t i = 49 * 442; i < 22050; ++i) ASSERT_EQ(output.Values[i], 0.0) << i;
  // Agreement with the reference would also hold if both handed the signal back untouched. The
  // lower energy over the 49 whole frames shows that something was really taken away.
  double energyIn = 0, energyOut = 0;
  for (std::size_t i = 0; i < 49 * 442; ++i) {
    energyIn += signal[i] * signal[i];
    energyOut += output.Values[i] * output.Values[i];
  }
  EXPECT_LT(energyOut, energyIn);
}

TEST_F(ToolRunTest, SixteenBitRunGivesTheMethodsSamplesInTheFilesEncoding) {
  fRecord(fNoisySignal(44100, 0.01, 8), kPcm16Wav, 22050);
  fStandardParam();
  ASSERT_EQ(fRun().Status, 0);
  // The values as decoded, cleaned by the plain method and encoded as 16-bit
  // samples by the same library, must be the tool's output.
  const std::vector<double> decoded = fReadRecording(folder_ / "in.wav").Values;
  const std::vector<double> cleaned =
      fReferenceClean(decoded, fComputeSettings(20, 0.95, 2.0, 22050, 44100), 1.5, 0.1);
  fWriteRecording(folder_ / "expected.wav", kPcm16Wav, 22050, 1, cleaned);
  EXPECT_EQ(fReadRecording(folder_ / "output.wav").Values,
            fReadRecording(folder_ / "expected.wav").Values);
}

TEST_F(ToolRunTest, SideFileThatCannotBeCreatedStopsTheRun) {
  fRecord(fNoisySignal(8000, 0.05, 1));
  fStandardParam();
  // A folder of that name cannot be opened as a file for writing. The recording and "param" are
  // both good, so nothing else can stop the run.
  fs::create_directory(folder_ / "saida");
  fExpectStop(fRun(), "saida: cannot be created");
}

TEST_F(ToolRunTest, MissingFieldsStopBeforeTheReport) {
  fRecord(fNoisySignal(8000, 0.05, 1));
  // In turn: an empty text, a text without a section, a section that lacks the last four fields,
  // and one where every key is present but b is not a number. A value that cannot be read counts
  // as no value.
  for (const std::string& text : {std::string(""), std::string("no header here\n"),
                                  std::string("[source]\ninput = in.wav\nwindow = 20\n"),
                                  std::string("[source]\ninput = in.wav\nwindow = 20\nc = 0.95\n"
                                              "s = 2\na = 1.5\nb = x\n")}) {
    fParam(text);
    const ToolRun run = fRun();
    fExpectStop(run, "param: no value for");
    // The parameters are not echoed even in part: the fields are checked before the first line of
    // the report is printed.
    EXPECT_EQ(run.Output, "") << text;
  }
  fParam("[source]\ninput = in.wav\nwindow = 20\n");
  // One message lists all the absent fields, under the names the report uses, so they can be put
  // right in one go.
  EXPECT_NE(fRun().Errors.find("no value for Confidence, SNR, Alpha, Beta;"), std::string::npos);
}

TEST_F(ToolRunTest, WindowBeyondThirtyTwoBitsStopsTheRun) {
  fRecord(fNoisySignal(8000, 0.05, 1));
  // 4294967316 is 2^32 + 20. Cut down to 32 bits it would become 20, a perfectly ordinary window,
  // and the run would go on with a value that nobody wrote.
  fParam("[source]\ni = in.wav\nw = 4294967316\nc = 0.95\ns = 2\na = 1.5\nb = 0.1\n");
  fExpectStop(fRun(), "does not fit a 32-bit integer");
}

TEST_F(ToolRunTest, RecordingThatCannotBeOpenedStopsAndKeepsAnEarlierOutput) {
  fWriteText(folder_ / "notes.txt", "plain text, no sound in here\n");
  fs::create_directory(folder_ / "folder.wav");
  // Three ways to fail: no such file, a file that is not sound, and a folder. Each has to name the
  // input and give the same kind of message.
  for (const char* input : {"missing.wav", "notes.txt", "folder.wav"}) {
    fStandardParam(input);
    const ToolRun run = fRun();
    fExpectStop(run, std::string(input) + ": cannot be read as a recording: ");
  }
  // Planted only after the loop, because fExpectStop demands that no "output.wav" exists.
  fWriteText(folder_ / "output.wav", "earlier result");
  fStandardParam("missing.wav");
  EXPECT_EQ(fRun().Status, 1);
  EXPECT_EQ(fReadText(folder_ / "output.wav"), "earlier result");
}

TEST_F(ToolRunTest, CutOffRecordingWarnsAndSilencesWhatIsMissing) {
  const std::vector<double> signal = fNoisySignal(8000, 0.05, 4);
  fRecord(signal, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // Half of the bytes are gone, but the header at the start still promises 8000 samples.
  fs::resize_file(folder_ / "in.wav", fs::file_size(folder_ / "in.wav") / 2);
  fStandardParam();
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_NE(run.Errors.find("of 8000 values could be read"), std::string::npos) << run.Errors;
  // The report has to give the count really decoded, not the one in the header.
  EXPECT_EQ(run.Output.find("8000 itens lidos"), std::string::npos) << run.Output;
  const Recording output = fReadRecording(folder_ / "output.wav");
  // The length still follows the header, so the output lines up with the full recording; the part
  // that could not be read is zeros, which the last value shows.
  EXPECT_EQ(output.Info.frames, 8000);
  EXPECT_EQ(output.Values.back(), 0.0);
}

// A FLAC header whose sample count no file of its size could code is taken
// as giving no length: the recording is read to its end, with one warning.
// A count that a cut-off file could have given keeps its silent rest.
TEST_F(ToolRunTest, HeaderClaimingMoreThanItsFileCanHoldIsTakenAsNoLength) {
  // An empty Errors stands for the warning about the header's length, which is put together in the
  // loop since it holds the claim and the file's size. "largest" sets all 36 bits of the count.
  // "plausible" promises 16000 where 8000 exist, so the output is 16000 long with a silent second
  // half.
  const struct {
    const char* Name;
    std::uint64_t Claim;
    std::int64_t OutputFrames;
    std::string Errors;
  } claims[] = {
      {"impossible", 500000000, 8000, ""},
      {"largest", (std::uint64_t{1} << 36) - 1, 8000, ""},
      {"plausible", 16000, 16000,
       "osdenoise: in.wav: only 8000 of 16000 values could be read (the file is cut off or "
       "damaged); the rest is silent in output.wav\n"},
  };
  fRecord(fNoisySignal(8000, 0.05, 4), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::string bytes = fReadText(folder_ / "in.wav");
  for (const auto& claim : claims) {
    // Each claim is written into a fresh copy of the untouched bytes. Only the count changes, so
    // the file keeps its size and bytes.size() is right for the message.
    std::string claimed = bytes;
    // The 36-bit sample count ends the second 64-bit field of STREAMINFO.
    claimed[21] = static_cast<char>((claimed[21] & 0xF0) | (claim.Claim >> 32));
    // The low 32 bits, highest byte first: 500000000 is 0x1DCD6500, so bytes 22 to 25 become 1D CD
    // 65 00. The top four bits went into the low half of byte 21, whose high half belongs to the
    // sample size and is kept.
    for (int i = 0; i < 4; ++i) claimed[22 + i] = static_cast<char>(claim.Claim >> (24 - 8 * i));
    fWriteText(folder_ / "in.wav", claimed);
    fStandardParam();
    const ToolRun run = fRun();
    EXPECT_EQ(run.Status, 0) << claim.Name;
    const std::string expected =
        claim.Errors.empty() ? "osdenoise: in.wav: its header gives " + std::to_string(claim.Claim) +
                                   " frames, more than its " + std::to_string(bytes.size()) +
                                   " bytes can hold, so it is read to its end and output.wav is "
                                   "as long as what was read\n"
                             : claim.Errors;
    EXPECT_EQ(run.Errors, expected) << claim.Name;
    // Whatever the header claims, the number reported as read is that of the samples really there.
    EXPECT_NE(run.Output.find("8000 itens lidos"), std::string::npos) << claim.Name;
    EXPECT_EQ(fReadRecording(folder_ / "output.wav").Info.frames, claim.OutputFrames) << claim.Name;
  }
}

// What a stream did not give is not padded: a cut-off FLAC through a FIFO
// gives an output as long as what came, and says so once.
TEST_F(ToolRunTest, CutOffStreamIsNotPadded) {
  fRecord(fNoisySignal(40000, 0.05, 4), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::string bytes = fReadText(folder_ / "in.wav");
  // Frees the name, so that the FIFO can stand where the recording was.
  fs::remove(folder_ / "in.wav");
  fStandardParam();
  ToolRun run;
  {
    // The feed has to exist for the whole run, hence the block around both.
    const FifoFeed feed(folder_ / "in.wav", bytes.substr(0, bytes.size() / 2));
    run = fRun();
  }
  EXPECT_EQ(run.Status, 0) << run.Errors;
  const std::size_t lidos = run.Output.find(" itens lidos");
  ASSERT_NE(lidos, std::string::npos) << run.Output;
  // Cuts out the number between the last newline before " itens lidos" and that text. With the
  // newline at 120 and the text at 126, it takes 5 characters from 121. The number is read from
  // the output because it depends on where the cut falls in the compressed data.
  const std::string read = run.Output.substr(run.Output.rfind('\n', lidos) + 1,
                                             lidos - run.Output.rfind('\n', lidos) - 1);
  // More than none and fewer than all: the cut must have cost samples without losing the whole
  // recording. The exact messages and lengths below are then built from this count.
  EXPECT_GT(std::stoll(read), 0);
  EXPECT_LT(std::stoll(read), 40000);
  EXPECT_EQ(run.Errors, "osdenoise: in.wav: only " + read +
                            " of 40000 values came before the stream ended (it is cut off or "
                            "damaged); output.wav is as long as what was read\n");
  EXPECT_EQ(fReadRecording(folder_ / "output.wav").Info.frames, std::stoll(read));
}

// The MP3 decoder inside the library has its own words for a cut-off file
// ("Warning: Xing stream size ..."); standard error holds the tool's alone.
TEST_F(ToolRunTest, CutOffMp3WarnsInTheToolsOwnWordsOnly) {
  fRecord(fNoisySignal(16000, 0.05, 4), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  fs::resize_file(folder_ / "in.wav", fs::file_size(folder_ / "in.wav") / 2);
  fStandardParam();
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors.rfind("osdenoise: in.wav: only ", 0), 0u) << run.Errors;
  // One newline means one message. A line from the decoder, before or after the tool's, would
  // raise the count.
  EXPECT_EQ(std::count(run.Errors.begin(), run.Errors.end(), '\n'), 1) << run.Errors;
}

TEST_F(ToolRunTest, FailedWriteKeepsTheEarlierOutputAndLeavesNoTemporaryFile) {
  fRecord(fNoisySignal(8000, 0.05, 5));
  fStandardParam();
  fWriteText(folder_ / "output.wav", "earlier result");
  // 8000 samples of 16 bits need 16000 bytes and a header, so a limit of 4096 bytes makes the
  // write fail partway. The recording was written by the test itself and is not held to the limit.
  const ToolRun run = fRun({}, 4096);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Errors.find("osdenoise: output.wav: "), std::string::npos) << run.Errors;
  EXPECT_EQ(run.Output.find("itens escritos"), std::string::npos);
  EXPECT_EQ(fReadText(folder_ / "output.wav"), "earlier result");
  // The exact list also catches a partly written temporary file left under some other name.
  EXPECT_EQ(fFolderContents(), (std::vector<std::string>{"in.wav", "output.wav", "param", "saida"}));
}

TEST_F(ToolRunTest, OutputFolderInTheWayIsReportedAndKept) {
  fRecord(fNoisySignal(8000, 0.05, 5));
  fStandardParam();
  // fExpectStop does not fit here, since "output.wav" exists as a folder throughout.
  fs::create_directory(folder_ / "output.wav");
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Errors.find("osdenoise: output.wav: cannot be replaced"), std::string::npos)
      << run.Errors;
  EXPECT_TRUE(fs::is_directory(folder_ / "output.wav"));
}

TEST_F(ToolRunTest, IntegerOutputSaturatesInsteadOfWrappingAround) {
  std::vector<double> signal(1600);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    // The sign alternates and the magnitude runs through 0.3, 0.6 and 0.9, so both ends of the
    // range are reached. Sample 2 is 0.9 * 3 / 3 = +0.9, which is pushed past full scale.
    signal[i] = (i % 2 ? -0.9 : 0.9) * static_cast<double>(1 + i % 3) / 3;
  }
  fRecord(signal);
  fParam(fParamText("in.wav", 20, 0.95, 2, -20.0, 0.1));  // a negative Alpha raises every magnitude
  ASSERT_EQ(fRun().Status, 0);
  const Recording output = fReadRecording(folder_ / "output.wav");
  for (std::size_t i = 0; i < signal.size(); ++i) {
    // A value that wrapped around would come out with the opposite sign. The 1e-4 below leaves
    // room for 16-bit rounding, whose step is 1/32768, about 3e-5.
    ASSERT_EQ(std::signbit(output.Values[i]), std::signbit(signal[i])) << i;
    ASSERT_GE(std::fabs(output.Values[i]), std::fabs(signal[i]) - 1e-4) << i;
  }
  // The largest positive 16-bit sample is 32767, so +1.0 itself cannot be stored.
  EXPECT_EQ(output.Values[2], 32767.0 / 32768);
}

TEST_F(ToolRunTest, RecordingNamedLikeTheOutputIsReadWholeBeforeItIsReplaced) {
  const std::vector<double> signal = fNoisySignal(8000, 0.05, 6);
  fRecord(signal, kDoubleWav, 8000, 1, "output.wav");
  fStandardParam("output.wav");
  ASSERT_EQ(fRun().Status, 0);
  // Computed from the signal in memory, because the run has replaced the recording on disk.
  // Doubles make the two equal without a detour through the file.
  const std::vector<double> expected =
      fReferenceClean(signal, fComputeSettings(20, 0.95, 2, 8000, 8000), 1.5, 0.1);
  EXPECT_EQ(fReadRecording(folder_ / "output.wav").Values, expected);
}

TEST_F(ToolRunTest, SettingsWithoutADefinedResultStopBeforeWriting) {
  fRecord(fNoisySignal(8000, 0.05, 1));
  fParam(fParamText("in.wav", 0, 0.95, 2, 1.5, 0.1));
  fExpectStop(fRun(), "window");
  fParam(fParamText("in.wav", 20, 1.0, 2, 1.5, 0.1));
  fExpectStop(fRun(), "confidence");
}

TEST_F(ToolRunTest, RecordingShorterThanOneFrameGivesSilenceAndSaysWhy) {
  // 100 samples against a frame of 160. The samples are 0.5, so the zeros expected below cannot be
  // the input passed through. The run still counts as a success and only warns.
  fRecord(std::vector<double>(100, 0.5));
  fStandardParam();
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 0);
  EXPECT_NE(run.Errors.find("fewer than one analysis frame of 160 samples"), std::string::npos);
  EXPECT_EQ(fReadRecording(folder_ / "output.wav").Values, std::vector<double>(100, 0.0));
}

const std::string kParameterReport =
    "Parameters:\nInput:in.wav\nWindow:20 ms\tConfidence:0.950000\tSNR:2.000000\t"
    "Alpha:1.500000\tBeta:0.100000\n";

TEST_F(ToolRunTest, OneTwoAndAllCpusWriteTheSameBytes) {
  // Ten seconds of stereo: more than one block of the recording.
  fRecord(fInterleave({fNoisySignal(160000, 0.02, 50), fNoisySignal(160000, 0.05, 51)}), kPcm16Wav,
          16000, 2);
  fStandardParam();
  std::string first;
  // The run on one CPU comes first and sets the bytes the others must match, so the order of
  // results must not depend on how the work is shared out.
  for (const int cpus : {1, 2, fUsableCpuCount()}) {
    const ToolRun run = fRunTool(folder_.path(), {}, std::nullopt, cpus);
    ASSERT_EQ(run.Status, 0) << run.Errors;
    const std::string bytes = fReadText(folder_ / "output.wav");
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first) << cpus << " CPUs";
  }
}

TEST_F(ToolRunTest, RecordingFromAFifoGivesTheFilesOutput) {
  fRecord(fNoisySignal(30000, 0.03, 52), kPcm16Wav, 8000);
  fStandardParam();
  ASSERT_EQ(fRun().Status, 0);
  const std::string fromFile = fReadText(folder_ / "output.wav");
  // A second run on the same file, kept for its printed report; the first gave the output bytes.
  const ToolRun fromFileRun = fRun();

  ASSERT_EQ(mkfifo((folder_ / "fifo.wav").c_str(), 0600), 0);
  const std::string bytes = fReadText(folder_ / "in.wav");
  // Opening a FIFO for writing waits until a reader opens it, and a pipe holds only a limited
  // amount, so the feeding has to go on beside the tool.
  std::thread writer([&] {
    const int fd = open((folder_ / "fifo.wav").c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t done = 0; done < bytes.size();) {
      // A write to a pipe may take only part of the data, so the loop goes on from what was
      // accepted.
      const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    // Closing the last writing end is what gives the reader its end of file.
    close(fd);
  });
  fStandardParam("fifo.wav");
  const ToolRun run = fRun();
  // Has to come before the first ASSERT: a failed one returns from the test, and destroying a
  // thread that was not joined ends the whole program.
  writer.join();
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(fReadText(folder_ / "output.wav"), fromFile);
  // Compared only from the count onwards, because the lines before it name the input, which
  // differs between the two runs.
  EXPECT_EQ(run.Output.substr(run.Output.find("\n30000 itens lidos")),
            fromFileRun.Output.substr(fromFileRun.Output.find("\n30000 itens lidos")));
  EXPECT_EQ(fFolderContents(),
            (std::vector<std::string>{"fifo.wav", "in.wav", "output.wav", "param", "saida"}));
}

TEST_F(ToolRunTest, SettingsWithoutADefinedResultStopOnceTheRateIsKnown) {
  fRecord(fNoisySignal(8000, 0.05, 1));
  // Each pair has one value without a defined result, a window of 0 or a confidence of 1.0, next
  // to an ordinary one, so either must stop the run by itself.
  for (const auto& [window, confidence] : {std::pair{0, 0.95}, std::pair{20, 1.0}}) {
    fParam(fParamText("in.wav", window, confidence, 2, 1.5, 0.1));
    const ToolRun run = fRun();
    EXPECT_EQ(run.Status, 1);
    // Standard output stops after the parameters, a prefix of a complete run's.
    EXPECT_EQ(run.Output.find("itens lidos"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.rfind("Parameters:\nInput:in.wav\nWindow:", 0), 0u) << run.Output;
    EXPECT_FALSE(fExists("output.wav"));
  }
}

// The first pass reads a regular recording on a handle per thread where the
// limit on open files leaves room for them, and on one below that, to the
// same file. Where not even the recording and the output can be opened
// under the limit, the message says so.
TEST_F(ToolRunTest, LowLimitOnOpenFilesGivesTheSameOutputOrNamesTheLimit) {
  // 320000 interleaved values make 160000 frames of stereo, 20 seconds at 8000 Hz.
  fRecord(fNoisySignal(2 * 160000, 0.05, 7), kPcm16Wav, 8000, 2);
  fStandardParam();
  ASSERT_EQ(fRun().Status, 0);
  const std::string unlimited = fReadText(folder_ / "output.wav");
  fs::remove(folder_ / "output.wav");
  RunOptions options;
  options.OpenFileLimit = 8;
  const ToolRun limited = fRunTool(folder_.path(), options);
  ASSERT_EQ(limited.Status, 0) << limited.Errors;
  EXPECT_EQ(limited.Errors, "");
  // Compared with == inside EXPECT_TRUE so that a failure does not print two files of some 640000
  // bytes each.
  EXPECT_TRUE(fReadText(folder_ / "output.wav") == unlimited);
  // fExpectStop below requires that no output exists beforehand.
  fs::remove(folder_ / "output.wav");

  // Room for the recording and saida, not for the new output.wav. (By the
  // time the message is written, the run's files are closed again.)
  options.OpenFileLimit = 5;
  fExpectStop(fRunTool(folder_.path(), options),
              "osdenoise: output.wav: cannot be created: too many open files (this process may "
              "hold at most 5 at once); raise the limit, as with ulimit -n, and run again");
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(ToolRunTest, NoFrameWithALevelIsSaidOnceNamingTheRecording) {
  // With an snr of 40 every threshold is infinite and no frame finds a level.
  fRecord(fNoisySignal(8000, 0.05, 53));
  fParam(fParamText("in.wav", 20, 0.95, 40, 1.5, 0.1));
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Errors,
            "osdenoise: in.wav: no frame showed a measurable noise level at snr 40, so nothing was "
            "taken away; a larger snr finds levels in more frames\n");
  // A level of 0 times an Alpha of 1.5 takes nothing away, and values decoded from 16 bits go back
  // into 16 bits unchanged, so exact equality can be asked for.
  EXPECT_EQ(fReadRecording(folder_ / "output.wav").Values, fReadRecording(folder_ / "in.wav").Values);
}

// A frame without a level takes the level 0; alpha times 0 is no number
// when alpha is not finite, and the warning says what became of the samples.
TEST_F(ToolRunTest, NoFrameWithALevelAtANonFiniteAlphaSaysTheSamplesBecameNaN) {
  // Shown is Alpha as the message prints it. The two formats cover both ways the NaN samples are
  // stored: zeros in 16 bits, NaN in doubles.
  const struct {
    double Alpha;
    const char* Shown;
    int Format;
  } table[] = {{kNaN, "nan", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
               {-std::numeric_limits<double>::infinity(), "-inf", kDoubleWav}};
  for (const auto& row : table) {
    fRecord(fNoisySignal(8000, 0.05, 53), row.Format);
    fParam(fParamText("in.wav", 20, 0.95, 40, row.Alpha, 0.1));
    const ToolRun run = fRun();
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Errors, std::string("osdenoise: in.wav: no frame showed a measurable noise level "
                                      "at snr 40, and alpha ") +
                              row.Shown +
                              " times a level of 0 is no number, so every sample became NaN "
                              "(written as silence, or as NaN in a floating-point encoding); a "
                              "larger snr finds levels in more frames\n");
    for (const double value : fReadRecording(folder_ / "output.wav").Values) {
      ASSERT_TRUE(row.Format == kDoubleWav ? std::isnan(value) : value == 0.0) << value;
    }
  }
}

TEST_F(ToolRunTest, ChannelWithoutALevelAndOneWhoseFirstLevelCameLateAreNamed) {
  // NaN frames find no level; silent frames find the level 0.
  std::vector<double> late(8000, 0.0);
  std::fill(late.begin(), late.begin() + 4000, kNaN);
  // Channel 1 is silent, finds the level 0 and gets no warning. Channel 2 is NaN throughout.
  // Channel 3 is NaN for its first 4000 samples, 4000 / 8000 = 0.5 s or 25 frames of 160, and
  // silent after that. The encoding must be floating point, as 16-bit samples cannot hold NaN.
  fRecord(fInterleave({std::vector<double>(8000, 0.0), std::vector<double>(8000, kNaN), late}),
          kDoubleWav, 8000, 3);
  fStandardParam();
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Errors,
            "osdenoise: in.wav, channel 2 of 3: no frame showed a measurable noise level at snr 2, "
            "so nothing was taken away; a larger snr finds levels in more frames\n"
            "osdenoise: in.wav, channel 3 of 3: no frame before 0.5 s showed a measurable noise "
            "level at snr 2, so the first 0.5 s are left as they were; a larger snr finds levels "
            "in more frames\n");
}

TEST_F(ToolRunTest, FirstLevelSoonAfterTheStartIsNotWorthAWarning) {
  std::vector<double> signal(8000, 0.0);
  // 480 samples are 0.06 s. In the test above the first level comes after 25 of 50 frames and is
  // reported; this short a delay is passed over in silence.
  std::fill(signal.begin(), signal.begin() + 480, kNaN);  // 3 of 50 frames
  fRecord(signal, kDoubleWav);
  fStandardParam();
  const ToolRun run = fRun();
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Errors, "");
}

}  // namespace
}  // namespace osdenoise
