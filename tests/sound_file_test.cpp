/*
 * Checks the path of a whole recording held in memory: it is loaded in one call, limited to what
 * its encoding can hold, and written in one call. Loading fills the SF_INFO that describes the
 * format, and writing takes such a description. Refusals arrive as Failure, and the tests look for
 * the part of the message that does not depend on the library's wording. Each test that touches
 * files works in a temporary folder of its own, so the entries left there can be counted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "common/failure.h"
#include "sound_io/encoding_limits.h"
#include "sound_io/sound_file.h"
#include "support/recording.h"

namespace osdenoise {
namespace {

using testing::fReadRecording;
using testing::fWriteRecording;
using testing::TemporaryFolder;

// What counts is whether the codec stores integer codes, whatever the container: WAV appears on
// both sides, and u-law counts as integer.
TEST(IntegerEncodings, FloatingPointAndLossyCodecsAreNotLimited) {
  const struct {
    int Format;
    bool Integer;
  } table[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},  {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, true},
               {SF_FORMAT_AIFF | SF_FORMAT_PCM_24, true}, {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
               {SF_FORMAT_WAV | SF_FORMAT_ULAW, true},    {SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
               {SF_FORMAT_AU | SF_FORMAT_DOUBLE, false},  {SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
               {SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
               {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false}};
  for (const auto& row : table) EXPECT_EQ(fHasIntegerSamples(row.Format), row.Integer) << row.Format;
}

TEST(LimitToFullScale, SaturatesOnlyBeyondFullScale) {
  // Full scale itself is allowed at both ends; 1.0000001 lies just beyond it and comes back as
  // 1.0.
  std::vector<double> values = {-1.2, -1.0, -0.5, 0.999, 1.0, 1.0000001, INFINITY, -INFINITY};
  fLimitToFullScale(values);
  EXPECT_EQ(values, (std::vector<double>{-1.0, -1.0, -0.5, 0.999, 1.0, 1.0, 1.0, -1.0}));
  std::vector<double> nan = {NAN};
  fLimitToFullScale(nan);
  EXPECT_TRUE(std::isnan(nan[0]));
}

TEST(LoadSignal, ReadsEveryValueOfEveryChannel) {
  TemporaryFolder folder;
  const std::vector<double> values = {0.5, -0.25, 0.125, -0.5, 0.75, 0.0};
  // Stored as doubles, so the values read back can be compared for equality.
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 8000, 2, values);
  SF_INFO info;
  // libsndfile expects format to be 0 before it opens an ordinary file for reading. A leftover
  // value from the caller must not disturb the load.
  info.format = 1234;
  const LoadedSignal loaded = fLoadSignal((folder / "in.wav").string(), info);
  // Samples are counted per channel and ReadCount over both: 6 values in 2 channels are 3 samples.
  EXPECT_EQ(loaded.SignalSamples, 3);
  EXPECT_EQ(loaded.Channels, 2);
  EXPECT_EQ(loaded.ReadCount, 6);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(std::vector<double>(loaded.Signal.data(), loaded.Signal.data() + 6), values);
}

// The limit counts values over both channels and is itself allowed: 600 frames of 2 channels are
// 1200 values, which pass at 1200 and are refused at 1199.
TEST(LoadSignal, RecordingWithMoreValuesThanTheLimitIsRefused) {
  TemporaryFolder folder;
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2,
                  std::vector<double>(2 * 600, 0.25));
  SF_INFO info;
  EXPECT_NO_THROW(fLoadSignal((folder / "in.wav").string(), info, 1200));
  try {
    fLoadSignal((folder / "in.wav").string(), info, 1199);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("too long to clean in one run (600 frames of 2 channels"),
              std::string::npos)
        << failure.what();
  }
}

TEST(LoadSignal, FileThatIsNotARecordingIsRefusedWithTheLibrarysReason) {
  TemporaryFolder folder;
  testing::fWriteText(folder / "notes.txt", "just some text, not a sound file at all\n");
  SF_INFO info;
  for (const auto* name : {"missing.wav", "notes.txt", ""}) {
    try {
      fLoadSignal((folder / name).string(), info);
      // Records the failure without leaving the loop, so the remaining names are still tried.
      ADD_FAILURE() << name;
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find("cannot be read as a recording: "),
                std::string::npos);
    }
  }
}

// An existing file of the same name is no obstacle: its text must give way to a complete
// recording.
TEST(WriteCleaned, ReplacesAnEarlierFileAndLeavesNoTemporaryFile) {
  TemporaryFolder folder;
  const auto path = folder / "output.wav";
  testing::fWriteText(path, "earlier");
  SF_INFO info{};
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  info.samplerate = 8000;
  info.channels = 1;
  std::vector<double> values = {0.5, -1.5, 1.5, -0.25};
  EXPECT_EQ(fWriteCleaned(info, values, path.string()), 4);
  // Writing 16 bits scales by 32767 and reading divides by 32768. So 0.5 becomes 16383.5, rounded
  // to 16384, and -1.5, limited to -1.0, becomes -32767 and not -32768.
  const auto recording = fReadRecording(path);
  EXPECT_EQ(recording.Info.frames, 4);
  // Beyond full scale the values saturate instead of wrapping around.
  EXPECT_EQ(recording.Values, (std::vector<double>{16384.0 / 32768, -32767.0 / 32768,
                                                   32767.0 / 32768, -8192.0 / 32768}));
  // One entry in the folder means that only the output is left beside no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// A file cannot take the name of an existing folder, so the write must fail, leave the folder in
// place and clear away whatever it had begun.
TEST(WriteCleaned, FolderInTheWayIsReportedAndKept) {
  TemporaryFolder folder;
  std::filesystem::create_directory(folder / "output.wav");
  SF_INFO info{};
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  info.samplerate = 8000;
  info.channels = 1;
  std::vector<double> values = {0.5};
  EXPECT_THROW(fWriteCleaned(info, values, (folder / "output.wav").string()), Failure);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "output.wav"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// The same description passes with plain WAV, so the refusal below is due to the format alone.
TEST(CheckWritable, FormatTheLibraryCannotWriteIsRefused) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  EXPECT_NO_THROW(fCheckWritable(info));
  // WAVEX is little-endian by definition, so asking for big-endian makes the combination invalid.
  info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG;
  try {
    fCheckWritable(info);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    // The code in the message is the three parts combined: 0x20000000 for the byte order, 0x130000
    // for WAVEX and 0x2 for 16-bit PCM.
    EXPECT_NE(std::string(failure.what()).find("(0x20130002, 1 channel, 8000 Hz)"), std::string::npos)
        << failure.what();
  }
}

}  // namespace
}  // namespace osdenoise
