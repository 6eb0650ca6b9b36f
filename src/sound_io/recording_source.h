#pragma once

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sound_io/sound_reader.h"
#include "sound_io/value_spool.h"

namespace osdenoise {

// The recording, read from its start once for each pass. A regular file is
// opened afresh for the second pass, so that a compressed format's decoder
// starts again from the same state, and must not have changed in between.
// Anything else (a FIFO, a device) can be read only once: what the first
// pass read is kept in an unnamed temporary file in `spoolFolder` and read
// back from there.
class RecordingSource {
 public:
  // Opens the recording for the first pass. Throws Failure when it cannot be
  // read as a recording. This open and the second pass's keep what the
  // library's decoders write to standard error from it.
  explicit RecordingSource(std::string path, const std::string& spoolFolder = ".");

  const SF_INFO& fInfo() const { return info_; }
  // The first pass's library handle, for reading the recording's metadata.
  SNDFILE* fHandle() const { return reader_ ? reader_->fHandle() : nullptr; }
  // The count of values the header gives (frames × channels), or -1 when it
  // leaves the length unknown.
  std::int64_t fExpectedValues() const;

  // First pass: the next values, as SoundReader::fRead.
  std::int64_t fRead(std::span<double> values);

  // Whether the first pass may read any range of the recording on handles
  // of its own, up to `handles` at once, in place of fRead: true for a
  // regular file in an uncompressed encoding, where seeking to a frame is
  // exact and cheap, so that a range reads as one reader going from the
  // start would read it.
  bool fAllowRangeReading(int handles);
  // First pass: the values from sample frame `firstFrame` on, read on
  // handle `handle` (each used by one thread at a time, opened when first
  // used); returns how many it read, as fRead. Throws Failure when the
  // handle finds another header than the first open did.
  std::int64_t fReadRange(int handle, std::int64_t firstFrame, std::span<double> values);

  // Second pass: starts again from the first value. Throws Failure when the
  // recording changed since the first pass.
  void fStartSecondPass();
  // Reads exactly as many values as `values` holds; throws Failure when the
  // recording no longer gives them.
  void fReadAgain(std::span<double> values);
  // Throws Failure when the recording changed while the second pass read it.
  void fCheckUnchanged() const;

 private:
  struct Identity {
    dev_t Device;
    ino_t Inode;
    off_t Size;
    timespec Modified;
  };
  static std::optional<Identity> fIdentify(const std::string& path);
  // `quiet` as for SoundReader: on the thread that runs the passes.
  std::unique_ptr<SoundReader> fReopen(bool quiet) const;
  [[noreturn]] void fChanged(const std::string& reason) const;

  std::string path_;
  SF_INFO info_{};
  std::unique_ptr<SoundReader> reader_;
  std::vector<std::unique_ptr<SoundReader>> rangeReaders_;
  std::unique_ptr<ValueSpool> spool_;
  std::optional<Identity> identity_;
};

}  // namespace osdenoise
