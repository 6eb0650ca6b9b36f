#include "sound_io/output_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/failure.h"
#include "common/interruption.h"

namespace osdenoise {
namespace {

std::string fErrorText(int error) { return std::strerror(error); }

// The folder part of a path with its closing slash ("" for a bare name).
std::string fFolderPrefix(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string fFolderOf(const std::string& path) {
  const std::string prefix = fFolderPrefix(path);
  return prefix.empty() ? "." : prefix;
}

// Tries `create` on fresh names beside `target` until one is free. Returns
// what `create` returned, with errno set on failure.
template <typename Create>
int fUnderFreshName(const std::string& target, std::string& name, Create create) {
  const std::string folder = fFolderPrefix(target);
  const std::string prefix = folder + "." + target.substr(folder.size());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    name = prefix + "." + std::to_string(getpid()) + "." + std::to_string(attempt) + ".tmp";
    const int result = create(name);
    if (result >= 0) return result;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  name.clear();
  errno = error;
  return -1;
}

// The file systems that cannot hold a file without a name say so in one of
// these ways (an old kernel takes the request for a folder).
bool fRefusesNamelessFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

std::string fProcLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The nameless file is given a name through its entry in /proc.
bool fCanBeNamedLater(int fd) {
  char ignored[PATH_MAX];
  return readlink(fProcLink(fd).c_str(), ignored, sizeof ignored) >= 0;
}

int fLinkNameless(int fd, const std::string& name) {
  if (linkat(AT_FDCWD, fProcLink(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  if (errno == EEXIST) return -1;
  return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
}

}  // namespace

OutputReplacement::OutputReplacement(std::string path, TemporaryFile kind)
    : path_(std::move(path)) {
  fCreate(kind);
}

OutputReplacement::~OutputReplacement() { fDiscard(); }

void OutputReplacement::fCreate(TemporaryFile kind) {
  if (kind == TemporaryFile::NamelessWherePossible) {
    descriptor_ = open(fFolderOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    const int error = errno;
    if (descriptor_ >= 0 && fCanBeNamedLater(descriptor_)) {
      nameless_ = true;
      return;
    }
    if (descriptor_ >= 0) {
      close(descriptor_);
    } else if (!fRefusesNamelessFiles(error)) {
      fThrowCannotCreate(error);
    }
  }
  descriptor_ = fUnderFreshName(path_, temporary_, [](const std::string& name) {
    return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  });
  if (descriptor_ < 0) fThrowCannotCreate(errno);
  fRemoveOnInterruption(temporary_.c_str());
}

void OutputReplacement::fThrowCannotCreate(int error) const {
  throw Failure(path_ + ": cannot create a file in this folder: " + fErrorText(error) +
                "; make the folder writable");
}

void OutputReplacement::fCommit() {
  if (fsync(descriptor_) != 0) fDiscardAndThrow(": cannot be saved to disk: ", errno);
  fThrowIfInterrupted();
  if (nameless_) fGiveTemporaryName();
  const int closed = close(descriptor_);
  descriptor_ = -1;
  if (closed != 0) fDiscardAndThrow(": cannot be saved: ", errno);
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    fDiscardAndThrow(": cannot be replaced: ", errno,
                     "; remove or rename what stands under that name");
  }
  fKeepOnInterruption();
  temporary_.clear();
}

// A complete nameless file gets a temporary name beside the target, which
// the rename then moves over it in one step. The name is handed to the
// signal handler only once it is ours.
void OutputReplacement::fGiveTemporaryName() {
  const int fd = descriptor_;
  if (fUnderFreshName(path_, temporary_,
                      [fd](const std::string& name) { return fLinkNameless(fd, name); }) != 0) {
    fDiscardAndThrow(": cannot be replaced: ", errno);
  }
  nameless_ = false;
  fRemoveOnInterruption(temporary_.c_str());
}

void OutputReplacement::fDiscardAndThrow(const std::string& what, int error,
                                         const std::string& advice) {
  fDiscard();
  throw Failure(path_ + what + fErrorText(error) + advice);
}

void OutputReplacement::fDiscard() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    fKeepOnInterruption();
  }
  temporary_.clear();
}

}  // namespace osdenoise
