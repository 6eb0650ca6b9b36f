#pragma once

#include <oneapi/tbb/concurrent_queue.h>
#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace osdenoise {

// A file that the library writes through, which gathers what it is given in
// memory into large chunks and hands each one to a thread of its own, which
// writes it at its place in the file and starts sending it to the disk.
// The encoder then never waits for a write: the bytes go to the file as the
// library gave them, in the same order, a chunk at a time. Going back (to
// complete a header) or reading waits until every chunk before has been
// written and then goes to the file at once.
//
// Every few MiB the thread also waits until what it wrote is on the disk,
// so that the wait before the file may replace another finds little left.
//
// Only a few chunks exist at any time; an encoder that runs ahead of the
// disk waits for one to come free. The first failure to write is kept: the
// writes after it are skipped, and the library is told that nothing more
// reaches the file.
class ChunkedSink {
 public:
  static constexpr std::int64_t kChunkBytes = std::int64_t{2} << 20;
  static constexpr std::int64_t kSyncBytes = std::int64_t{8} << 20;

  // For the open file `descriptor`, which stays owned by the caller. The
  // writing thread starts with the first full chunk: a smaller file is
  // written by the caller, and so is every chunk where no thread can start.
  explicit ChunkedSink(int descriptor);
  // Waits for what was handed over, and for the thread to end.
  ~ChunkedSink();
  ChunkedSink(const ChunkedSink&) = delete;
  ChunkedSink& operator=(const ChunkedSink&) = delete;

  // The library's view of the file.
  sf_count_t fLength() const { return length_; }
  sf_count_t fSeek(sf_count_t offset, int whence);
  sf_count_t fTell() const { return position_; }
  sf_count_t fRead(void* buffer, sf_count_t count);
  sf_count_t fWrite(const void* buffer, sf_count_t count);

  // Writes what is gathered and returns once every byte given so far is in
  // the file, or failed to get there.
  void fDrain();

  // The errno of the first failed write, 0 while every byte reached the
  // file; fBytesWritten says how far the file was complete then.
  int fError() const { return error_.load(std::memory_order_acquire); }
  // The first byte of the file not known to be in it: the start of the
  // first failed write, or the end of the last chunk written.
  std::int64_t fBytesWritten() const { return written_.load(std::memory_order_acquire); }
  // The errno of the first failure to bring written bytes to the disk, 0
  // for none. The system may report such a failure once only, so the final
  // sync of the file cannot be relied on to meet it again.
  int fSyncError() const { return syncError_.load(std::memory_order_acquire); }

 private:
  struct Chunk {
    char* Bytes = nullptr;
    std::int64_t Offset = 0;
    std::int64_t Size = 0;  // -1 tells the thread to end
  };
  void fHandOff();
  void fTakeFree();
  void fWriteAt(const char* bytes, std::int64_t size, std::int64_t offset);
  void fWriterLoop();

  int descriptor_;
  std::unique_ptr<char[]> storage_;
  tbb::concurrent_bounded_queue<Chunk> full_;
  tbb::concurrent_bounded_queue<Chunk> free_;
  Chunk current_;  // the chunk being gathered, at offset current_.Offset
  sf_count_t position_ = 0;
  sf_count_t length_ = 0;
  std::atomic<int> error_{0};
  std::atomic<std::int64_t> written_{0};
  std::atomic<int> syncError_{0};
  std::int64_t unsynced_ = 0;  // bytes written since the last sync; the writer's own
  std::thread writer_;
  bool alone_ = false;  // no thread could start: the caller writes
};

}  // namespace osdenoise
