#include "sound_io/recording_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "common/failure.h"
#include "sound_io/libsndfile_quirks.h"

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
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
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
  reader_ = std::make_unique<SoundReader>(path_, name_, true);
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
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_CAF:
    case SF_FORMAT_AU:
      break;
    default:
      return false;
  }
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
      return true;
    default:
      return false;
  }
}

bool fSeeksExactly(const std::string& path, int format) {
  if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC) return fSeeksExactly(format);
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
      return fFlacSeeksExactly(path);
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

bool RecordingSource::fReadInPieces(int handles, ItemRunner runner) {
  // On one handle pieces would only add seeks, which cost a decode in FLAC.
  if (handles < 2 || !info_.seekable || fExpectedValues() < 0 ||
      !fSeeksExactly(path_, info_.format) || fFreeFileHandles() < handles + kSpareFileHandles) {
    return false;
  }
  rangeReaders_.resize(static_cast<std::size_t>(handles));
  runPieces_ = std::move(runner);
  shortPieceEnds_ = fSeeksExactly(info_.format);
  return true;
}

namespace {

// Each block of a pass is read in this many pieces at once, each on
// its own handle, where the recording allows it: one decoder would bound the
// pass.
constexpr std::int64_t kReadPieces = 16;

}  // namespace

// Reads `values` from value `first` on (the start of a sample frame) in
// pieces of whole sample frames. The values read are those up to the first
// piece that came back short, where one reader going on from the start
// would have stopped.
std::int64_t RecordingSource::fReadPieces(std::int64_t first, std::span<double> values) {
  const auto C = static_cast<std::int64_t>(info_.channels);
  const auto count = static_cast<std::int64_t>(values.size());
  const std::int64_t pieceFrames =
      std::max<std::int64_t>(1, (count / C + kReadPieces - 1) / kReadPieces);
  const std::int64_t pieceValues = pieceFrames * C;
  const std::int64_t pieces = (count + pieceValues - 1) / pieceValues;
  std::vector<std::int64_t> got(static_cast<std::size_t>(pieces));
  const auto part = [&](std::int64_t p) {
    const std::int64_t start = p * pieceValues;
    return values.subspan(static_cast<std::size_t>(start),
                          static_cast<std::size_t>(std::min(pieceValues, count - start)));
  };
  runPieces_(pieces, [&](std::int64_t p, int handle) {
    got[static_cast<std::size_t>(p)] = fReadRange(handle, (first + p * pieceValues) / C, part(p));
  });
  std::int64_t read = 0;
  for (std::int64_t p = 0; p < pieces; ++p) {
    const std::int64_t gotHere = got[static_cast<std::size_t>(p)];
    read += gotHere;
    if (gotHere < static_cast<std::int64_t>(part(p).size())) break;
  }
  return read == count || shortPieceEnds_ ? read : fReadOnFromTheStart(first, values);
}

// A FLAC piece that comes back short may have met the end of the data, or a
// seek the library could not make exactly (see fFlacSeeksExactly). From here
// on one reader goes from the start, giving what one reader gives.
std::int64_t RecordingSource::fReadOnFromTheStart(std::int64_t first, std::span<double> values) {
  runPieces_ = nullptr;
  for (std::unique_ptr<SoundReader>& reader : rangeReaders_) reader.reset();
  reader_ = fReopen(false);
  // The values before `first` came whole before; the block's span holds them
  // on their way past.
  for (std::int64_t skipped = 0; skipped < first;) {
    const auto part = values.first(static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(values.size()), first - skipped)));
    const std::int64_t got = reader_->fRead(part);
    if (got < static_cast<std::int64_t>(part.size())) fChanged("it holds fewer values than before");
    skipped += got;
  }
  return reader_->fRead(values);
}

std::int64_t RecordingSource::fReadBlock(std::span<double> values) {
  if (ended_) return 0;
  const std::int64_t expected = fExpectedValues();
  auto want = static_cast<std::int64_t>(values.size());
  if (expected >= 0) want = std::min(want, expected - valuesRead_);
  const std::span<double> wanted = values.first(static_cast<std::size_t>(want));
  const std::int64_t got = want <= 0    ? 0
                           : runPieces_ ? fReadPieces(valuesRead_, wanted)
                                        : fRead(wanted);
  valuesRead_ += got;
  if (got < want || want == 0) {
    ended_ = true;
    if (expected < 0) want = got;
    std::fill(values.begin() + got, values.begin() + want, 0.0);
  }
  return want;
}

std::int64_t RecordingSource::fReadRange(int handle, std::int64_t firstFrame,
                                         std::span<double> values) {
  std::unique_ptr<SoundReader>& reader = rangeReaders_.at(static_cast<std::size_t>(handle));
  if (!reader) reader = fReopen(false);
  return reader->fSeek(firstFrame) ? reader->fRead(values) : 0;
}

// Reading in pieces goes on in the second pass, on handles opened afresh.
void RecordingSource::fStartSecondPass() {
  valuesReadAgain_ = 0;
  fCheckUnchanged();
  reader_.reset();
  for (std::unique_ptr<SoundReader>& reader : rangeReaders_) reader.reset();
  if (!runPieces_) reader_ = fReopen(true);
}

// A fresh open of the recording, which must still describe it as the first did.
std::unique_ptr<SoundReader> RecordingSource::fReopen(bool quiet) const {
  std::unique_ptr<SoundReader> reader;
  try {
    reader = std::make_unique<SoundReader>(path_, name_, quiet);
  } catch (const OutOfFileHandles&) {
    throw;
  } catch (const Failure&) {
    fChanged("it can no longer be read as a recording");
  }
  if (!fSameHeader(reader->fInfo(), info_)) fChanged("its header differs");
  return reader;
}

void RecordingSource::fReadBlockAgain(std::span<double> values) {
  const auto want = static_cast<std::int64_t>(values.size());
  const std::int64_t first = valuesReadAgain_;
  const std::int64_t fromFile = std::clamp<std::int64_t>(valuesRead_ - first, 0, want);
  valuesReadAgain_ += want;
  const std::span<double> again = values.first(static_cast<std::size_t>(fromFile));
  std::fill(values.begin() + fromFile, values.end(), 0.0);
  if (fromFile == 0) return;
  const std::int64_t read = runPieces_ ? fReadPieces(first, again) : reader_->fRead(again);
  if (read != fromFile) fChanged("it holds fewer values than before");
}

namespace {

bool fSameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void RecordingSource::fCheckUnchanged() const {
  const std::optional<Identity> now = fIdentify(path_);
  if (!now || !identity_) fChanged("it is no longer there");
  if (now->Device != identity_->Device || now->Inode != identity_->Inode) {
    fChanged("another file took its name");
  }
  if (now->Size != identity_->Size || !fSameTime(now->Modified, identity_->Modified) ||
      !fSameTime(now->Changed, identity_->Changed)) {
    fChanged("its size or time of change differs");
  }
}

std::optional<RecordingSource::Identity> RecordingSource::fIdentify(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return Identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

void RecordingSource::fChanged(const std::string& reason) const {
  throw Failure(name_ + ": changed while it was being cleaned (" + reason +
                "); clean it again once nothing writes to it");
}

}  // namespace osdenoise
