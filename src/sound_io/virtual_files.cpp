#include "sound_io/virtual_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace osdenoise {
namespace {

constexpr sf_count_t kMaxCount = std::numeric_limits<sf_count_t>::max();

DiscardingSink& fDiscarding(void* data) { return *static_cast<DiscardingSink*>(data); }

sf_count_t fDiscardingLength(void* data) { return fDiscarding(data).Length; }

sf_count_t fDiscardingSeek(sf_count_t offset, int whence, void* data) {
  DiscardingSink& sink = fDiscarding(data);
  const sf_count_t base = whence == SEEK_CUR ? sink.Position : whence == SEEK_END ? sink.Length : 0;
  if (offset < -base || offset > kMaxCount - base) return -1;
  sink.Position = base + offset;
  return sink.Position;
}

// Nothing was kept, so nothing can be read back.
sf_count_t fDiscardingRead(void*, sf_count_t, void*) { return 0; }

sf_count_t fDiscardingWrite(const void*, sf_count_t count, void* data) {
  DiscardingSink& sink = fDiscarding(data);
  if (count > kMaxCount - sink.Position) return 0;
  sink.Position += count;
  sink.Length = std::max(sink.Length, sink.Position);
  return count;
}

sf_count_t fDiscardingTell(void* data) { return fDiscarding(data).Position; }

DescriptorSink& fDescriptor(void* data) { return *static_cast<DescriptorSink*>(data); }

sf_count_t fDescriptorLength(void* data) {
  struct stat status {};
  return fstat(fDescriptor(data).Descriptor, &status) == 0 ? status.st_size : -1;
}

sf_count_t fDescriptorSeek(sf_count_t offset, int whence, void* data) {
  return lseek(fDescriptor(data).Descriptor, offset, whence);
}

sf_count_t fDescriptorRead(void* buffer, sf_count_t count, void* data) {
  const auto wanted = static_cast<std::size_t>(count);
  const ssize_t read = ::read(fDescriptor(data).Descriptor, buffer, wanted);
  return read < 0 ? 0 : read;
}

// Writes all `count` bytes or keeps the reason why not.
sf_count_t fDescriptorWrite(const void* buffer, sf_count_t count, void* data) {
  DescriptorSink& sink = fDescriptor(data);
  const char* bytes = static_cast<const char*>(buffer);
  sf_count_t done = 0;
  while (done < count) {
    const auto left = static_cast<std::size_t>(count - done);
    const ssize_t wrote = ::write(sink.Descriptor, bytes + done, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (sink.Error == 0) sink.Error = wrote < 0 ? errno : EIO;
      break;
    }
    done += wrote;
  }
  return done;
}

sf_count_t fDescriptorTell(void* data) { return lseek(fDescriptor(data).Descriptor, 0, SEEK_CUR); }

SF_VIRTUAL_IO gDiscardingIo{fDiscardingLength, fDiscardingSeek, fDiscardingRead,
                            fDiscardingWrite, fDiscardingTell};
SF_VIRTUAL_IO gDescriptorIo{fDescriptorLength, fDescriptorSeek, fDescriptorRead,
                            fDescriptorWrite, fDescriptorTell};

}  // namespace

SNDFILE* fOpenWriter(DiscardingSink& sink, SF_INFO& info) {
  return sf_open_virtual(&gDiscardingIo, SFM_WRITE, &info, &sink);
}

SNDFILE* fOpenWriter(DescriptorSink& sink, SF_INFO& info) {
  return sf_open_virtual(&gDescriptorIo, SFM_WRITE, &info, &sink);
}

}  // namespace osdenoise
