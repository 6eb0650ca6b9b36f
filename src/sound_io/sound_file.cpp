#include "sound_io/sound_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "common/failure.h"
#include "sound_io/encoding_limits.h"
#include "sound_io/library_errors.h"
#include "sound_io/output_replacement.h"
#include "sound_io/virtual_files.h"

namespace osdenoise {
namespace {

struct CloseSoundFile {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, CloseSoundFile>;

// Writes every value through the library into the open descriptor and
// completes the file. Returns the count written, or throws.
sf_count_t fWriteThrough(int fd, const SF_INFO& info, std::span<const double> values,
                         const std::string& path) {
  DescriptorSink sink{fd};
  SF_INFO description = info;
  SNDFILE* raw = fOpenWriter(sink, description);
  if (raw == nullptr) throw Failure(path + ": " + fOpenFailureText(sink.Error));
  SoundFile file(raw);
  const auto count = static_cast<sf_count_t>(values.size());
  const sf_count_t written = sf_write_double(file.get(), values.data(), count);
  // An encoder that keeps the values may report all of them written while
  // passing them on failed.
  if (written != count || sf_error(file.get()) != SF_ERR_NO_ERROR || sink.Error != 0) {
    throw Failure(path + ": " + fWriteFailureText(file.get(), sink.Error, written, count));
  }
  // Encoders flush what they kept on closing, and the library may return
  // success when that fails.
  const int closed = sf_close(file.release());
  if (closed != 0 || sink.Error != 0) {
    throw Failure(path + ": " + fCloseFailureText(closed, sink.Error));
  }
  return written;
}

// Opens a writer for `info` on a discarding sink, writes one frame of silence
// and completes the file: a format that passes this takes the real values too,
// short of a full disk or values beyond what the encoding holds.
bool fWritesOnASink(const SF_INFO& info) {
  DiscardingSink sink;
  SF_INFO description = info;
  SNDFILE* file = fOpenWriter(sink, description);
  if (file == nullptr) return false;
  const std::vector<double> silence(static_cast<std::size_t>(description.channels), 0.0);
  const auto frame = static_cast<sf_count_t>(silence.size());
  const bool wrote = sf_write_double(file, silence.data(), frame) == frame &&
                     sf_error(file) == SF_ERR_NO_ERROR;
  return sf_close(file) == 0 && wrote;
}

}  // namespace

LoadedSignal fLoadSignal(const std::string& path, SF_INFO& info, sf_count_t maxValues) {
  info = SF_INFO{};
  SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    throw Failure(path + ": cannot be read as a recording: " + fLibraryReason(sf_strerror(nullptr)) +
                  "; name a sound file that libsndfile reads on the input line of param");
  }
  if (info.frames < 0 || info.channels < 1 || info.frames > maxValues / info.channels) {
    throw Failure(path + ": too long to clean in one run (" + std::to_string(info.frames) +
                  " frames of " + std::to_string(info.channels) + " channels; at most " +
                  std::to_string(maxValues) + " values in all); cut it into shorter pieces");
  }
  LoadedSignal loaded;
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
  if (sf_format_check(&info) != SF_FALSE && fWritesOnASink(info)) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%06X", static_cast<unsigned>(info.format));
  throw Failure(std::string("output.wav: libsndfile cannot write the recording's format (") +
                code + ", " + std::to_string(info.channels) + " channels, " +
                std::to_string(info.samplerate) +
                " Hz); convert the recording to a format it writes, such as plain WAV");
}

sf_count_t fWriteCleaned(const SF_INFO& info, std::span<double> values, const std::string& path) {
  fFitToEncoding(info.format, values);
  OutputReplacement output(path);
  const sf_count_t written = fWriteThrough(output.fDescriptor(), info, values, path);
  output.fCommit();
  return written;
}

}  // namespace osdenoise
