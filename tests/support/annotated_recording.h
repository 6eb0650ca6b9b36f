#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sound_io/metadata.h"

namespace osdenoise::testing {

struct RawChunk {
  std::string Id;
  std::string Data;
};

// What a test recording says about itself, written through libsndfile.
struct Annotations {
  std::vector<std::pair<int, std::string>> Strings{};  // SF_STR_* and text
  bool Broadcast =
      false;  // a bext chunk: description, originator, time reference 300,000,000, coding history
  bool Cart = false;                  // a cart chunk with tag text
  std::vector<std::uint32_t> Cues{};  // one cue point at each position
  bool Loop = false;                  // instrument data with a forward loop
  std::vector<int> ChannelMap{};
  bool Ambisonic = false;
  std::vector<RawChunk> Chunks{};  // written as they are, before the sound data
};

// Writes the values (interleaved) with the annotations; fails the test on error.
void fWriteAnnotatedRecording(const std::filesystem::path& path, int format, int rate, int channels,
                              const std::vector<double>& values, const Annotations& annotations);

// What the module reads from the file.
RecordingMetadata fMetadataOf(const std::filesystem::path& path);

// The identifiers of every chunk that the library lists in the file, in order.
std::vector<std::string> fChunkIds(const std::filesystem::path& path);

// Removes `count` bytes at the end of the first chunk whose identifier and
// first data bytes are `heading`, and lowers the chunk's and the RIFF's
// lengths by as much: gives a chunk the length libsndfile would pad away.
void fShortenWaveChunk(const std::filesystem::path& path, const std::string& heading,
                       std::uint32_t count);

// Puts a chunk right after the format chunk of a WAV file, with whatever
// length it has: also chunks that libsndfile would refuse to write.
void fInsertWaveChunk(const std::filesystem::path& path, const RawChunk& chunk);

}  // namespace osdenoise::testing
