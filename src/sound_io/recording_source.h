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
#include "sound_io/stream_spool.h"

namespace osdenoise {

// The recording, read from its start once for each pass. A regular file is
// opened afresh for the second pass, so that a compressed format's decoder
// starts again from the same state, and must not have changed in between.
// Anything else (a FIFO, a device) can be read only once: its bytes are
// first kept whole in an unnamed temporary file in `spoolFolder`, which is
// then read as a regular file would be.
class RecordingSource {
 public:
  // Opens the recording for the first pass. Throws Failure when it cannot be
  // read as a recording.
  explicit RecordingSource(std::string path, const std::string& spoolFolder = ".");

  const SF_INFO& fInfo() const { return info_; }
  // The first pass's library handle, for reading the recording's metadata.
  SNDFILE* fHandle() const { return reader_ ? reader_->fHandle() : nullptr; }
  // The count of values the header gives (frames × channels), or -1 when it
  // leaves the length unknown, claims more than the file's bytes can hold,
  // or came with a stream: what a stream did not give is not there to be
  // padded.
  std::int64_t fExpectedValues() const;
  // The count of values the header gives where it gives a length the file
  // could hold, also for a stream; -1 otherwise.
  std::int64_t fClaimedValues() const;
  // The frames the header claims where they are more than the file's bytes
  // can hold, so that the claim is taken as no length; -1 otherwise.
  std::int64_t fImpossibleFrames() const;
  // The bytes of the file, or of the copy of a stream.
  std::int64_t fFileBytes() const { return identity_ ? identity_->Size : 0; }
  // Whether the recording came through a stream.
  bool fFromStream() const { return spool_ != nullptr; }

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
  // Throws Failure when the recording changed since it was opened.
  void fCheckUnchanged() const;

 private:
  struct Identity {
    dev_t Device;
    ino_t Inode;
    off_t Size;
    timespec Modified;
  };
  static std::optional<Identity> fIdentify(const std::string& path);
  std::unique_ptr<SoundReader> fReopen() const;
  [[noreturn]] void fChanged(const std::string& reason) const;

  bool fLengthIsMarker() const;

  std::string name_;  // as param gives it, for the messages
  std::unique_ptr<StreamSpool> spool_;
  std::string path_;  // what opens it: the name, or the copy of a stream
  SF_INFO info_{};
  std::unique_ptr<SoundReader> reader_;
  std::vector<std::unique_ptr<SoundReader>> rangeReaders_;
  std::optional<Identity> identity_;
};

}  // namespace osdenoise
