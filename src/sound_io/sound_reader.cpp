#include "sound_io/sound_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "common/failure.h"
#include "common/message_text.h"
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

// While it lives, standard error leads to /dev/null. Decoders inside the
// library write warnings of their own there (libmpg123 says "Warning: Xing
// stream size ..." as it opens a cut-off MP3), which libsndfile gives no way
// to turn off; the tool's standard error carries its own sentences only.
// Without the descriptors it needs, it leaves standard error as it is.
class SilencedStandardError {
 public:
  SilencedStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0 && dup2(null, STDERR_FILENO) >= 0) {
      close(null);
      return;
    }
    if (null >= 0) close(null);
    fRestore();
  }
  ~SilencedStandardError() { fRestore(); }
  SilencedStandardError(const SilencedStandardError&) = delete;
  SilencedStandardError& operator=(const SilencedStandardError&) = delete;

  // Gives back the descriptors it held, and standard error.
  void fRestore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  int saved_ = -1;
};

}  // namespace

SoundReader::SoundReader(const std::string& path, const std::string& name, bool quiet) {
  {
    std::optional<SilencedStandardError> silenced;
    if (quiet) silenced.emplace();
    file_.reset(sf_open(path.c_str(), SFM_READ, &info_));
    // The two descriptors silencing takes may be the ones the open lacked.
    if (!file_ && silenced && fIsOutOfFileHandles(errno)) {
      silenced.reset();
      info_ = SF_INFO{};
      file_.reset(sf_open(path.c_str(), SFM_READ, &info_));
    }
  }
  const int error = errno;
  if (!file_ && sf_error(nullptr) == SF_ERR_SYSTEM && fIsOutOfFileHandles(error)) {
    throw OutOfFileHandles(name + ": cannot be opened: " + fOutOfFileHandlesText(error));
  }
  if (!file_) {
    throw RecordingUnreadable(name + ": cannot be read as a recording: " + fOpenFailureReason(path));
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
