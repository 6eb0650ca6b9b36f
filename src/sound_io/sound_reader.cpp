#include "sound_io/sound_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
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
// Standard error is the process's: where several recordings open at once,
// the first silencer sends it away and the last one gives it back, so that
// no thread puts back what another one silenced.
class SilencedStandardError {
 public:
  SilencedStandardError() {
    const std::lock_guard lock(gMutex);
    held_ = true;
    if (gHolders++ > 0) return;
    std::fflush(stderr);
    gSaved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (gSaved >= 0 && null >= 0 && dup2(null, STDERR_FILENO) >= 0) {
      close(null);
      return;
    }
    if (null >= 0) close(null);
    fPutBack();
  }
  ~SilencedStandardError() { fRestore(); }
  SilencedStandardError(const SilencedStandardError&) = delete;
  SilencedStandardError& operator=(const SilencedStandardError&) = delete;

  // Gives back this holder's share: standard error, once no one else holds it.
  void fRestore() {
    const std::lock_guard lock(gMutex);
    if (!held_) return;
    held_ = false;
    if (--gHolders == 0) fPutBack();
  }

 private:
  static void fPutBack() {
    if (gSaved < 0) return;
    std::fflush(stderr);
    dup2(gSaved, STDERR_FILENO);
    close(gSaved);
    gSaved = -1;
  }
  static inline std::mutex gMutex;
  static inline int gHolders = 0;
  static inline int gSaved = -1;
  bool held_ = false;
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
