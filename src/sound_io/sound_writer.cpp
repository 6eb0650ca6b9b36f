#include "sound_io/sound_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/failure.h"
#include "common/message_text.h"
#include "sound_io/encoding_limits.h"
#include "sound_io/library_reason.h"

namespace osdenoise {
namespace {

Failure fFormatRefused(const SF_INFO& info, const std::string& reason) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%06X", static_cast<unsigned>(info.format));
  return Failure(std::string("output.wav: libsndfile cannot write the recording's format (") + code +
                 ", " + fCountText(info.channels, "channel") + ", " +
                 std::to_string(info.samplerate) + " Hz)" + reason +
                 "; convert the recording to a format it writes, such as plain WAV");
}

}  // namespace

void fCheckWritable(const SF_INFO& info) {
  if (sf_format_check(&info) == SF_FALSE) throw fFormatRefused(info, "");
}

// Some formats pass the library's check and are refused only when a writer
// opens: the open is the test that counts, and it comes before any work.
SoundWriter::SoundWriter(int descriptor, const SF_INFO& info, std::string path)
    : info_(info), path_(std::move(path)) {
  SF_INFO description = info;
  file_.reset(sf_open_fd(descriptor, SFM_WRITE, &description, SF_FALSE));
  if (file_) return;
  const std::string reason = fLibraryReason(sf_strerror(nullptr));
  if (sf_error(nullptr) == SF_ERR_SYSTEM) throw Failure(path_ + ": cannot be written: " + reason);
  throw fFormatRefused(info, ": " + reason);
}

void SoundWriter::fWrite(std::span<double> values, std::int64_t totalValues) {
  fFitToEncoding(info_.format, values);
  const auto count = static_cast<sf_count_t>(values.size());
  const sf_count_t written = sf_write_double(file_.get(), values.data(), count);
  if (written > 0) written_ += written;
  if (written != count) {
    const int error = errno;
    throw Failure(path_ + ": only " + std::to_string(written_) + " of " +
                  std::to_string(totalValues) + " values could be written (" +
                  fLibraryReason(sf_strerror(file_.get())) + ", " + std::strerror(error) +
                  "); free some disk space and run again");
  }
}

void SoundWriter::fFinish() {
  const int closed = sf_close(file_.release());
  if (closed != 0) {
    throw Failure(path_ + ": cannot be completed: " + fLibraryReason(sf_error_number(closed)) +
                  "; free some disk space and run again");
  }
}

}  // namespace osdenoise
