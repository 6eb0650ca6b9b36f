#include "sound_io/chunked_sink.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>


namespace osdenoise {
namespace {

// One chunk gathered, one being written and one waiting between them: the
// encoder and the disk each go at their own pace for a chunk's time.
constexpr int kChunks = 3;

// A thread started while this lives leaves the signals that stop a run to
// the thread that checks for them.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, &before_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

ChunkedSink::ChunkedSink(int descriptor)
    : descriptor_(descriptor), storage_(new char[static_cast<std::size_t>(kChunks * kChunkBytes)]) {
  struct stat status {};
  if (fstat(descriptor_, &status) == 0) length_ = status.st_size;
  current_.Bytes = storage_.get();
  for (int chunk = 1; chunk < kChunks; ++chunk) {
    free_.push({storage_.get() + chunk * kChunkBytes, 0, 0});
  }
}

ChunkedSink::~ChunkedSink() {
  if (!writer_.joinable()) return;
  full_.push({nullptr, 0, -1});
  writer_.join();
}

sf_count_t ChunkedSink::fSeek(sf_count_t offset, int whence) {
  const sf_count_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? length_ : 0;
  if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base) return -1;
  position_ = base + offset;
  return position_;
}

// The bytes are read from the file itself, once everything before is there.
sf_count_t ChunkedSink::fRead(void* buffer, sf_count_t count) {
  fDrain();
  const ssize_t got = pread(descriptor_, buffer, static_cast<std::size_t>(count), position_);
  if (got <= 0) return 0;
  position_ += got;
  return got;
}

sf_count_t ChunkedSink::fWrite(const void* buffer, sf_count_t count) {
  if (fError() != 0 || count > std::numeric_limits<sf_count_t>::max() - position_) return 0;
  // Bytes that do not follow those gathered start a chunk of their own.
  if (position_ != current_.Offset + current_.Size) {
    if (current_.Size > 0) fHandOff();
    current_.Offset = position_;
  }
  const char* bytes = static_cast<const char*>(buffer);
  for (sf_count_t left = count; left > 0;) {
    const std::int64_t room = kChunkBytes - current_.Size;
    const std::int64_t part = std::min<std::int64_t>(room, left);
    std::memcpy(current_.Bytes + current_.Size, bytes, static_cast<std::size_t>(part));
    current_.Size += part;
    bytes += part;
    left -= part;
    if (current_.Size == kChunkBytes) fHandOff();
  }
  position_ += count;
  length_ = std::max(length_, position_);
  return count;
}

void ChunkedSink::fDrain() {
  if (current_.Size > 0) fHandOff();
  if (!writer_.joinable()) return;
  // Once every other chunk has come back, nothing is on its way.
  Chunk others[kChunks - 1];
  for (Chunk& chunk : others) free_.pop(chunk);
  for (const Chunk& chunk : others) free_.push(chunk);
}

// The gathered chunk goes to the writer; the next one starts where it ends.
// Until a first chunk is full the bytes are written here, at once: a file
// smaller than a chunk (a short recording, of which a batch cleans many at
// once) costs no thread of its own.
// Where no thread can start, every chunk is written here.
void ChunkedSink::fHandOff() {
  const std::int64_t next = current_.Offset + current_.Size;
  if (!writer_.joinable() && current_.Size == kChunkBytes && !alone_) {
    try {
      const SignalsBlocked blocked;
      writer_ = std::thread([this] { fWriterLoop(); });
    } catch (const std::system_error&) {
      alone_ = true;
    }
  }
  if (writer_.joinable()) {
    full_.push(current_);
    free_.pop(current_);
  } else if (fError() == 0) {
    fWriteAt(current_.Bytes, current_.Size, current_.Offset);
  }
  current_.Offset = next;
  current_.Size = 0;
}

void ChunkedSink::fWriteAt(const char* bytes, std::int64_t size, std::int64_t offset) {
  std::int64_t done = 0;
  while (done < size) {
    const ssize_t wrote = pwrite(descriptor_, bytes + done, static_cast<std::size_t>(size - done),
                                 static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      written_.store(offset + done, std::memory_order_relaxed);
      error_.store(wrote < 0 ? errno : EIO, std::memory_order_release);
      return;
    }
    done += wrote;
  }
  written_.store(std::max(written_.load(std::memory_order_relaxed), offset + size),
                 std::memory_order_release);
  // Without waiting: an error the writeback meets stays for fsync to report.
  [[maybe_unused]] const int started =
      sync_file_range(descriptor_, offset, size, SYNC_FILE_RANGE_WRITE);
}

void ChunkedSink::fWriterLoop() {
  for (;;) {
    Chunk chunk;
    full_.pop(chunk);
    if (chunk.Size < 0) return;
    if (fError() == 0) fWriteAt(chunk.Bytes, chunk.Size, chunk.Offset);
    unsynced_ += chunk.Size;
    if (unsynced_ >= kSyncBytes && fError() == 0 && fSyncError() == 0) {
      unsynced_ = 0;
      if (fdatasync(descriptor_) != 0) syncError_.store(errno, std::memory_order_release);
    }
    chunk.Size = 0;
    free_.push(chunk);
  }
}

}  // namespace osdenoise
