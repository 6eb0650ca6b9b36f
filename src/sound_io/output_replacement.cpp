#include "sound_io/output_replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/failure.h"

namespace osdenoise {
namespace {

std::string fErrorText(int error) { return std::strerror(error); }

// A temporary file beside `path`, created afresh so that nothing is overwritten.
int fCreateTemporary(const std::string& path, std::string& temporary) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    temporary = folder + "." + name + "." + std::to_string(getpid()) + "." +
                std::to_string(attempt) + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

OutputReplacement::OutputReplacement(std::string path) : path_(std::move(path)) {
  descriptor_ = fCreateTemporary(path_, temporary_);
  if (descriptor_ < 0) {
    throw Failure(path_ + ": cannot create a file in this folder: " + fErrorText(errno) +
                  "; make the folder writable");
  }
}

OutputReplacement::~OutputReplacement() { fDiscard(); }

void OutputReplacement::fDiscard() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

void OutputReplacement::fCommit() {
  if (fsync(descriptor_) != 0) {
    const int error = errno;
    fDiscard();
    throw Failure(path_ + ": cannot be saved to disk: " + fErrorText(error));
  }
  const int closed = close(descriptor_);
  descriptor_ = -1;
  if (closed != 0) {
    const int error = errno;
    fDiscard();
    throw Failure(path_ + ": cannot be saved: " + fErrorText(error));
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    fDiscard();
    throw Failure(path_ + ": cannot be replaced: " + fErrorText(error) +
                  "; remove or rename what stands under that name");
  }
  temporary_.clear();
}

}  // namespace osdenoise
