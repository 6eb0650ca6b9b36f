#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/failure.h"

namespace osdenoise {

// A recording that could not be opened because no file handle was left: no
// fault of the file.
class OutOfFileHandles : public Failure {
 public:
  using Failure::Failure;
};

// A file the library does not read as a recording. The text names the file
// and the reason; what to do instead is the front end's to say.
class RecordingUnreadable : public Failure {
 public:
  using Failure::Failure;
};

// A recording open for reading through libsndfile, from its start, at the
// library's default scale.
class SoundReader {
 public:
  // Opens `path` with a cleared description, which the library fills.
  // Throws RecordingUnreadable when the library cannot read it as a
  // recording, OutOfFileHandles when no file handle was left for it; both
  // name the recording `name`. With `quiet`, what the library's decoders
  // write to standard error while it opens the file is discarded: only for
  // a thread that opens while no other one writes there.
  SoundReader(const std::string& path, const std::string& name, bool quiet = false);

  const SF_INFO& fInfo() const { return info_; }
  // The library's handle, for reading the recording's metadata.
  SNDFILE* fHandle() const { return file_.get(); }

  // Reads the next values (channels interleaved, whole frames) into `values`
  // and returns how many it read: fewer only at the end of the data, or
  // where a cut-off or damaged file cannot be decoded further.
  std::int64_t fRead(std::span<double> values);
  // Moves to sample frame `frame` for the next read; false where the
  // library cannot go there (beyond the end).
  bool fSeek(std::int64_t frame);

 private:
  struct Close {
    void operator()(SNDFILE* file) const { sf_close(file); }
  };
  SF_INFO info_{};
  std::unique_ptr<SNDFILE, Close> file_;
};

}  // namespace osdenoise
