#include "sound_io/recording_source.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "common/failure.h"

namespace osdenoise {

RecordingSource::RecordingSource(std::string path, const std::string& spoolFolder)
    : path_(std::move(path)) {
  struct stat status {};
  const bool regular = stat(path_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  reader_ = std::make_unique<SoundReader>(path_, true);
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

namespace {

// Containers whose uncompressed encodings libsndfile reads from any frame
// as it reads them in sequence.
bool fSeeksExactly(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_W64: case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF: case SF_FORMAT_CAF: case SF_FORMAT_AU:
      break;
    default:
      return false;
  }
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE:
      return true;
    default:
      return false;
  }
}

// Handles the run may still want besides the range readers' (the library's
// own, a reopened recording, the system's files that threads read).
constexpr std::int64_t kSpareFileHandles = 8;

// How many more files this process may open: the limit bounds the numbers
// of its descriptors, so the free numbers below it. A great many where the
// limit or the open ones cannot be told.
std::int64_t fFreeFileHandles() {
  constexpr std::int64_t kMany = std::numeric_limits<std::int64_t>::max() / 2;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(kMany)) {
    return kMany;
  }
  const auto most = static_cast<std::int64_t>(limit.rlim_cur);
  DIR* open = opendir("/proc/self/fd");
  if (open == nullptr) return errno == EMFILE ? 0 : kMany;
  std::int64_t below = 0;
  while (const dirent* entry = readdir(open)) {
    if (entry->d_name[0] != '.' && std::strtoll(entry->d_name, nullptr, 10) < most) ++below;
  }
  closedir(open);
  return most - below;
}

bool fSameHeader(const SF_INFO& a, const SF_INFO& b) {
  return a.frames == b.frames && a.samplerate == b.samplerate && a.channels == b.channels &&
         a.format == b.format;
}

}  // namespace

bool RecordingSource::fAllowRangeReading(int handles) {
  if (spool_ || !info_.seekable || !fSeeksExactly(info_.format) || fExpectedValues() < 0 ||
      fFreeFileHandles() < handles + kSpareFileHandles) {
    return false;
  }
  rangeReaders_.resize(static_cast<std::size_t>(handles));
  return true;
}

std::int64_t RecordingSource::fReadRange(int handle, std::int64_t firstFrame,
                                         std::span<double> values) {
  std::unique_ptr<SoundReader>& reader = rangeReaders_.at(static_cast<std::size_t>(handle));
  if (!reader) reader = fReopen(false);
  return reader->fSeek(firstFrame) ? reader->fRead(values) : 0;
}

void RecordingSource::fStartSecondPass() {
  if (spool_) {
    reader_.reset();
    spool_->fRewind();
    return;
  }
  fCheckUnchanged();
  reader_.reset();
  rangeReaders_.clear();
  reader_ = fReopen(true);
}

// A fresh open of the recording, which must still describe it as the first did.
std::unique_ptr<SoundReader> RecordingSource::fReopen(bool quiet) const {
  std::unique_ptr<SoundReader> reader;
  try {
    reader = std::make_unique<SoundReader>(path_, quiet);
  } catch (const OutOfFileHandles&) {
    throw;
  } catch (const Failure&) {
    fChanged("it can no longer be read as a recording");
  }
  if (!fSameHeader(reader->fInfo(), info_)) fChanged("its header differs");
  return reader;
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
