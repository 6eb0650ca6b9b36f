#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "common/failure.h"
#include "sound_io/encoding_limits.h"
#include "sound_io/output_replacement.h"
#include "sound_io/sound_reader.h"
#include "sound_io/sound_writer.h"
#include "sound_io/value_spool.h"
#include "support/recording.h"

namespace osdenoise {
namespace {

using testing::fReadRecording;
using testing::fWriteRecording;
using testing::TemporaryFolder;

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
  std::vector<double> values = {-1.2, -1.0, -0.5, 0.999, 1.0, 1.0000001, INFINITY, -INFINITY};
  fLimitToFullScale(values);
  EXPECT_EQ(values, (std::vector<double>{-1.0, -1.0, -0.5, 0.999, 1.0, 1.0, 1.0, -1.0}));
  std::vector<double> nan = {NAN};
  fLimitToFullScale(nan);
  EXPECT_TRUE(std::isnan(nan[0]));
}

TEST(SoundReader, ReadsEveryValueOfEveryChannelInBlocks) {
  TemporaryFolder folder;
  const std::vector<double> values = {0.5, -0.25, 0.125, -0.5, 0.75, 0.0};
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 8000, 2, values);
  SoundReader reader((folder / "in.wav").string());
  EXPECT_EQ(reader.fInfo().frames, 3);
  EXPECT_EQ(reader.fInfo().channels, 2);
  EXPECT_EQ(reader.fInfo().samplerate, 8000);
  std::vector<double> read(4);
  EXPECT_EQ(reader.fRead(read), 4);
  EXPECT_EQ(reader.fRead(std::span(read).subspan(0, 4)), 2);
  EXPECT_EQ(read[0], 0.75);
  EXPECT_EQ(read[1], 0.0);
  EXPECT_EQ(reader.fRead(read), 0);
}

TEST(SoundReader, FileThatIsNotARecordingIsRefusedWithTheLibrarysReason) {
  TemporaryFolder folder;
  testing::fWriteText(folder / "notes.txt", "just some text, not a sound file at all\n");
  for (const auto* name : {"missing.wav", "notes.txt", ""}) {
    try {
      SoundReader reader((folder / name).string());
      ADD_FAILURE() << name;
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find("cannot be read as a recording: "),
                std::string::npos);
    }
  }
}

SF_INFO fDescription(int format) {
  SF_INFO info{};
  info.format = format;
  info.samplerate = 8000;
  info.channels = 1;
  return info;
}

TEST(SoundWriter, WritesBlocksThatReplaceAnEarlierFileAndSaturate) {
  TemporaryFolder folder;
  const auto path = folder / "output.wav";
  testing::fWriteText(path, "earlier");
  {
    OutputReplacement output(path.string());
    SoundWriter writer(output.fDescriptor(), fDescription(SF_FORMAT_WAV | SF_FORMAT_PCM_16),
                       path.string());
    std::vector<double> first = {0.5, -1.5};
    std::vector<double> second = {1.5, -0.25};
    writer.fWrite(first, 4);
    writer.fWrite(second, 4);
    EXPECT_EQ(writer.fWritten(), 4);
    writer.fFinish();
    output.fCommit();
  }
  const auto recording = fReadRecording(path);
  EXPECT_EQ(recording.Info.frames, 4);
  // Beyond full scale the values saturate instead of wrapping around.
  EXPECT_EQ(recording.Values, (std::vector<double>{16384.0 / 32768, -32767.0 / 32768,
                                                   32767.0 / 32768, -8192.0 / 32768}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(SoundWriter, FormatRefusedOnlyWhenTheWriterOpensIsRefusedAtOnce) {
  TemporaryFolder folder;
  const auto path = folder / "output.wav";
  OutputReplacement output(path.string());
  const SF_INFO info = fDescription(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_II);
  try {
    SoundWriter writer(output.fDescriptor(), info, path.string());
    ADD_FAILURE() << "the writer opened";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("libsndfile cannot write the recording's format"),
              std::string::npos)
        << failure.what();
  }
}

TEST(CheckWritable, FormatTheLibraryCannotWriteIsRefused) {
  SF_INFO info = fDescription(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_NO_THROW(fCheckWritable(info));
  info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG;
  try {
    fCheckWritable(info);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("(0x20130002, 1 channel, 8000 Hz)"), std::string::npos)
        << failure.what();
  }
}

TEST(ValueSpool, GivesBackWhatWasAppendedAndLeavesNoFile) {
  TemporaryFolder folder;
  ValueSpool spool(folder.path().string());
  const std::vector<double> first = {0.5, -0.0, 1e300};
  const std::vector<double> second = {-0.25};
  spool.fAppend(first);
  spool.fAppend(second);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  spool.fRewind();
  std::vector<double> read(8, 7.0);
  EXPECT_EQ(spool.fRead(read), 4);
  EXPECT_EQ(std::vector<double>(read.begin(), read.begin() + 4),
            (std::vector<double>{0.5, -0.0, 1e300, -0.25}));
  EXPECT_TRUE(std::signbit(read[1]));
  EXPECT_EQ(spool.fRead(read), 0);
}

}  // namespace
}  // namespace osdenoise
