#include "sound_io/sound_reader.h"

#include <sys/stat.h>

#include "sound_io/library_errors.h"

namespace osdenoise {
namespace {

// Why the recording at `path` could not be opened. The library takes a
// folder for a file in a format it does not recognise; say what it is.
std::string fOpenFailureReason(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return "it is a folder, not a sound file";
  }
  return fLibraryReason(sf_strerror(nullptr));
}

}  // namespace

SoundReader::SoundReader(const std::string& path) {
  file_.reset(sf_open(path.c_str(), SFM_READ, &info_));
  if (!file_) {
    throw RecordingUnreadable(path + ": cannot be read as a recording: " + fOpenFailureReason(path));
  }
}

std::int64_t SoundReader::fRead(std::span<double> values) {
  const sf_count_t read =
      sf_read_double(file_.get(), values.data(), static_cast<sf_count_t>(values.size()));
  return read < 0 ? 0 : read;
}

bool SoundReader::fSeek(std::int64_t frame) {
  return sf_seek(file_.get(), static_cast<sf_count_t>(frame), SEEK_SET) == frame;
}

}  // namespace osdenoise
