#pragma once

#include <sndfile.h>

namespace osdenoise {

// A file that keeps none of its bytes, only the length and position a real
// one would have, so that formats which go back to complete their header can
// be written to it as to a disk.
struct DiscardingSink {
  sf_count_t Length = 0;
  sf_count_t Position = 0;
};

// An open descriptor that the library writes through. The library does not
// report every failed write (encoders that flush on closing return success
// over a cut-off file), so the first failure is kept here: `Error` is its
// errno, 0 while every byte has reached the file.
struct DescriptorSink {
  int Descriptor = -1;
  int Error = 0;
};

// Opens a writer for `info` on the sink, as sf_open does on a path; null when
// the library refuses. The sink must outlive the writer.
SNDFILE* fOpenWriter(DiscardingSink& sink, SF_INFO& info);
SNDFILE* fOpenWriter(DescriptorSink& sink, SF_INFO& info);

}  // namespace osdenoise
