#include "sound_io/stream_spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/failure.h"
#include "common/interruption.h"
#include "common/message_text.h"
#include "sound_io/nameless_files.h"
#include "sound_io/sound_reader.h"

namespace osdenoise {
namespace {

// Where the file system cannot create an unnamed file, a named one is
// removed at once.
int fOpenUnnamed(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || !fRefusesNamelessFiles(errno)) return fd;
  std::string pattern = folder + "/.osdenoise-spool-XXXXXX";
  const int named = mkostemp(pattern.data(), O_CLOEXEC);
  if (named >= 0) unlink(pattern.c_str());
  return named;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fGet() const { return fd_; }

 private:
  int fd_;
};

// An open or a read that a signal cut short is taken up again, unless the
// signal stops the run.
int fOpenStream(const std::string& path) {
  for (;;) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
    fThrowIfInterrupted();
  }
}

std::uint64_t fLoadLittle(const unsigned char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

void fStoreLittle(unsigned char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

constexpr std::size_t kCopyBytes = std::size_t{1} << 20;
// Where an RF64 file keeps its sizes: the ds64 chunk comes first, and its
// second 64-bit field is the size of the sound data.
constexpr std::size_t kFirstChunk = 12;
constexpr std::size_t kDataSizeField = kFirstChunk + 8 + 8;
constexpr std::size_t kHeaderLooked = 64 * 1024;

}  // namespace

StreamSpool::StreamSpool(const std::string& path, const std::string& folder) : folder_(folder) {
  const Descriptor stream(fOpenStream(path));
  if (stream.fGet() < 0 && fIsOutOfFileHandles(errno)) {
    throw OutOfFileHandles(path + ": cannot be opened: " + fOutOfFileHandlesText(errno));
  }
  if (stream.fGet() < 0) {
    throw RecordingUnreadable(path + ": cannot be read as a recording: " + std::strerror(errno));
  }
  descriptor_ = fOpenUnnamed(folder);
  if (descriptor_ < 0 && fIsOutOfFileHandles(errno)) {
    throw Failure(folder_ +
                  ": cannot hold a temporary file for what a recording that cannot be "
                  "read twice gave: " +
                  fOutOfFileHandlesText(errno));
  }
  if (descriptor_ < 0) {
    throw Failure(folder_ +
                  ": cannot hold a temporary file for what a recording that cannot be "
                  "read twice gave: " +
                  std::strerror(errno) + "; make the folder writable");
  }
  std::string buffer(kCopyBytes, '\0');
  for (;;) {
    // A signal between two reads interrupts neither: it is looked for here.
    fThrowIfInterrupted();
    const ssize_t got = read(stream.fGet(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      fThrowIfInterrupted();
      continue;
    }
    if (got < 0) {
      const int error = errno;
      close(descriptor_);
      throw RecordingUnreadable(path + ": cannot be read to its end: " + std::strerror(error));
    }
    if (got == 0) break;
    fKeep(buffer.data(), static_cast<std::size_t>(got));
  }
  fFillStreamedSizes();
}

StreamSpool::~StreamSpool() { close(descriptor_); }

std::string StreamSpool::fPath() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

void StreamSpool::fKeep(const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(descriptor_, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written < 0 ? errno : ENOSPC;
      close(descriptor_);
      throw Failure(folder_ + ": no room for the temporary copy of the recording: " +
                    std::strerror(error) + "; free some disk space and run again");
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
    bytes_ += written;
  }
}

// A program that writes RF64 to a pipe cannot go back to give the size of
// the sound data: it leaves 0 in the ds64 chunk, and the usual marker of an
// unknown size on the data chunk itself. The library takes the 0 as no data
// at all; in the copy, the size of what arrived after the data chunk's
// heading is filled in, which is what the writer would have put there.
void StreamSpool::fFillStreamedSizes() {
  std::array<unsigned char, kHeaderLooked> header{};
  const ssize_t got = pread(descriptor_, header.data(), header.size(), 0);
  if (got < static_cast<ssize_t>(kDataSizeField + 8)) return;
  const std::string_view start(reinterpret_cast<const char*>(header.data()), kFirstChunk + 4);
  if (start.substr(0, 4) != "RF64" || start.substr(8, 4) != "WAVE" ||
      start.substr(12, 4) != "ds64" || fLoadLittle(&header[kDataSizeField], 8) != 0) {
    return;
  }
  const auto length = static_cast<std::size_t>(got);
  for (std::size_t at = kFirstChunk; at + 8 <= length;) {
    const std::uint64_t size = fLoadLittle(&header[at + 4], 4);
    if (std::memcmp(&header[at], "data", 4) == 0) {
      if (size != 0xFFFFFFFFu) return;
      unsigned char field[8];
      fStoreLittle(field, static_cast<std::uint64_t>(bytes_) - (at + 8), 8);
      if (pwrite(descriptor_, field, sizeof field, kDataSizeField) != sizeof field) {
        const int error = errno;
        close(descriptor_);
        throw Failure(folder_ + ": no room for the temporary copy of the recording: " +
                      std::strerror(error) + "; free some disk space and run again");
      }
      return;
    }
    at += 8 + size + (size & 1);
  }
}

}  // namespace osdenoise
