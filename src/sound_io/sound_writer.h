#pragma once

#include <sndfile.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

#include "sound_io/virtual_files.h"

namespace osdenoise {

// Throws Failure, naming `path`, when the library cannot write a file
// described by `info`.
void fCheckWritable(const SF_INFO& info, const std::string& path);

// A recording written block by block through libsndfile into an open file
// descriptor, which stays owned by the caller. `path` names the file in
// messages. The encoded bytes reach the file on a thread of their own (see
// ChunkedSink), so a failure to write them shows a little after the values
// that caused it: at a later block, or when the file is completed.
class SoundWriter {
 public:
  // Opens the writer for a file described by `info` (container, encoding,
  // rate and channels of the recording). Throws Failure when the library
  // cannot write that format or the file.
  SoundWriter(int descriptor, const SF_INFO& info, std::string path);

  // The library's handle, for writing the recording's metadata before the
  // first values.
  SNDFILE* fHandle() const { return file_.get(); }

  // Writes the values, which must fit the encoding (see fFitToEncoding).
  // Throws Failure when fewer are written; `totalValues` is the count of the
  // whole file, for the message.
  void fWrite(std::span<const double> values, std::int64_t totalValues);
  std::int64_t fWritten() const { return written_; }
  // What the writer met while bringing the file to the disk (see
  // ChunkedSink::fSyncError).
  int fSyncError() const { return sink_->fSyncError(); }

  // Completes the file (header, buffered data) and waits until every byte
  // is in it. Throws Failure when that fails.
  void fFinish();

 private:
  struct Close {
    void operator()(SNDFILE* file) const { sf_close(file); }
  };
  // How far the file went after a count of values was handed over.
  struct Mark {
    std::int64_t Bytes = 0;
    std::int64_t Values = 0;
  };
  std::int64_t fValuesInFile();
  [[noreturn]] void fThrowWriteFailure(SNDFILE* file, std::int64_t wanted);

  std::string path_;
  std::unique_ptr<ChunkedSink> sink_;  // outlives the handle, declared before it
  std::unique_ptr<SNDFILE, Close> file_;
  std::int64_t written_ = 0;
  // The marks past what is known to be in the file, and the values whose
  // bytes, as far as the encoder had passed them on, are all in it.
  std::deque<Mark> marks_;
  std::int64_t valuesInFile_ = 0;
};

}  // namespace osdenoise
