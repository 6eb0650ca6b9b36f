#include "sound_io/output_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/failure.h"
#include "common/interruption.h"
#include "common/paths.h"
#include "sound_io/nameless_files.h"

namespace osdenoise {
namespace {

// As many links as the kernel itself follows before it gives up.
constexpr int kMaxLinks = 40;

std::string fErrorText(int error) { return std::strerror(error); }

// Follows symbolic links from `path` to the file they lead to, which need
// not exist yet. A relative link counts from the folder it stands in.
std::string fFollowLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    char text[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), text, sizeof text);
    if (length < 0 || length == static_cast<ssize_t>(sizeof text)) {
      const int error = length < 0 ? errno : ENAMETOOLONG;
      throw Failure(path + ": the link cannot be followed: " + fErrorText(error) +
                    "; point it at a file or remove it");
    }
    const std::string link(text, static_cast<std::size_t>(length));
    current = link.front() == '/' ? link : fFolderPrefix(current) + link;
  }
  throw Failure(path + ": the link cannot be followed: " + fErrorText(ELOOP) +
                "; point it at a file or remove it");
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

// The owner and group pass where the process may set them: root sets both,
// an ordinary user at most a group it belongs to; otherwise the new file is
// the user's own, as a file it created. Of the mode only the permission bits
// pass: set-user-ID and set-group-ID have no business on content this run
// wrote. Where the file system refuses any of it the new file keeps its own.
void fTakeOverOwnerAndMode(int fd, const struct stat& earlier) {
  if (earlier.st_uid != geteuid() || earlier.st_gid != getegid()) {
    if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0) {
      [[maybe_unused]] const int groupOnly = fchown(fd, static_cast<uid_t>(-1), earlier.st_gid);
    }
  }
  fchmod(fd, earlier.st_mode & 0777);
}

}  // namespace

OutputReplacement::OutputReplacement(std::string path, TemporaryFile kind)
    : path_(std::move(path)), target_(fFollowLinks(path_)) {
  struct stat earlier {};
  const bool replaces = stat(target_.c_str(), &earlier) == 0;
  if (replaces) fCheckReplaceable(earlier);
  fCreate(kind);
  if (replaces) fTakeOverOwnerAndMode(descriptor_, earlier);
}

OutputReplacement::~OutputReplacement() { fDiscard(); }

void OutputReplacement::fCheckReplaceable(const struct stat& earlier) const {
  if (S_ISDIR(earlier.st_mode)) {
    throw Failure(path_ + ": cannot be replaced: " + fErrorText(EISDIR) +
                  "; remove or rename what stands under that name");
  }
  // Renaming over a file needs only the folder's permission; the user's
  // protection of the file itself is honoured as a write to it would be.
  if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    const std::string linked = target_ == path_ ? "" : target_ + ", where the link points, ";
    throw Failure(path_ + ": " + linked + "may not be written (" + fErrorText(errno) +
                  "), so it is left as it was; make it writable or remove it");
  }
}

void OutputReplacement::fCreate(TemporaryFile kind) {
  if (kind == TemporaryFile::NamelessWherePossible) {
    descriptor_ = open(fFolderOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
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
  descriptor_ = fUnderFreshName(target_, temporary_, [](const std::string& name) {
    return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  });
  if (descriptor_ < 0) fThrowCannotCreate(errno);
  fRemoveOnInterruption(temporary_.c_str());
}

void OutputReplacement::fThrowCannotCreate(int error) const {
  if (target_ == path_) {
    throw Failure(path_ + ": cannot create a file in this folder: " + fErrorText(error) +
                  "; make the folder writable");
  }
  throw Failure(path_ + ": cannot create a file beside " + target_ + ", where the link points: " +
                fErrorText(error) + "; make that folder writable or point the link elsewhere");
}

// Without waiting, an error the writeback meets stays for fsync to report.
void OutputReplacement::fStartWriteback() const {
  [[maybe_unused]] const int ignored = sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void OutputReplacement::fCommit() {
  if (fsync(descriptor_) != 0) fDiscardAndThrow(": cannot be saved to disk: ", errno);
  fThrowIfInterrupted();
  if (nameless_) fGiveTemporaryName();
  const int closed = close(descriptor_);
  descriptor_ = -1;
  if (closed != 0) fDiscardAndThrow(": cannot be saved: ", errno);
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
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
  if (fUnderFreshName(target_, temporary_,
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
