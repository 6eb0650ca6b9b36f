#include "sound_io/recording_source.h"

#include <limits>

#include "common/failure.h"

namespace osdenoise {

RecordingSource::RecordingSource(std::string path, const std::string& spoolFolder)
    : path_(std::move(path)) {
  struct stat status {};
  const bool regular = stat(path_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  reader_ = std::make_unique<SoundReader>(path_);
  info_ = reader_->fInfo();
  if (regular) {
    identity_ = fIdentify(path_);
  } else {
    spool_ = std::make_unique<ValueSpool>(spoolFolder);
  }
}

// A header without a length gives the largest count, or one beyond any
// that frames × channels can reach.
std::int64_t RecordingSource::fExpectedValues() const {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  if (info_.frames < 0 || info_.channels < 1 || info_.frames >= kLargest / info_.channels) return -1;
  return info_.frames * info_.channels;
}

std::int64_t RecordingSource::fRead(std::span<double> values) {
  const std::int64_t read = reader_->fRead(values);
  if (spool_) spool_->fAppend(values.first(static_cast<std::size_t>(read)));
  return read;
}

void RecordingSource::fStartSecondPass() {
  if (spool_) {
    reader_.reset();
    spool_->fRewind();
    return;
  }
  fCheckUnchanged();
  reader_.reset();
  try {
    reader_ = std::make_unique<SoundReader>(path_);
  } catch (const Failure&) {
    fChanged("it can no longer be read as a recording");
  }
  const SF_INFO& again = reader_->fInfo();
  if (again.frames != info_.frames || again.samplerate != info_.samplerate ||
      again.channels != info_.channels || again.format != info_.format) {
    fChanged("its header differs");
  }
}

void RecordingSource::fReadAgain(std::span<double> values) {
  const std::int64_t read = spool_ ? spool_->fRead(values) : reader_->fRead(values);
  if (read != static_cast<std::int64_t>(values.size())) fChanged("it holds fewer values than before");
}

void RecordingSource::fCheckUnchanged() const {
  if (spool_) return;
  const std::optional<Identity> now = fIdentify(path_);
  if (!now || !identity_) fChanged("it is no longer there");
  if (now->Device != identity_->Device || now->Inode != identity_->Inode) {
    fChanged("another file took its name");
  }
  if (now->Size != identity_->Size || now->Modified.tv_sec != identity_->Modified.tv_sec ||
      now->Modified.tv_nsec != identity_->Modified.tv_nsec) {
    fChanged("its size or time of change differs");
  }
}

std::optional<RecordingSource::Identity> RecordingSource::fIdentify(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return Identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

void RecordingSource::fChanged(const std::string& reason) const {
  throw Failure(path_ + ": changed while it was being cleaned (" + reason +
                "); clean it again once nothing writes to it");
}

}  // namespace osdenoise
