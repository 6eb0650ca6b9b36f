#pragma once

#include <sndfile.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/item_runner.h"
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
  // read as a recording. This open and the second pass's keep what the
  // library's decoders write to standard error from it.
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
  // A path that opens the recording afresh: its name, or the copy of a stream.
  const std::string& fOpenPath() const { return path_; }
  // Whether the recording came through a stream.
  bool fFromStream() const { return spool_ != nullptr; }

  // Lets both passes read each block in pieces at once through `runner`,
  // on up to `handles` handles of its own, where that reads the values one
  // reader going from the start would read: for a regular file in an
  // uncompressed encoding, where seeking to a frame is exact and cheap, and
  // for FLAC whose frames all hold the same count of samples, where the
  // library's seek is exact too; while enough file handles are free, and
  // `handles` is more than one. Returns whether it will.
  bool fReadInPieces(int handles, ItemRunner runner);

  // First pass: fills the start of `values` with the recording's next
  // values and returns how many the block holds, 0 at the end. A recording
  // whose header gives no length ends where its data ends; one cut off
  // before the length its header gives is silent from there up to that
  // length, in the block where the data ended (the silent frames after it
  // are the caller's to account for).
  std::int64_t fReadBlock(std::span<double> values);
  // The values the recording gave in the first pass so far.
  std::int64_t fValuesRead() const { return valuesRead_; }

  // Second pass: starts again from the first value. Throws Failure when the
  // recording changed since the first pass.
  void fStartSecondPass();
  // Second pass: fills `values` with the next values as the first pass
  // read them, and silence after them. Throws Failure when the recording
  // no longer gives them.
  void fReadBlockAgain(std::span<double> values);
  // Throws Failure when the recording changed since it was opened.
  void fCheckUnchanged() const;

 private:
  struct Identity {
    dev_t Device;
    ino_t Inode;
    off_t Size;
    timespec Modified;
    // Any write sets it, and no one can set it back as the time of
    // modification can be (touch -r).
    timespec Changed;
  };
  static std::optional<Identity> fIdentify(const std::string& path);
  // `quiet` as for SoundReader: on the thread that runs the passes.
  std::unique_ptr<SoundReader> fReopen(bool quiet) const;
  std::int64_t fRead(std::span<double> values);
  std::int64_t fReadPieces(std::int64_t first, std::span<double> values);
  std::int64_t fReadOnFromTheStart(std::int64_t first, std::span<double> values);
  std::int64_t fReadRange(int handle, std::int64_t firstFrame, std::span<double> values);
  [[noreturn]] void fChanged(const std::string& reason) const;

  bool fLengthIsMarker() const;

  std::string name_;  // as the caller names it, for the messages
  std::unique_ptr<StreamSpool> spool_;
  std::string path_;  // what opens it: the name, or the copy of a stream
  SF_INFO info_{};
  std::unique_ptr<SoundReader> reader_;
  std::vector<std::unique_ptr<SoundReader>> rangeReaders_;
  ItemRunner runPieces_;         // set where the passes read in pieces
  bool shortPieceEnds_ = false;  // whether a short piece is where the data ends
  std::int64_t valuesRead_ = 0;
  bool ended_ = false;
  std::int64_t valuesReadAgain_ = 0;  // second pass: values given so far, silence included
  std::optional<Identity> identity_;
};

}  // namespace osdenoise
