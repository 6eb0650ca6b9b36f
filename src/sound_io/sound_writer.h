#pragma once

#include <sndfile.h>

#include <cstdint>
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
// messages.
class SoundWriter {
 public:
  // Opens the writer for a file described by `info` (container, encoding,
  // rate and channels of the recording). Throws Failure when the library
  // cannot write that format or the file.
  SoundWriter(int descriptor, const SF_INFO& info, std::string path);

  // The library's handle, for writing the recording's metadata before the
  // first values.
  SNDFILE* fHandle() const { return file_.get(); }

  // Fits the values to the encoding, in place, and writes them. Throws
  // Failure when fewer are written; `totalValues` is the count of the whole
  // file, for the message.
  void fWrite(std::span<double> values, std::int64_t totalValues);
  std::int64_t fWritten() const { return written_; }

  // Completes the file (header, buffered data). Throws Failure when that fails.
  void fFinish();

 private:
  struct Close {
    void operator()(SNDFILE* file) const { sf_close(file); }
  };
  SF_INFO info_;
  std::string path_;
  std::unique_ptr<DescriptorSink> sink_;  // outlives the handle, declared before it
  std::unique_ptr<SNDFILE, Close> file_;
  std::int64_t written_ = 0;
};

}  // namespace osdenoise
