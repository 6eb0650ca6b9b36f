#include "sound_io/sound_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/failure.h"
#include "common/message_text.h"
#include "common/interruption.h"
#include "sound_io/encoding_limits.h"
#include "sound_io/output_replacement.h"

namespace osdenoise {
namespace {

struct CloseSoundFile {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, CloseSoundFile>;

constexpr sf_count_t kWriteBlockFrames = 1 << 16;

std::string fErrorText(int error) { return std::strerror(error); }

// The library's reason, without the full stop it ends with, to go inside a sentence.
std::string fLibraryReason(const char* text) {
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
  return reason;
}

// Why the recording at `path` could not be opened. The library takes a
// folder for a file in a format it does not recognise; say what it is.
std::string fOpenFailureReason(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return "it is a folder, not a sound file";
  }
  return fLibraryReason(sf_strerror(nullptr));
}

// Writes every value through the library into the open descriptor and
// completes the file. Returns the count written, or throws.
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
  // Whole frames at a time, so that a signal stops the write within one block.
  const sf_count_t block = kWriteBlockFrames * info.channels;
  sf_count_t written = 0;
  while (written < count) {
    const sf_count_t wanted = std::min(block, count - written);
    const sf_count_t done = sf_write_double(file.get(), values.data() + written, wanted);
    written += std::max<sf_count_t>(done, 0);
    if (done != wanted) {
      const int error = errno;
      throw Failure(path + ": only " + std::to_string(written) + " of " + std::to_string(count) +
                    " values could be written (" + fLibraryReason(sf_strerror(file.get())) +
                    ", " + fErrorText(error) + "); free some disk space and run again");
    }
    fThrowIfInterrupted();
  }
  const int closed = sf_close(file.release());
  if (closed != 0) {
    throw Failure(path + ": cannot be completed: " + fLibraryReason(sf_error_number(closed)) +
                  "; free some disk space and run again");
  }
  return written;
}

}  // namespace

LoadedSignal fLoadSignal(const std::string& path, SF_INFO& info, sf_count_t maxValues) {
  info = SF_INFO{};
  SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    throw Failure(path + ": cannot be read as a recording: " + fOpenFailureReason(path) +
                  "; name a sound file that libsndfile reads on the input line of param");
  }
  RecordingMetadata metadata = fReadMetadata(file.get(), info);
  if (info.frames < 0 || info.channels < 1 || info.frames > maxValues / info.channels) {
    throw Failure(path + ": too long to clean in one run (" + fCountText(info.frames, "frame") +
                  " of " + fCountText(info.channels, "channel") + "; at most " +
                  fCountText(maxValues, "value") + " in all); cut it into shorter pieces");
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
                code + ", " + fCountText(info.channels, "channel") + ", " +
                std::to_string(info.samplerate) +
                " Hz); convert the recording to a format it writes, such as plain WAV");
}

sf_count_t fWriteCleaned(const SF_INFO& info, std::span<double> values, const std::string& path,
                         const RecordingMetadata& metadata, const WarningSink& warn) {
  fFitToEncoding(info.format, values);
  OutputReplacement output(path);
  const sf_count_t written = fWriteThrough(output.fDescriptor(), info, values, path, metadata, warn);
  output.fCommit();
  return written;
}

}  // namespace osdenoise
