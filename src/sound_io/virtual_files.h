#pragma once

#include <sndfile.h>

#include "sound_io/chunked_sink.h"

namespace osdenoise {

// A file that keeps none of its bytes, only the length and position a real
// one would have, so that formats which go back to complete their header can
// be written to it as to a disk.
struct DiscardingSink {
  sf_count_t Length = 0;
  sf_count_t Position = 0;
};

// Opens a writer for `info` on the sink, as sf_open does on a path; null when
// the library refuses. The sink must outlive the writer.
SNDFILE* fOpenWriter(DiscardingSink& sink, SF_INFO& info);
SNDFILE* fOpenWriter(ChunkedSink& sink, SF_INFO& info);

}  // namespace osdenoise
