#include "sound_io/sound_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "common/failure.h"
#include "sound_io/encoding_limits.h"
#include "sound_io/library_errors.h"
#include "sound_io/output_replacement.h"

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
  SF_INFO description = info;
  SNDFILE* raw = sf_open_fd(fd, SFM_WRITE, &description, SF_FALSE);
  if (raw == nullptr) {
    throw Failure(path + ": cannot be written: " + fLibraryReason(sf_strerror(nullptr)));
  }
  SoundFile file(raw);
  const auto count = static_cast<sf_count_t>(values.size());
  errno = 0;
  const sf_count_t written = sf_write_double(file.get(), values.data(), count);
  const int writeError = errno;
  // An encoder that buffers the values may report all of them written and
  // record the failure of passing them on in the handle.
  if (written != count || sf_error(file.get()) != SF_ERR_NO_ERROR) {
    throw Failure(path + ": " + fWriteFailureText(file.get(), writeError, written, count));
  }
  errno = 0;
  const int closed = sf_close(file.release());
  const int closeError = errno;
  if (closed != 0) throw Failure(path + ": " + fCloseFailureText(closed, closeError));
  return written;
}

// A file that keeps none of its bytes, only the length and position a real
// one would have, so that formats which go back to complete their header can
// be written to it as to a disk.
struct DiscardingSink {
  sf_count_t Length = 0;
  sf_count_t Position = 0;
};

DiscardingSink& fSink(void* data) { return *static_cast<DiscardingSink*>(data); }

sf_count_t fSinkLength(void* data) { return fSink(data).Length; }

sf_count_t fSinkSeek(sf_count_t offset, int whence, void* data) {
  DiscardingSink& sink = fSink(data);
  const sf_count_t base = whence == SEEK_CUR ? sink.Position : whence == SEEK_END ? sink.Length : 0;
  if (offset < -base || offset > std::numeric_limits<sf_count_t>::max() - base) return -1;
  sink.Position = base + offset;
  return sink.Position;
}

// Nothing was kept, so nothing can be read back.
sf_count_t fSinkRead(void*, sf_count_t, void*) { return 0; }

sf_count_t fSinkWrite(const void*, sf_count_t count, void* data) {
  DiscardingSink& sink = fSink(data);
  if (count > std::numeric_limits<sf_count_t>::max() - sink.Position) return 0;
  sink.Position += count;
  sink.Length = std::max(sink.Length, sink.Position);
  return count;
}

sf_count_t fSinkTell(void* data) { return fSink(data).Position; }

// Opens a writer for `info` on a discarding sink, writes one frame of silence
// and completes the file: a format that passes this takes the real values too,
// short of a full disk or values beyond what the encoding holds.
bool fWritesOnASink(const SF_INFO& info) {
  DiscardingSink sink;
  SF_VIRTUAL_IO io{fSinkLength, fSinkSeek, fSinkRead, fSinkWrite, fSinkTell};
  SF_INFO description = info;
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &description, &sink);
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
