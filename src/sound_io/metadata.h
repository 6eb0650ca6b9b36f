#pragma once

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace osdenoise {

// One SF_STR_* text of a recording.
struct RecordingString {
  int Type = 0;  // SF_STR_TITLE … SF_STR_GENRE
  std::string Text;
};

// One chunk of a WAV, AIFF or CAF file, as the library's chunk iterator gives it.
struct RecordingChunk {
  std::string Id;            // four characters, such as "iXML"
  std::uint32_t Length = 0;  // the length the file gives it
  std::vector<unsigned char> Data;  // its bytes; empty when longer than kLongestHeader (libsndfile_quirks.h)
};

// What a recording says about itself, beside its samples: whatever libsndfile
// reads from the file, held so that it can be written to the cleaned file.
struct RecordingMetadata {
  std::vector<RecordingString> Strings;  // the texts the recording holds, none of them empty
  // The Broadcast WAV "bext" chunk as libsndfile hands it over: every fixed
  // field of SF_BROADCAST_INFO, then coding_history_size bytes of coding
  // history. Empty when the recording has none.
  std::vector<char> BroadcastInfo;
  // The "cart" chunk likewise: SF_CART_INFO's fixed fields, then
  // tag_text_size bytes of tag text.
  std::vector<char> CartInfo;
  std::vector<SF_CUE_POINT> Cues;
  std::optional<SF_INSTRUMENT> Instrument;
  std::vector<int> ChannelMap;  // one SF_CHANNEL_MAP_* per channel; empty when the file has none
  bool Ambisonic = false;       // a B-format WAVE_FORMAT_EXTENSIBLE file
  // The chunks that carry something else: every chunk of the file except
  // those libsndfile writes itself from the fields above or from SF_INFO, and
  // those that describe the stored samples (peaks, checksums) or pad the file.
  std::vector<RecordingChunk> Chunks;
};

using WarningSink = std::function<void(const std::string&)>;

// Reads everything but the samples from a recording that has just been opened
// for reading. Never fails: what the library cannot give is left out.
RecordingMetadata fReadMetadata(SNDFILE* reader, const SF_INFO& info);

// Hands `metadata` to a file just opened for writing with `info` (the same
// container as the recording's), before any sample is written (AIFF files get no software tag). What the container does not
// store is left out silently; a field that is malformed or too long for the
// library is left out with one sentence to `warn`, which names the field (the
// caller adds the file's name). Never fails.
void fApplyMetadata(const RecordingMetadata& metadata, SNDFILE* writer, const SF_INFO& info,
                    const WarningSink& warn);

}  // namespace osdenoise
