#include "sound_io/output_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/failure.h"
#include "common/interruption.h"
#include "common/message_text.h"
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

// What a file that is neither a regular file nor a folder is, in a few words.
std::string fKindOfFile(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// The room a hidden name takes beyond its stem: the dot before it, and
// ".PID.N.tmp" after it with the largest process number and attempt.
constexpr std::size_t kHiddenNameRoom = 1 + 1 + 10 + 1 + 3 + 4;
constexpr std::size_t kHashDigits = 16;

// The longest name a file may have in `folder`.
std::size_t fLongestName(const std::string& folder) {
  const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// A 64-bit FNV-1a hash of the name's bytes, in hexadecimal.
std::string fHashText(const std::string& name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char byte : name) hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
  char text[kHashDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// What stands for `name` in the hidden names beside it: the name itself
// where the rest fits after it within `longest` bytes; else as much of its
// start as leaves room for "~" and a hash of the whole name, which tells
// apart names that start alike, cut between characters (of UTF-8), not in one.
std::string fHiddenStem(const std::string& name, std::size_t longest) {
  if (name.size() + kHiddenNameRoom <= longest) return name;
  const std::size_t room = kHiddenNameRoom + 1 + kHashDigits;
  std::size_t cut = longest > room ? longest - room : 0;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "~" + fHashText(name);
}

// The start of every hidden name beside `target`: its folder, a dot, the stem.
std::string fHiddenPrefix(const std::string& target, std::size_t longest) {
  return fFolderPrefix(target) + "." + fHiddenStem(fBaseName(target), longest);
}

// Tries `create` on fresh hidden names that start with `prefix` until one
// is free. Returns what `create` returned, with errno set on failure.
template <typename Create>
int fUnderFreshName(const std::string& prefix, std::string& name, Create create) {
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

// The hidden name a run gives the new file beside a file: ".STEM.PID.N.tmp".
// True when `entry` has that form; `pid` is then the process that made it.
bool fIsTemporaryName(const std::string& entry, const std::string& stem, long long& pid) {
  const std::string head = "." + stem + ".";
  const std::string tail = ".tmp";
  if (entry.size() <= head.size() + tail.size() || !entry.starts_with(head) ||
      !entry.ends_with(tail)) {
    return false;
  }
  const std::string middle = entry.substr(head.size(), entry.size() - head.size() - tail.size());
  const std::size_t dot = middle.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == middle.size() || dot > 9) return false;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    if (i != dot && (middle[i] < '0' || middle[i] > '9')) return false;
  }
  pid = std::stoll(middle.substr(0, dot));
  return true;
}

// A run killed by a signal that cannot be caught (SIGKILL, a power cut) in
// the instant between naming its complete file and renaming it over the
// target leaves that file under its hidden name. It is removed here when it
// is this user's regular file, its process no longer exists, and no process
// holds the lock every run keeps on its new file (a run in another process
// namespace on a shared folder is alive whatever its number says here).
void fRemoveLeftTemporaries(const std::string& target, std::size_t longest) {
  const std::string folder = fFolderPrefix(target);
  const std::string stem = fHiddenStem(fBaseName(target), longest);
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    long long pid = 0;
    if (!fIsTemporaryName(entry->d_name, stem, pid) || pid == getpid() || pid > INT_MAX) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string path = folder + entry->d_name;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink(path.c_str());
    }
    close(fd);
  }
  closedir(listing);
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

OutputReplacement::OutputReplacement(std::string path, TemporaryFile kind, EarlierFile earlier)
    : path_(std::move(path)),
      target_(earlier == EarlierFile::Kept ? path_ : fFollowLinks(path_)),
      earlier_(earlier),
      longestName_(fLongestName(fFolderOf(target_))) {
  struct stat status {};
  if (earlier_ == EarlierFile::Kept && lstat(path_.c_str(), &status) == 0) {
    throw NameTaken(path_ + ": exists, and is kept");
  }
  fCheckNameFits();
  const bool replaces = earlier_ == EarlierFile::Replaced && stat(target_.c_str(), &status) == 0;
  if (replaces) fCheckReplaceable(status);
  fRemoveLeftTemporaries(target_, longestName_);
  fCreate(kind);
  if (replaces) fTakeOverOwnerAndMode(descriptor_, status);
}

// A name the folder cannot hold is refused before any work, not when the
// complete file is to take it.
void OutputReplacement::fCheckNameFits() const {
  if (fBaseName(target_).size() <= longestName_) return;
  const std::string linked = target_ == path_ ? "" : target_ + ", where the link points, ";
  throw Failure(path_ + ": " + linked + "cannot be created: " + fErrorText(ENAMETOOLONG) +
                "; give a name of at most " + std::to_string(longestName_) + " bytes");
}

OutputReplacement::~OutputReplacement() { fDiscard(); }

void OutputReplacement::fCheckReplaceable(const struct stat& earlier) const {
  if (S_ISDIR(earlier.st_mode)) {
    throw Failure(path_ + ": cannot be replaced: " + fErrorText(EISDIR) +
                  "; remove or rename what stands under that name");
  }
  // A device, pipe or socket is no earlier result: renaming over it would
  // take its name from whatever uses it (a link to /dev/null would replace
  // the machine's /dev/null).
  if (!S_ISREG(earlier.st_mode)) {
    if (target_ == path_) {
      throw Failure(path_ + ": is " + fKindOfFile(earlier.st_mode) +
                    ", not a sound file, so it is left as it was; remove or rename what stands "
                    "under that name");
    }
    throw Failure(path_ + ": " + target_ + ", where the link points, is " +
                  fKindOfFile(earlier.st_mode) +
                  ", not a sound file, so it is left as it was; point the link at a file or "
                  "remove it");
  }
  // Renaming over a file needs only the folder's permission; the user's
  // protection of the file itself is honoured as a write to it would be.
  if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    const std::string linked = target_ == path_ ? "" : target_ + ", where the link points, ";
    throw Failure(path_ + ": " + linked + "may not be written (" + fErrorText(errno) +
                  "), so it is left as it was; make it writable or remove it");
  }
  // In a folder with the sticky bit (such as /tmp) only the owner of a file,
  // or of the folder, may rename over it, whoever may write the file.
  struct stat folder {};
  const uid_t user = geteuid();
  if (stat(fFolderOf(target_).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
      user != 0 && earlier.st_uid != user && folder.st_uid != user) {
    const std::string linked = target_ == path_ ? "" : target_ + ", where the link points, ";
    throw Failure(path_ + ": " + linked +
                  "belongs to another user in a folder where only a file's owner may replace it "
                  "(the folder's sticky bit), so it is left as it was; ask its owner to remove "
                  "it, or clean the recording in another folder");
  }
}

void OutputReplacement::fSetTimes(const timespec (&times)[2]) {
  if (futimens(descriptor_, times) != 0) {
    const int error = errno;
    fDiscardAndThrow(": cannot be given the recording's times: ", error);
  }
}

void OutputReplacement::fCreate(TemporaryFile kind) {
  if (kind == TemporaryFile::NamelessWherePossible) {
    descriptor_ = open(fFolderOf(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    const int error = errno;
    if (descriptor_ >= 0 && fCanBeNamedLater(descriptor_)) {
      nameless_ = true;
      fHoldLock();
      return;
    }
    if (descriptor_ >= 0) {
      close(descriptor_);
    } else if (!fRefusesNamelessFiles(error)) {
      fThrowCannotCreate(error);
    }
  }
  const auto create = [](const std::string& name) {
    return open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  };
  descriptor_ = fUnderFreshName(fHiddenPrefix(target_, longestName_), temporary_, create);
  if (descriptor_ < 0) fThrowCannotCreate(errno);
  fHoldLock();
  fRemoveOnInterruption(temporary_.c_str());
}

// The lock says to other runs that the new file is in use, under any name
// it gets, until it is closed. Where the file system has no locks, the
// process number alone says it.
void OutputReplacement::fHoldLock() const {
  [[maybe_unused]] const int locked = flock(descriptor_, LOCK_EX | LOCK_NB);
}

void OutputReplacement::fThrowCannotCreate(int error) const {
  if (fIsOutOfFileHandles(error)) {
    throw Failure(path_ + ": cannot be created: " + fOutOfFileHandlesText(error));
  }
  if (target_ == path_) {
    throw Failure(path_ + ": cannot create a file in this folder: " + fErrorText(error) +
                  "; make the folder writable");
  }
  throw Failure(path_ + ": cannot create a file beside " + target_ + ", where the link points: " +
                fErrorText(error) + "; make that folder writable or point the link elsewhere");
}

void OutputReplacement::fCommit(int syncError) {
  if (syncError != 0) fDiscardAndThrow(": cannot be saved to disk: ", syncError);
  if (fsync(descriptor_) != 0) fDiscardAndThrow(": cannot be saved to disk: ", errno);
  fThrowIfInterrupted();
  if (nameless_) fGiveTemporaryName();
  const int closed = close(descriptor_);
  descriptor_ = -1;
  if (closed != 0) fDiscardAndThrow(": cannot be saved: ", errno);
  fPutInPlace();
  fKeepOnInterruption();
  temporary_.clear();
  fSyncFolder();
}

void OutputReplacement::fPutInPlace() {
  if (earlier_ == EarlierFile::Kept) {
    fPutInFreePlace();
  } else if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    fDiscardAndThrow(": cannot be replaced: ", errno,
                     "; remove or rename what stands under that name");
  }
}

// The name is taken only while it is free, in one step: by a rename that
// replaces nothing or, where the file system cannot rename so, by a second
// link, which never replaces either, after which the hidden name goes.
void OutputReplacement::fPutInFreePlace() {
  const char* const from = temporary_.c_str();
  if (renameat2(AT_FDCWD, from, AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) return;
  int error = errno;
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
    if (link(from, target_.c_str()) == 0) {
      unlink(from);
      return;
    }
    error = errno;
  }
  if (error == EEXIST) {
    fDiscard();
    throw NameTaken(path_ + ": came while the new file was made, and is kept");
  }
  fDiscardAndThrow(": cannot be created: ", error, "; make the folder writable");
}

// Until the folder itself reaches the disk, a power cut may lose the new
// name after the earlier file is gone. The file is in place by now, so a
// folder that cannot be opened or synced leaves the result as it is.
void OutputReplacement::fSyncFolder() const {
  const int folder = open(fFolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  [[maybe_unused]] const int synced = fsync(folder);
  close(folder);
}

// A complete nameless file gets a temporary name beside the target, which
// the rename then moves over it in one step. The name is handed to the
// signal handler only once it is ours.
void OutputReplacement::fGiveTemporaryName() {
  const int fd = descriptor_;
  if (fUnderFreshName(fHiddenPrefix(target_, longestName_), temporary_,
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
