/*
 * Exercises the way of sound values from file to file: reading in blocks, limiting to what an
 * encoding can hold, writing, and refusing formats that libsndfile cannot write. For output,
 * values are first fitted to the encoding, then passed to a writer on the descriptor of an
 * OutputReplacement, which is finished before the replacement is committed. The tests work on real
 * files in temporary folders, and the format check is also compared with actual writes over the
 * formats the library lists. A stream is copied from a FIFO and read back more than once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <filesystem>
#include <vector>

#include "common/failure.h"
#include "sound_io/encoding_limits.h"
#include "sound_io/output_replacement.h"
#include "sound_io/sound_reader.h"
#include "sound_io/sound_writer.h"
#include "sound_io/stream_spool.h"
#include "support/recording.h"

namespace osdenoise {
namespace {

using testing::fReadRecording;
using testing::fWriteRecording;
using testing::TemporaryFolder;

// The encoding decides and not the container: WAV stands on both sides of the table, limited with
// PCM and free with floating point.
TEST(FullScaleEncodings, IntegerAndMpegEncodingsAreLimitedFloatingPointAndOggCodecsAreNot) {
  const struct {
    int Format;
    bool Limited;
  } table[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
               {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, true},
               {SF_FORMAT_AIFF | SF_FORMAT_PCM_24, true},
               {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
               {SF_FORMAT_CAF | SF_FORMAT_ALAC_20, true},
               {SF_FORMAT_WAV | SF_FORMAT_ULAW, true},
               {SF_FORMAT_WAV | SF_FORMAT_ALAW, true},
               {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, true},
               {SF_FORMAT_WAV | SF_FORMAT_GSM610, true},
               {SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
               {SF_FORMAT_AU | SF_FORMAT_DOUBLE, false},
               {SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
               {SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
               {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true},
               {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_II, true}};
  for (const auto& row : table) {
    // Printed in hexadecimal, the container and encoding parts of a failing format can be read
    // apart.
    EXPECT_EQ(fHoldsOnlyFullScale(row.Format), row.Limited) << std::hex << row.Format;
  }
}

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == does.
std::uint64_t fBits(double value) { return std::bit_cast<std::uint64_t>(value); }

TEST(LimitToFullScale, SaturatesBeyondFullScaleSilencesNanAndKeepsTheRestToTheBit) {
  // The nearest doubles inside -1 and beyond 1: the first must survive untouched, the second must
  // become exactly 1.
  const double below = std::nextafter(-1.0, 0.0);
  const double above = std::nextafter(1.0, 2.0);
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<double> values = {NAN,    -NAN,  INFINITY, -INFINITY, 1e308, -1e308, 1e200,
                                -1e200, above, -above,   1.0,       -1.0,  below,  0.5,
                                -0.25,  0.0,   -0.0,     tiny,      -tiny};
  // NaN of either sign becomes positive zero, while an existing -0.0 and the smallest denormals
  // keep their bits.
  const std::vector<double> expected = {0.0, 0.0,  1.0,   -1.0, 1.0,   -1.0, 1.0,  -1.0, 1.0,  -1.0,
                                        1.0, -1.0, below, 0.5,  -0.25, 0.0,  -0.0, tiny, -tiny};
  fLimitToFullScale(values);
  ASSERT_EQ(values.size(), expected.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(fBits(values[i]), fBits(expected[i])) << i << ": " << values[i];
  }
}

TEST(LimitToFullScale, LongArraysAreLimitedAsSingleValues) {
  // Long enough for the vectorised body of the loop and its tail.
  std::vector<double> values;
  // The values run from about -2 to 2, with a NaN at every fifth place, so neighbours need
  // different treatment. The odd length of 1003 leaves a remainder for vectors of 2, 4 or 8
  // values.
  for (int i = 0; i < 1003; ++i) values.push_back(i % 5 == 0 ? NAN : (i - 500) / 250.0);
  fLimitToFullScale(values);
  for (int i = 0; i < 1003; ++i) {
    // The same value alone in an array gives the reference, so the result must not depend on a
    // value's position or neighbours.
    std::vector<double> single = {i % 5 == 0 ? NAN : (i - 500) / 250.0};
    fLimitToFullScale(single);
    ASSERT_EQ(fBits(values[static_cast<std::size_t>(i)]), fBits(single[0])) << i;
  }
}

TEST(FitToEncoding, FloatingPointAndOggCodecsKeepEveryValue) {
  for (const int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
                           SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_OGG | SF_FORMAT_OPUS}) {
    std::vector<double> values = {NAN, INFINITY, -INFINITY, 1e308, -1e200, 3.0, -0.0};
    // The copy is compared by bits because the NaN and the -0.0 would escape an ordinary
    // comparison.
    const std::vector<double> before = values;
    fFitToEncoding(format, values);
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(fBits(values[i]), fBits(before[i])) << std::hex << format << " " << i;
    }
  }
}

TEST(FitToEncoding, IntegerAndMpegEncodingsGetFullScaleValues) {
  for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                           SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}) {
    std::vector<double> values = {NAN, INFINITY, -1e308, 3.0, -0.0, 0.75};
    fFitToEncoding(format, values);
    EXPECT_EQ(values, (std::vector<double>{0.0, 1.0, -1.0, 1.0, -0.0, 0.75})) << std::hex << format;
    // The vector comparison above takes 0.0 and -0.0 as equal, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(values[4]));
  }
}

// Counts from fRead are values, not frames: the three stereo frames hold 6 values, which a buffer
// of 4 takes as 4, then 2, then 0 at the end.
TEST(SoundReader, ReadsEveryValueOfEveryChannelInBlocks) {
  TemporaryFolder folder;
  const std::vector<double> values = {0.5, -0.25, 0.125, -0.5, 0.75, 0.0};
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 8000, 2, values);
  SoundReader reader((folder / "in.wav").string(), "in.wav");
  EXPECT_EQ(reader.fInfo().frames, 3);
  EXPECT_EQ(reader.fInfo().channels, 2);
  EXPECT_EQ(reader.fInfo().samplerate, 8000);
  std::vector<double> read(4);
  EXPECT_EQ(reader.fRead(read), 4);
  EXPECT_EQ(reader.fRead(std::span(read).subspan(0, 4)), 2);
  // The short second read starts again at the front of the buffer; only its first two places hold
  // new values.
  EXPECT_EQ(read[0], 0.75);
  EXPECT_EQ(read[1], 0.0);
  EXPECT_EQ(reader.fRead(read), 0);
}

TEST(SoundReader, FileThatIsNotARecordingIsRefusedWithTheLibrarysReason) {
  TemporaryFolder folder;
  testing::fWriteText(folder / "notes.txt", "just some text, not a sound file at all\n");
  // The empty name leaves the path at the folder itself, so a directory is tried too.
  for (const auto* name : {"missing.wav", "notes.txt", ""}) {
    try {
      SoundReader reader((folder / name).string(), name);
      // ADD_FAILURE lets the loop go on to the other names, where FAIL would leave the test.
      ADD_FAILURE() << name;
    } catch (const Failure& failure) {
      // The message names the recording as given, whatever path opened it.
      EXPECT_EQ(std::string(failure.what())
                    .rfind(std::string(name) + ": cannot be read as a recording: ", 0),
                0u)
          << failure.what();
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
    // Declared before the writer, the replacement outlives it: the writer is destroyed first. The
    // scope ends both before the file is read back.
    OutputReplacement output(path.string());
    SoundWriter writer(output.fDescriptor(), fDescription(SF_FORMAT_WAV | SF_FORMAT_PCM_16),
                       path.string());
    std::vector<double> first = {0.5, -1.5};
    std::vector<double> second = {1.5, -0.25};
    fFitToEncoding(SF_FORMAT_WAV | SF_FORMAT_PCM_16, first);
    fFitToEncoding(SF_FORMAT_WAV | SF_FORMAT_PCM_16, second);
    writer.fWrite(first, 4);
    writer.fWrite(second, 4);
    // The count covers both blocks.
    EXPECT_EQ(writer.fWritten(), 4);
    writer.fFinish();
    output.fCommit();
  }
  // libsndfile scales by 32767 on writing and by 1/32768 on reading, so values do not come back
  // exactly: 0.5 gives 16383.5, rounded to 16384, and -1 gives -32767 rather than -32768.
  const auto recording = fReadRecording(path);
  EXPECT_EQ(recording.Info.frames, 4);
  // Beyond full scale the values saturate instead of wrapping around.
  EXPECT_EQ(recording.Values, (std::vector<double>{16384.0 / 32768, -32767.0 / 32768,
                                                   32767.0 / 32768, -8192.0 / 32768}));
  // A single entry means that the earlier file was replaced and no temporary file was left beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// The library's format check passes MPEG Layer II, which it can read but not write, so the refusal
// has to come from the attempt to open the writer.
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
  EXPECT_NO_THROW(fCheckWritable(info, "output.wav"));
  // A WAVEX file is little-endian, so asking for big-endian is refused. The code in the message is
  // the three parts combined: 0x20000000 for the byte order, 0x130000 for WAVEX and 0x2 for 16-bit
  // PCM.
  info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG;
  try {
    fCheckWritable(info, "output.wav");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("(0x20130002, 1 channel, 8000 Hz)"), std::string::npos)
        << failure.what();
  }
}

// A stream's bytes, from a FIFO, are kept whole in a file without a name,
// which opens afresh as often as needed.
TEST(StreamSpool, KeepsEveryByteOfAFifoAndLeavesNoFile) {
  TemporaryFolder folder;
  const std::filesystem::path fifo = folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes(3 << 20, '\0');
  // The first term repeats every 256 bytes; the second adds 1 for each 4096, so a dropped or
  // swapped block of that size does not go unnoticed: byte 0 is 0, byte 4096 is 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  // Opening a FIFO to write waits for a reader, and 3 MiB is more than a pipe usually buffers, so
  // the writing needs a thread of its own while the spool reads.
  std::thread writer([&] { testing::fWriteText(fifo, bytes); });
  const std::filesystem::path copies = folder / "copies";
  std::filesystem::create_directory(copies);
  const StreamSpool spool(fifo.string(), copies.string());
  writer.join();
  // The spool still exists here, so its copy must already be without a name in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(copies));
  EXPECT_EQ(std::filesystem::file_size(spool.fPath()), bytes.size());
  // Two passes show that each opening starts at the first byte. EXPECT_TRUE on the comparison
  // keeps a failure from printing megabytes.
  for (int open = 0; open < 2; ++open) EXPECT_TRUE(testing::fReadText(spool.fPath()) == bytes);
}

SF_INFO fDescriptionOf(int format, int rate, int channels) {
  // Zeroing first leaves the fields not set here, such as the frame count, at 0 rather than
  // undefined.
  SF_INFO info{};
  info.format = format;
  info.samplerate = rate;
  info.channels = channels;
  return info;
}

// Only a Failure counts as a refusal; another exception passes through and fails the test.
bool fAccepted(const SF_INFO& info) {
  try {
    fCheckWritable(info, "output.wav");
    return true;
  } catch (const Failure&) {
    return false;
  }
}

TEST(CheckWritable, FormatsTheLibraryCannotWriteAreRefused) {
  EXPECT_TRUE(fAccepted(fDescriptionOf(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1)));
  EXPECT_TRUE(fAccepted(fDescriptionOf(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 16000, 1)));
  // Refused by the format check alone.
  EXPECT_FALSE(fAccepted(fDescriptionOf(SF_FORMAT_WAVEX | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 8000, 1)));
  // Passed by the format check; the library reads these but has no writer for them.
  EXPECT_FALSE(fAccepted(fDescriptionOf(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_II, 16000, 1)));
  EXPECT_FALSE(fAccepted(fDescriptionOf(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_I, 16000, 1)));
  // Opens for writing, then refuses every value.
  EXPECT_FALSE(fAccepted(fDescriptionOf(SF_FORMAT_AIFF | SF_FORMAT_DWVW_12, 8000, 1)));
  // A rate the encoder does not take.
  EXPECT_FALSE(fAccepted(fDescriptionOf(SF_FORMAT_OGG | SF_FORMAT_OPUS, 44100, 1)));
  try {
    fCheckWritable(fDescriptionOf(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_II, 16000, 2), "output.wav");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    // The whole message is compared, so a change of wording has to be made here too. 0x230081 is
    // MPEG, 0x230000, with Layer II, 0x81.
    EXPECT_STREQ(failure.what(),
                 "output.wav: libsndfile cannot write the recording's format (0x230081, 2 channels, "
                 "16000 Hz); convert the recording to a format it writes, such as plain WAV");
  }
}

// Writes one frame of silence to a real file and completes it.
bool fWritesToAFile(const std::filesystem::path& path, SF_INFO info) {
  // sf_open may change the description it is given; info is a copy, so the caller's stays as it
  // was.
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const std::vector<double> silence(static_cast<std::size_t>(info.channels), 0.0);
  // Both the count and the error state are asked, as some encodings open for writing and then
  // refuse the values.
  const bool wrote = sf_write_double(file, silence.data(), info.channels) == info.channels &&
                     sf_error(file) == SF_ERR_NO_ERROR;
  // The close stands first so that it runs even after a failed write; the other way round, &&
  // would skip it and leave the file open. An error on closing also counts as a failure.
  return sf_close(file) == 0 && wrote;
}

// The check touches no file; what it accepts must be what a real file takes.
TEST(CheckWritable, AgreesWithARealFileOnEveryFormatTheLibraryLists) {
  TemporaryFolder folder;
  int majors = 0, subtypes = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
  sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
  int accepted = 0, refused = 0;
  for (int m = 0; m < majors; ++m) {
    SF_FORMAT_INFO major{};
    // The format field carries the index in and the library's format code out; the subtypes below
    // work the same way.
    major.format = m;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
    for (int t = 0; t < subtypes; ++t) {
      SF_FORMAT_INFO subtype{};
      subtype.format = t;
      sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &subtype, sizeof subtype);
      // Channels and rate are varied because acceptance can hang on them: Opus takes 8000 Hz but
      // not 44100.
      for (const int channels : {1, 2}) {
        for (const int rate : {8000, 44100}) {
          const SF_INFO info = fDescriptionOf(major.format | subtype.format, rate, channels);
          // Combinations that the library's own check rejects are left out, so the comparison
          // covers those where only opening and writing can tell.
          if (sf_format_check(&info) == SF_FALSE) continue;
          // The same file name serves each combination, since opening for writing empties the
          // file.
          const bool real = fWritesToAFile(folder / "probe", info);
          EXPECT_EQ(fAccepted(info), real) << major.name << " / " << subtype.name << ", "
                                           << channels << " channels, " << rate << " Hz";
          accepted += real;
          refused += !real;
        }
      }
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);  // both sides of the check were seen
}

}  // namespace
}  // namespace osdenoise
