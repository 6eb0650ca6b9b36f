#pragma once

#include <cstdint>
#include <string>

namespace osdenoise {

// The bytes of a recording that can be read only once (a FIFO, a device),
// kept whole in an unnamed temporary file in `folder` that disappears with
// its descriptor. The library then reads that copy as it reads a regular
// file: it can go back for the chunks it skipped, and both passes read the
// same bytes, so the samples and the metadata are exactly those that the same
// bytes give from a file.
class StreamSpool {
 public:
  // Reads the stream at `path` to its end into the copy. Throws
  // RecordingUnreadable when it cannot be opened or read, OutOfFileHandles
  // when no file handle was left for it, Failure when the copy cannot be
  // kept; throws Interrupted when a signal stops a wait for its writer or
  // its data.
  StreamSpool(const std::string& path, const std::string& folder);
  ~StreamSpool();
  StreamSpool(const StreamSpool&) = delete;
  StreamSpool& operator=(const StreamSpool&) = delete;

  // A path that opens the copy afresh, with a position of its own.
  std::string fPath() const;

 private:
  void fKeep(const char* bytes, std::size_t count);
  void fFillStreamedSizes();

  std::string folder_;
  int descriptor_ = -1;
  std::int64_t bytes_ = 0;
};

}  // namespace osdenoise
