/*
 * Lets libsndfile write to a sink object instead of a path, through two tables of callbacks. The
 * sink's address goes to sf_open_virtual as user data and comes back to each callback, which casts
 * it unchecked, so a table must only be paired with its own sink type. The discarding callbacks
 * work out position and length themselves; the chunked ones forward to the ChunkedSink.
 */
#include "sound_io/virtual_files.h"

#include <algorithm>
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
  // Compared this way round, neither test overflows for a base of zero or more. With a base of
  // 100, an offset of -100 lands on 0 and -101 is refused, leaving Position as it was.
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
  // Going back to rewrite a header must not shorten the file: with Length 1000 and Position 0,
  // writing 44 bytes leaves Length at 1000.
  sink.Length = std::max(sink.Length, sink.Position);
  return count;
}

sf_count_t fDiscardingTell(void* data) { return fDiscarding(data).Position; }

ChunkedSink& fChunked(void* data) { return *static_cast<ChunkedSink*>(data); }

sf_count_t fChunkedLength(void* data) { return fChunked(data).fLength(); }
sf_count_t fChunkedSeek(sf_count_t offset, int whence, void* data) {
  return fChunked(data).fSeek(offset, whence);
}
sf_count_t fChunkedRead(void* buffer, sf_count_t count, void* data) {
  return fChunked(data).fRead(buffer, count);
}
sf_count_t fChunkedWrite(const void* buffer, sf_count_t count, void* data) {
  return fChunked(data).fWrite(buffer, count);
}
sf_count_t fChunkedTell(void* data) { return fChunked(data).fTell(); }

SF_VIRTUAL_IO gDiscardingIo{fDiscardingLength, fDiscardingSeek, fDiscardingRead, fDiscardingWrite,
                            fDiscardingTell};
SF_VIRTUAL_IO gChunkedIo{fChunkedLength, fChunkedSeek, fChunkedRead, fChunkedWrite, fChunkedTell};

}  // namespace

SNDFILE* fOpenWriter(DiscardingSink& sink, SF_INFO& info) {
  return sf_open_virtual(&gDiscardingIo, SFM_WRITE, &info, &sink);
}

SNDFILE* fOpenWriter(ChunkedSink& sink, SF_INFO& info) {
  return sf_open_virtual(&gChunkedIo, SFM_WRITE, &info, &sink);
}

}  // namespace osdenoise
