#pragma once

#include <string>

namespace osdenoise {

// The new file that is to replace `path`. Until fCommit it stands beside
// `path` under a temporary name, so no one can take a half-written file for
// a result; if it is never committed (a failed run) it is removed when the
// object goes away, and an earlier file at `path` is left as it was.
class OutputReplacement {
 public:
  // Creates the temporary file. Throws Failure when it cannot be created.
  explicit OutputReplacement(std::string path);
  ~OutputReplacement();
  OutputReplacement(const OutputReplacement&) = delete;
  OutputReplacement& operator=(const OutputReplacement&) = delete;

  // The open descriptor of the new file, for the writer; it stays owned here.
  int fDescriptor() const { return descriptor_; }
  const std::string& fPath() const { return path_; }

  // Makes sure the data reached the disk, closes the file and puts it in
  // place of `path`. Throws Failure when any of that fails.
  void fCommit();

 private:
  void fDiscard();

  std::string path_;
  std::string temporary_;
  int descriptor_ = -1;
};

}  // namespace osdenoise
