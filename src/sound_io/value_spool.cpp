/*
 * Writes doubles as raw bytes to a nameless temporary file and reads them back in the order they
 * were appended. One descriptor, and so one file position, serves both directions: a caller
 * appends everything, calls fRewind, then calls fRead until it returns fewer values than asked
 * for. Calls interrupted by a signal are repeated; other errors become a Failure that names the
 * folder.
 */
#include "sound_io/value_spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/failure.h"
#include "common/message_text.h"
#include "sound_io/nameless_files.h"

namespace osdenoise {
namespace {

// Where the file system cannot create an unnamed file, a named one is
// removed at once.
int fOpenUnnamed(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || !fRefusesNamelessFiles(errno)) return fd;
  // mkostemp writes the name it chose over the six X, so `pattern` then holds the name that unlink
  // needs.
  std::string pattern = folder + "/.osdenoise-spool-XXXXXX";
  const int named = mkostemp(pattern.data(), O_CLOEXEC);
  // The open descriptor keeps the bytes reachable once the name is gone.
  if (named >= 0) unlink(pattern.c_str());
  return named;
}

}  // namespace

ValueSpool::ValueSpool(const std::string& folder) : folder_(folder) {
  descriptor_ = fOpenUnnamed(folder);
  if (descriptor_ < 0 && fIsOutOfFileHandles(errno)) {
    throw Failure(folder_ + ": cannot hold a temporary file for what a recording that cannot be "
                  "read twice gave: " + fOutOfFileHandlesText(errno));
  }
  if (descriptor_ < 0) {
    throw Failure(folder_ + ": cannot hold a temporary file for what a recording that cannot be "
                  "read twice gave: " + std::strerror(errno) + "; make the folder writable");
  }
}

ValueSpool::~ValueSpool() { close(descriptor_); }

void ValueSpool::fAppend(std::span<const double> values) {
  const char* bytes = reinterpret_cast<const char*>(values.data());
  std::size_t left = values.size_bytes();
  while (left > 0) {
    const ssize_t written = write(descriptor_, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as a full disk instead of being
    // tried forever.
    if (written <= 0) {
      throw Failure(folder_ + ": no room for the temporary copy of the recording: " +
                    std::strerror(written < 0 ? errno : ENOSPC) +
                    "; free some disk space and run again");
    }
    // The system may take only part: if 4096 of 8000 bytes went out, the next turn sends the other
    // 3904.
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
}

void ValueSpool::fRewind() {
  if (lseek(descriptor_, 0, SEEK_SET) != 0) {
    throw Failure(folder_ + ": the temporary copy of the recording cannot be read back: " +
                  std::strerror(errno));
  }
}

std::int64_t ValueSpool::fRead(std::span<double> values) {
  char* bytes = reinterpret_cast<char*>(values.data());
  std::size_t done = 0;
  while (done < values.size_bytes()) {
    const ssize_t got = read(descriptor_, bytes + done, values.size_bytes() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw Failure(folder_ + ": the temporary copy of the recording cannot be read back: " +
                    std::strerror(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  // Only whole values count: 20 bytes give 2, and a file already read to its end gives 0.
  return static_cast<std::int64_t>(done / sizeof(double));
}

}  // namespace osdenoise
