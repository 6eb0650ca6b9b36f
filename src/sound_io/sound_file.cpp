#include "sound_io/sound_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/failure.h"

namespace osdenoise {
namespace {

struct CloseSoundFile {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, CloseSoundFile>;

std::string fErrorText(int error) { return std::strerror(error); }

// The library's reason, without the full stop it ends with, to go inside a sentence.
std::string fLibraryReason(const char* text) {
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
  return reason;
}

// A temporary file beside `path`, created afresh so that nothing is overwritten.
int fCreateTemporary(const std::string& path, std::string& temporary) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    temporary = folder + "." + name + "." + std::to_string(getpid()) + "." +
                std::to_string(attempt) + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes every value through the library into the open descriptor, then
// makes sure the data reached the disk. Returns the count written, or throws.
sf_count_t fWriteThrough(int fd, const SF_INFO& info, std::span<const double> values,
                         const std::string& path, const RecordingMetadata& metadata,
                         const WarningSink& warn) {
  SF_INFO description = info;
  SNDFILE* raw = sf_open_fd(fd, SFM_WRITE, &description, SF_FALSE);
  if (raw == nullptr) {
    throw Failure(path + ": cannot be written: " + fLibraryReason(sf_strerror(nullptr)));
  }
  SoundFile file(raw);
  fApplyMetadata(metadata, file.get(), info, [&](const std::string& text) {
    if (warn) warn(path + ": " + text);
  });
  const auto count = static_cast<sf_count_t>(values.size());
  const sf_count_t written = sf_write_double(file.get(), values.data(), count);
  if (written != count) {
    const int error = errno;
    throw Failure(path + ": only " + std::to_string(written) + " of " + std::to_string(count) +
                  " values could be written (" + fLibraryReason(sf_strerror(file.get())) + ", " +
                  fErrorText(error) + "); free some disk space and run again");
  }
  const int closed = sf_close(file.release());
  if (closed != 0) {
    throw Failure(path + ": cannot be completed: " + fLibraryReason(sf_error_number(closed)) +
                  "; free some disk space and run again");
  }
  if (fsync(fd) != 0) {
    throw Failure(path + ": cannot be saved to disk: " + fErrorText(errno));
  }
  return written;
}

}  // namespace

LoadedSignal fLoadSignal(const std::string& path, SF_INFO& info, sf_count_t maxValues) {
  info = SF_INFO{};
  SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    throw Failure(path + ": cannot be read as a recording: " + fLibraryReason(sf_strerror(nullptr)) +
                  "; name a sound file that libsndfile reads on the input line of param");
  }
  RecordingMetadata metadata = fReadMetadata(file.get(), info);
  if (info.frames < 0 || info.channels < 1 || info.frames > maxValues / info.channels) {
    throw Failure(path + ": too long to clean in one run (" + std::to_string(info.frames) +
                  " frames of " + std::to_string(info.channels) + " channels; at most " +
                  std::to_string(maxValues) + " values in all); cut it into shorter pieces");
  }
  LoadedSignal loaded;
  loaded.Metadata = std::move(metadata);
  loaded.SignalSamples = static_cast<std::int32_t>(info.frames);
  loaded.Channels = info.channels;
  const sf_count_t values = info.frames * info.channels;
  loaded.Signal = SampleBuffer(static_cast<std::size_t>(values), "the recording");
  loaded.ReadCount = sf_read_double(file.get(), loaded.Signal.data(), values);
  std::fill(loaded.Signal.data() + std::max<sf_count_t>(loaded.ReadCount, 0),
            loaded.Signal.data() + values, 0.0);
  return loaded;
}

void fCheckWritable(const SF_INFO& info) {
  if (sf_format_check(&info) != SF_FALSE) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%06X", static_cast<unsigned>(info.format));
  throw Failure(std::string("output.wav: libsndfile cannot write the recording's format (") +
                code + ", " + std::to_string(info.channels) + " channels, " +
                std::to_string(info.samplerate) +
                " Hz); convert the recording to a format it writes, such as plain WAV");
}

bool fHasIntegerSamples(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return false;
    default:
      return true;
  }
}

void fLimitToFullScale(std::span<double> values) {
  for (double& value : values) {
    const double low = value < -1.0 ? -1.0 : value;
    value = value > 1.0 ? 1.0 : low;
  }
}

sf_count_t fWriteCleaned(const SF_INFO& info, std::span<double> values, const std::string& path,
                         const RecordingMetadata& metadata, const WarningSink& warn) {
  if (fHasIntegerSamples(info.format)) fLimitToFullScale(values);
  std::string temporary;
  const int fd = fCreateTemporary(path, temporary);
  if (fd < 0) {
    throw Failure(path + ": cannot create a file in this folder: " + fErrorText(errno) +
                  "; make the folder writable");
  }
  sf_count_t written = 0;
  try {
    written = fWriteThrough(fd, info, values, path, metadata, warn);
  } catch (...) {
    close(fd);
    unlink(temporary.c_str());
    throw;
  }
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    throw Failure(path + ": cannot be saved: " + fErrorText(error));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    throw Failure(path + ": cannot be replaced: " + fErrorText(error) +
                  "; remove or rename what stands under that name");
  }
  return written;
}

}  // namespace osdenoise
