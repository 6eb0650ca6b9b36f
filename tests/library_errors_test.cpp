// The texts that name why a write failed, from real failures of the library:
// a device that is always full, encoders that refuse values.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "sound_io/library_errors.h"
#include "support/recording.h"

namespace osdenoise {
namespace {

using testing::TemporaryFolder;

struct WriteOutcome {
  sf_count_t Written = -1;
  std::string Text;     // the failure text, empty when the write went through
  std::string Printed;  // what reached standard output meanwhile
};

// Writes `values` in the given format to an open descriptor, or to a file
// when `fd` is negative, and composes the failure text as the writer does.
WriteOutcome fWrite(int format, const std::vector<double>& values, int fd,
                    const std::string& path = "") {
  SF_INFO info{};
  info.format = format;
  info.samplerate = 8000;
  info.channels = 1;
  SNDFILE* file =
      fd >= 0 ? sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE) : sf_open(path.c_str(), SFM_WRITE, &info);
  WriteOutcome outcome;
  if (file == nullptr) {
    ADD_FAILURE() << "cannot open: " << sf_strerror(nullptr);
    return outcome;
  }
  const auto count = static_cast<sf_count_t>(values.size());
  ::testing::internal::CaptureStdout();
  errno = 0;
  outcome.Written = sf_write_double(file, values.data(), count);
  const int error = errno;
  if (outcome.Written != count || sf_error(file) != SF_ERR_NO_ERROR) {
    outcome.Text = fWriteFailureText(file, error, outcome.Written, count);
  }
  outcome.Printed = ::testing::internal::GetCapturedStdout();
  sf_close(file);
  return outcome;
}

int fFullDevice() {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << "/dev/full";
  return fd;
}

std::size_t fOccurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

const std::vector<double> kTone = [] {
  std::vector<double> values(100000);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = 0.3 * std::sin(0.05 * static_cast<double>(i));
  return values;
}();

TEST(WriteFailureText, FullDiskBehindAnEncoderThatKeepsTheValuesGivesTheReasonOnce) {
  // The MP3 encoder takes every value and fails while passing the frames on.
  const WriteOutcome outcome =
      fWrite(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, kTone, fFullDevice());
  EXPECT_EQ(outcome.Written, 100000);
  EXPECT_EQ(outcome.Text,
            "cannot be completed: No space left on device; free some disk space and run again");
}

TEST(WriteFailureText, FullDiskBehindFlacNamesTheLibrarysAndTheSystemsReason) {
  const WriteOutcome outcome = fWrite(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kTone, fFullDevice());
  EXPECT_EQ(outcome.Text.rfind("only 0 of 100000 values could be written (", 0), 0u) << outcome.Text;
  EXPECT_EQ(fOccurrences(outcome.Text, "No space left on device"), 1u) << outcome.Text;
  EXPECT_TRUE(outcome.Text.ends_with("No space left on device); free some disk space and run again"))
      << outcome.Text;
}

TEST(WriteFailureText, FullDiskBehindVorbisGivesTheSystemsReasonAndPrintsNothing) {
  // The library holds an error code for which it has no text here.
  const WriteOutcome outcome = fWrite(SF_FORMAT_OGG | SF_FORMAT_VORBIS, kTone, fFullDevice());
  EXPECT_EQ(outcome.Text,
            "only 0 of 100000 values could be written (No space left on device); free some disk "
            "space and run again");
  EXPECT_EQ(outcome.Printed, "");
}

TEST(WriteFailureText, ValuesRefusedWithoutASystemErrorGiveNoDiskAdvice) {
  TemporaryFolder folder;
  const std::string path = (folder / "out").string();
  // FLAC's integer conversion turns NaN into a value out of its range and the
  // encoder stops without a reason.
  EXPECT_EQ(fWrite(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {0.5, NAN, 0.25}, -1, path).Text,
            "only 0 of 3 values could be written: libsndfile refused the values without saying "
            "why; convert the recording to a format it writes, such as plain WAV");
  EXPECT_EQ(fWrite(SF_FORMAT_AIFF | SF_FORMAT_DWVW_12, {0.5, 0.0, 0.25}, -1, path).Text,
            "only 0 of 3 values could be written: libsndfile refused the values (File contains "
            "data in an unimplemented format); convert the recording to a format it writes, such "
            "as plain WAV");
}

TEST(CloseFailureText, SystemErrorIsNamedOnceAndLibraryErrorWithoutDiskAdvice) {
  EXPECT_EQ(fCloseFailureText(SF_ERR_SYSTEM, ENOSPC),
            "cannot be completed: No space left on device; free some disk space and run again");
  EXPECT_EQ(fCloseFailureText(SF_ERR_SYSTEM, 0),
            "cannot be completed: System error; free some disk space and run again");
  EXPECT_EQ(fCloseFailureText(SF_ERR_UNSUPPORTED_ENCODING, 0),
            "cannot be completed: libsndfile refused the values (Supported file format but "
            "unsupported encoding); convert the recording to a format it writes, such as plain WAV");
}

TEST(LibraryReason, DropsTheClosingFullStop) {
  EXPECT_EQ(fLibraryReason("Format not recognised."), "Format not recognised");
  EXPECT_EQ(fLibraryReason("No Error."), "No Error");
  EXPECT_EQ(fLibraryReason(""), "");
}

}  // namespace
}  // namespace osdenoise
