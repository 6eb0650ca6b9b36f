#include "sound_io/recording_source.h"

#include <sys/stat.h>

#include "common/failure.h"

namespace osdenoise {

namespace {

// Anything that is neither a regular file nor a folder, such as a FIFO or a
// device, gives its bytes once. A name that leads nowhere is left for the
// library to refuse.
bool fIsStream(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// The most frames one byte of a file can hold in the encoding, with a wide
// margin (16 times). Where every value takes a byte or more (linear PCM,
// floating point, A-law, µ-law) that is one frame. Of the coded encodings
// the most compact is FLAC's: a frame of 65535 samples, each channel given
// as one constant value, takes about 8 bytes, some 8192 frames a byte.
std::int64_t fMostFramesPerByte(int format) {
  constexpr std::int64_t kMargin = 16;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return kMargin;
    default:
      return 8192 * kMargin;
  }
}

}  // namespace

RecordingSource::RecordingSource(std::string path, const std::string& spoolFolder)
    : name_(std::move(path)) {
  if (fIsStream(name_)) spool_ = std::make_unique<StreamSpool>(name_, spoolFolder);
  path_ = spool_ ? spool_->fPath() : name_;
  reader_ = std::make_unique<SoundReader>(path_, name_);
  info_ = reader_->fInfo();
  identity_ = fIdentify(path_);
}

// For a header without a length the library gives SF_COUNT_MAX frames, or a
// count it works out from it: the bytes up to an end it does not know, over
// the bytes of a frame (at most 8 a value). No recording comes near that.
bool RecordingSource::fLengthIsMarker() const {
  constexpr std::int64_t kUnknownValues = std::int64_t{1} << 59;
  return info_.frames < 0 || info_.channels < 1 || info_.frames >= kUnknownValues / info_.channels;
}

std::int64_t RecordingSource::fImpossibleFrames() const {
  if (fLengthIsMarker() || !identity_) return -1;
  const bool holdable = info_.frames / fMostFramesPerByte(info_.format) <= identity_->Size;
  return holdable ? -1 : info_.frames;
}

std::int64_t RecordingSource::fClaimedValues() const {
  if (fLengthIsMarker() || fImpossibleFrames() >= 0) return -1;
  return info_.frames * info_.channels;
}

std::int64_t RecordingSource::fExpectedValues() const { return spool_ ? -1 : fClaimedValues(); }

std::int64_t RecordingSource::fRead(std::span<double> values) { return reader_->fRead(values); }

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

bool fSameHeader(const SF_INFO& a, const SF_INFO& b) {
  return a.frames == b.frames && a.samplerate == b.samplerate && a.channels == b.channels &&
         a.format == b.format;
}

}  // namespace

bool RecordingSource::fAllowRangeReading(int handles) {
  if (!info_.seekable || !fSeeksExactly(info_.format) || fExpectedValues() < 0) {
    return false;
  }
  rangeReaders_.resize(static_cast<std::size_t>(handles));
  return true;
}

std::int64_t RecordingSource::fReadRange(int handle, std::int64_t firstFrame,
                                         std::span<double> values) {
  std::unique_ptr<SoundReader>& reader = rangeReaders_.at(static_cast<std::size_t>(handle));
  if (!reader) reader = fReopen();
  return reader->fSeek(firstFrame) ? reader->fRead(values) : 0;
}

void RecordingSource::fStartSecondPass() {
  fCheckUnchanged();
  reader_.reset();
  rangeReaders_.clear();
  reader_ = fReopen();
}

// A fresh open of the recording, which must still describe it as the first did.
std::unique_ptr<SoundReader> RecordingSource::fReopen() const {
  std::unique_ptr<SoundReader> reader;
  try {
    reader = std::make_unique<SoundReader>(path_, name_);
  } catch (const Failure&) {
    fChanged("it can no longer be read as a recording");
  }
  if (!fSameHeader(reader->fInfo(), info_)) fChanged("its header differs");
  return reader;
}

void RecordingSource::fReadAgain(std::span<double> values) {
  const std::int64_t read = reader_->fRead(values);
  if (read != static_cast<std::int64_t>(values.size())) fChanged("it holds fewer values than before");
}

void RecordingSource::fCheckUnchanged() const {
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
  throw Failure(name_ + ": changed while it was being cleaned (" + reason +
                "); clean it again once nothing writes to it");
}

}  // namespace osdenoise
