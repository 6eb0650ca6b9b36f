#pragma once

#include <sys/stat.h>

#include <string>

#include "common/failure.h"

namespace osdenoise {

// How the new file is held until it is complete.
enum class TemporaryFile {
  // Without a name (O_TMPFILE) until it is complete, so that a killed
  // process leaves nothing behind but in the instant between naming and
  // renaming it; where the file system refuses that, as Named.
  NamelessWherePossible,
  // Under a hidden name beside the file it replaces.
  Named,
};

// What becomes of a file that stands under the name the new one takes.
enum class EarlierFile {
  // It is replaced: for a symbolic link, the file the link leads to.
  Replaced,
  // It is kept, a symbolic link as well, and the new file dropped: the new
  // file takes the name only while the name is free, in one step.
  Kept,
};

// A file stood under the name, or came there while the new file was made,
// where the earlier file was to be kept. The new file is gone.
class NameTaken : public Failure {
 public:
  using Failure::Failure;
};

// The new file that is to replace `path`. Until fCommit no one can take a
// half-written file for a result: it has no name, or a temporary one beside
// the file it replaces. If it is never committed (a failed or interrupted
// run) it is removed when the object goes away, and an earlier file at
// `path` is left as it was. Such hidden files that a killed run left are
// removed when the next one begins.
//
// A symbolic link at `path` keeps pointing where it points: the file it
// leads to is the one replaced (or created, for a link that leads nowhere
// yet). The new file takes over the earlier one's permission bits, and its
// owner and group where the process may set them. With EarlierFile::Kept
// no link is followed and nothing is replaced.
//
// A hidden name is ".NAME.PID.N.tmp", where NAME is the name of the file it
// replaces; for a name too long to leave room for the rest within the
// folder's limit, NAME is the start of that name, "~" and a hash of it.
class OutputReplacement {
 public:
  // Creates the new file. Throws Failure, before anything is written, when
  // an earlier file may not be written or replaced by this user, is a folder,
  // a device, a pipe or a socket, the name is longer than the folder allows,
  // or the new one cannot be created beside it; NameTaken when a file is to
  // be kept and stands there.
  explicit OutputReplacement(std::string path,
                             TemporaryFile kind = TemporaryFile::NamelessWherePossible,
                             EarlierFile earlier = EarlierFile::Replaced);
  ~OutputReplacement();
  OutputReplacement(const OutputReplacement&) = delete;
  OutputReplacement& operator=(const OutputReplacement&) = delete;

  // The open descriptor of the new file, for reading and writing (the
  // writer, then the tags); it stays owned here.
  int fDescriptor() const { return descriptor_; }
  const std::string& fPath() const { return path_; }
  // The file that is replaced: `path`, or where its symbolic links lead.
  const std::string& fTarget() const { return target_; }
  // Whether the new file is still without a name.
  bool fIsNameless() const { return nameless_; }

  // Gives the new file these times of last access and modification (as
  // futimens takes them). Throws Failure when the system refuses.
  void fSetTimes(const timespec (&times)[2]);

  // Makes sure the data reached the disk, closes the file and puts it in
  // place of the target, and makes sure the folder keeps the new name.
  // Throws Failure when any of that but the last fails, also when an earlier
  // sync of the data met `syncError` (an errno, 0 for none), which the
  // system may not report again; Interrupted when a signal arrived while
  // the data went to disk; and NameTaken when a file that is to be kept
  // came under the name meanwhile.
  void fCommit(int syncError = 0);

 private:
  void fCheckReplaceable(const struct stat& earlier) const;
  void fCheckNameFits() const;
  void fCreate(TemporaryFile kind);
  void fHoldLock() const;
  [[noreturn]] void fThrowCannotCreate(int error) const;
  void fGiveTemporaryName();
  void fPutInPlace();
  void fPutInFreePlace();
  void fSyncFolder() const;
  [[noreturn]] void fDiscardAndThrow(const std::string& what, int error,
                                     const std::string& advice = "");
  void fDiscard();

  std::string path_;
  std::string target_;
  EarlierFile earlier_;
  std::size_t longestName_;  // the longest name the target's folder allows
  std::string temporary_;    // the new file's name before the rename, if it has one
  int descriptor_ = -1;
  bool nameless_ = false;
};

}  // namespace osdenoise
