#include "sound_io/sound_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/failure.h"
#include "common/message_text.h"
#include "sound_io/library_errors.h"

namespace osdenoise {
namespace {

Failure fFormatRefused(const std::string& path, const SF_INFO& info, const std::string& reason) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%06X", static_cast<unsigned>(info.format));
  return Failure(path + ": libsndfile cannot write the recording's format (" + code + ", " +
                 fCountText(info.channels, "channel") + ", " + std::to_string(info.samplerate) +
                 " Hz)" + reason +
                 "; convert the recording to a format it writes, such as plain WAV");
}

// Opens a writer for `info` on a discarding sink, writes one frame of silence
// and completes the file: a format that passes this takes the real values too,
// short of a full disk or values beyond what the encoding holds.
bool fWritesOnASink(const SF_INFO& info) {
  DiscardingSink sink;
  SF_INFO description = info;
  SNDFILE* file = fOpenWriter(sink, description);
  if (file == nullptr) return false;
  const std::vector<double> silence(static_cast<std::size_t>(description.channels), 0.0);
  const auto frame = static_cast<sf_count_t>(silence.size());
  const bool wrote =
      sf_write_double(file, silence.data(), frame) == frame && sf_error(file) == SF_ERR_NO_ERROR;
  return sf_close(file) == 0 && wrote;
}

}  // namespace

void fCheckWritable(const SF_INFO& info, const std::string& path) {
  if (sf_format_check(&info) == SF_FALSE || !fWritesOnASink(info))
    throw fFormatRefused(path, info, "");
}

// The values go to the file through a sink of the writer's own, which keeps
// the first failed transfer: encoders that hold values back and pass them on
// later, some of it while the file is closed, do not always report it.
SoundWriter::SoundWriter(int descriptor, const SF_INFO& info, std::string path)
    : path_(std::move(path)) {
  sink_ = std::make_unique<ChunkedSink>(descriptor);
  SF_INFO description = info;
  file_.reset(fOpenWriter(*sink_, description));
  if (file_) return;
  // Some formats pass the library's check and are refused only when a
  // writer opens; with no system error behind it, the format is the reason.
  sink_->fDrain();
  if (sink_->fError() == 0 && sf_error(nullptr) != SF_ERR_SYSTEM) {
    throw fFormatRefused(path_, info, ": " + fLibraryReason(sf_strerror(nullptr)));
  }
  throw Failure(path_ + ": " + fOpenFailureText(sink_->fError()));
}

// Values count as written to the file once every byte the encoder had
// passed on when they were handed over is in it.
std::int64_t SoundWriter::fValuesInFile() {
  const std::int64_t bytes = sink_->fBytesWritten();
  while (!marks_.empty() && marks_.front().Bytes <= bytes) {
    valuesInFile_ = marks_.front().Values;
    marks_.pop_front();
  }
  return valuesInFile_;
}

// A failed transfer to the file counts the values known to be in it.
void SoundWriter::fThrowWriteFailure(SNDFILE* file, std::int64_t wanted) {
  const int error = sink_->fError();
  const std::int64_t written = error != 0 ? std::min(written_, fValuesInFile()) : written_;
  throw Failure(path_ + ": " + fWriteFailureText(file, error, written, wanted));
}

void SoundWriter::fWrite(std::span<const double> values, std::int64_t totalValues) {
  const auto count = static_cast<sf_count_t>(values.size());
  const sf_count_t written = sf_write_double(file_.get(), values.data(), count);
  if (written > 0) written_ += written;
  marks_.push_back({sink_->fLength(), written_});
  fValuesInFile();
  // An encoder that keeps the values may report all of them written while
  // passing them on failed.
  if (written != count || sf_error(file_.get()) != SF_ERR_NO_ERROR || sink_->fError() != 0) {
    fThrowWriteFailure(file_.get(), totalValues);
  }
}

// Encoders flush what they kept on closing, and the library may return
// success when that fails.
void SoundWriter::fFinish() {
  const int closed = sf_close(file_.release());
  sink_->fDrain();
  marks_.push_back({sink_->fLength(), written_});
  if (sink_->fError() != 0 && fValuesInFile() < written_) fThrowWriteFailure(nullptr, written_);
  if (closed != 0 || sink_->fError() != 0) {
    throw Failure(path_ + ": " + fCloseFailureText(closed, sink_->fError()));
  }
}

}  // namespace osdenoise
