#pragma once

#include <sndfile.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "common/sample_buffer.h"
#include "sound_io/metadata.h"

namespace osdenoise {

// What the read of a recording gives the driver. The record describing the
// file is the driver's own, filled by the read and handed back to the write.
struct LoadedSignal {
  SampleBuffer Signal;              // every value of the recording, channels interleaved
  std::int32_t SignalSamples = 0;   // frames of the recording
  std::int32_t Channels = 0;        // values per frame
  sf_count_t ReadCount = 0;         // values that the read returned
  RecordingMetadata Metadata;       // what the recording says about itself
};

// The most values a recording may hold: counts and positions are 32-bit.
inline constexpr sf_count_t kMaxValues = std::numeric_limits<std::int32_t>::max();

// Clears `info`, opens the recording, reads its metadata and then all
// frames × channels values in one transfer, at the library's default scale.
// Values that a short read (a cut-off file) did not deliver are 0.0. Throws
// Failure when the file cannot be opened or holds more than `maxValues` values.
LoadedSignal fLoadSignal(const std::string& path, SF_INFO& info, sf_count_t maxValues = kMaxValues);

// Throws Failure when the library cannot write a file described by `info`.
void fCheckWritable(const SF_INFO& info);

// Writes `values` as a file described by `info` at `path`, replacing any file
// of that name only once the new one is complete and on disk: the values go
// to a temporary file in the same folder, which is renamed over `path`. The
// values are first fitted to the encoding, in place. The recording's metadata
// goes into the file before the values; what of it is left out is said to
// `warn`, after the path. Returns the count of values written; throws Failure
// (leaving an earlier file at `path` as it was) when anything goes wrong.
sf_count_t fWriteCleaned(const SF_INFO& info, std::span<double> values, const std::string& path,
                         const RecordingMetadata& metadata = {}, const WarningSink& warn = {});

}  // namespace osdenoise
