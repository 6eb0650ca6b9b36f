/*
 * Replaces a file's whole text in one step, or writes straight to standard output, a pipe or a
 * device, where no replacing is possible. fWriteWholeFile picks among these routes, and
 * fCheckWholeFileWritable makes the same choices beforehand without writing any text, so the two
 * must change together. Failures travel as errno values, saved before cleanup calls can overwrite
 * them, and end in a Failure that names the option.
 */
#include "batch/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/failure.h"
#include "common/paths.h"

namespace osdenoise {
namespace {

[[noreturn]] void fThrowUnwritable(const std::string& option, const std::string& path, int error) {
  throw Failure(option + " " + path + ": cannot be written: " + std::strerror(error) +
                "; give a file in a folder you can write, on a disk with room");
}

bool fWriteAll(int descriptor, const std::string& text) {
  std::size_t done = 0;
  // write may take only part of the text, so the loop goes on from `done`; empty text succeeds
  // without a call.
  while (done < text.size()) {
    const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A return of 0 sets no errno, so one is given here for the caller's message.
      if (written == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// The file a path's symbolic links lead to, which is the one replaced.
std::string fTargetOf(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat status {};
  if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
      realpath(path.c_str(), resolved) != nullptr) {
    return resolved;
  }
  return path;
}

// stat follows links, so a link to a device counts; a path that does not exist yet gives false and
// gets a new file.
bool fIsOther(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

void fWriteInPlace(const std::string& option, const std::string& path, const std::string& text) {
  // With O_NONBLOCK, opening a pipe that has no reader fails at once instead of hanging.
  const int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) fThrowUnwritable(option, path, errno);
  // A pipe waits for its reader as a blocking one would.
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  const bool written = fWriteAll(descriptor, text);
  const int error = errno;
  close(descriptor);
  if (!written) fThrowUnwritable(option, path, error);
}

}  // namespace

void fWriteWholeFile(const std::string& option, const std::string& path, const std::string& text) {
  if (path == "-") {
    // Text still in stdio's buffer must go out before the direct write below, or the order would
    // be reversed.
    std::fflush(stdout);
    if (!fWriteAll(STDOUT_FILENO, text)) fThrowUnwritable(option, "-", errno);
    return;
  }
  if (fIsOther(path)) {
    fWriteInPlace(option, path, text);
    return;
  }
  const std::string target = fTargetOf(path);
  // rename works only within one file system, hence the temporary file in the target's own folder.
  std::string temporary = fFolderPrefix(target) + ".osdenoise-batch-XXXXXX";
  const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) fThrowUnwritable(option, path, errno);
  struct stat earlier {};
  // mkostemp creates the file with mode 0600, so the earlier file's permissions are copied, or
  // 0644 set for a new one.
  fchmod(descriptor, stat(target.c_str(), &earlier) == 0 ? earlier.st_mode & 07777 : 0644);
  // The data must be on disk before the rename, or a crash could leave the name on an incomplete
  // file.
  bool done = fWriteAll(descriptor, text) && fsync(descriptor) == 0;
  int error = errno;
  done = close(descriptor) == 0 && done;
  if (done && rename(temporary.c_str(), target.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) {
    unlink(temporary.c_str());
    fThrowUnwritable(option, path, error);
  }
  // Syncing the folder makes the rename itself last; a failure here is ignored, since the new file
  // is already in place.
  const int folder = open(fFolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
}

void fCheckWholeFileWritable(const std::string& option, const std::string& path) {
  if (path == "-") return;
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    throw Failure(option + " " + path + ": is a folder; name the file to write");
  }
  if (fIsOther(path)) {
    if (access(path.c_str(), W_OK) != 0) fThrowUnwritable(option, path, errno);
    return;
  }
  // Creating and removing a real temporary file tests the very step that the later write depends
  // on.
  std::string temporary = fFolderPrefix(fTargetOf(path)) + ".osdenoise-batch-XXXXXX";
  const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) fThrowUnwritable(option, path, errno);
  close(descriptor);
  unlink(temporary.c_str());
}

std::string fReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace osdenoise
