/*
 * Writes recordings that carry metadata, reads the metadata and chunk identifiers back, and edits
 * finished WAV files byte by byte. Annotations travel as a callback into fWriteRecording, which
 * runs it after opening the file and before the first sample, so they are set ahead of the sound
 * data. The two chunk editors instead load the whole file, patch it and write it back, and must
 * keep the chunk's length and the RIFF length in step. Errors from the library become GoogleTest
 * failures, not return values.
 */
#include "support/annotated_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "support/recording.h"

namespace osdenoise::testing {
namespace {

using BroadcastInfo = SF_BROADCAST_INFO_VAR(1024);
using CartInfo = SF_CART_INFO_VAR(1024);

// Copies no more than the field holds and adds no terminator: a ten-character date fills its field
// completely. Shorter text ends in zeros only because the callers' structures come zeroed from
// make_unique.
void fCopy(char* field, std::size_t size, const std::string& text) {
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

void fAddBroadcastInfo(SNDFILE* file) {
  auto bext = std::make_unique<BroadcastInfo>();
  fCopy(bext->description, sizeof bext->description, "Dawn chorus at the reed bed, site 4");
  fCopy(bext->originator, sizeof bext->originator, "Field recorder FR-2");
  fCopy(bext->originator_reference, sizeof bext->originator_reference, "FR2-20240501-0042");
  fCopy(bext->origination_date, sizeof bext->origination_date, "2024-05-01");
  fCopy(bext->origination_time, sizeof bext->origination_time, "04:30:00");
  // The two halves form one 64-bit sample count, 2^32 + 300,000,000 = 4,594,967,296, so dropping
  // the high half changes the value.
  bext->time_reference_low = 300000000;
  bext->time_reference_high = 1;
  // The loudness fields belong to version 2 of the chunk and hold hundredths: -2350 is -23.50
  // LUFS.
  bext->version = 2;
  bext->loudness_value = -2350;
  bext->max_true_peak_level = -120;
  const std::string history =
      "A=PCM,F=16000,W=16,M=mono,T=Field recorder FR-2\r\nA=PCM,F=16000,W=16,M=mono,T=trimmed\r\n";
  fCopy(bext->coding_history, sizeof bext->coding_history, history);
  // Counts the text without a terminator. It is not limited to the field as the copy is, so the
  // history must stay within 1024 bytes.
  bext->coding_history_size = static_cast<std::uint32_t>(history.size());
  EXPECT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, bext.get(), sizeof *bext), SF_TRUE);
}

void fAddCartInfo(SNDFILE* file) {
  auto cart = std::make_unique<CartInfo>();
  fCopy(cart->version, sizeof cart->version, "0101");
  fCopy(cart->title, sizeof cart->title, "Dawn chorus");
  fCopy(cart->artist, sizeof cart->artist, "Site 4 team");
  fCopy(cart->cut_id, sizeof cart->cut_id, "CUT-0042");
  fCopy(cart->category, sizeof cart->category, "NATURE");
  fCopy(cart->start_date, sizeof cart->start_date, "2024-05-01");
  fCopy(cart->start_time, sizeof cart->start_time, "04:30:00");
  cart->level_reference = 32768;
  fCopy(cart->post_timers[0].usage, sizeof cart->post_timers[0].usage, "SEC1");
  cart->post_timers[0].value = 16000;
  fCopy(cart->url, sizeof cart->url, "https://example.org/site4");
  const std::string tag = "Reed warblers from 04:31.\r\nWind from the north.\r\n";
  fCopy(cart->tag_text, sizeof cart->tag_text, tag);
  cart->tag_text_size = static_cast<std::uint32_t>(tag.size());
  EXPECT_EQ(sf_command(file, SFC_SET_CART_INFO, cart.get(), sizeof *cart), SF_TRUE);
}

// SF_CUES has room for 100 points, so no more positions may be passed. Cue numbers start at 1.
void fAddCues(SNDFILE* file, const std::vector<std::uint32_t>& positions) {
  auto cues = std::make_unique<SF_CUES>();
  cues->cue_count = static_cast<std::uint32_t>(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    SF_CUE_POINT& cue = cues->cue_points[i];
    cue.indx = static_cast<std::int32_t>(i + 1);
    cue.position = positions[i];
    // The field is an integer that holds a four-letter chunk name, so the letters are copied in as
    // bytes.
    std::memcpy(&cue.fcc_chunk, "data", 4);
    cue.sample_offset = positions[i];
  }
  EXPECT_EQ(sf_command(file, SFC_SET_CUE, cues.get(), sizeof *cues), SF_TRUE);
}

void fAddLoop(SNDFILE* file) {
  SF_INSTRUMENT instrument{};
  instrument.gain = 1;
  instrument.basenote = 57;
  instrument.detune = -7;
  instrument.velocity_lo = 1;
  instrument.velocity_hi = 127;
  instrument.key_lo = 40;
  instrument.key_hi = 80;
  // Says how many entries of loops are filled; the count inside an entry is how often that loop
  // repeats.
  instrument.loop_count = 1;
  instrument.loops[0].mode = SF_LOOP_FORWARD;
  instrument.loops[0].start = 4000;
  instrument.loops[0].end = 12000;
  instrument.loops[0].count = 3;
  EXPECT_EQ(sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
}

void fAddChunks(SNDFILE* file, const std::vector<RawChunk>& chunks) {
  for (const RawChunk& chunk : chunks) {
    SF_CHUNK_INFO info{};
    std::memcpy(info.id, chunk.Id.data(), chunk.Id.size());
    info.id_size = static_cast<unsigned>(chunk.Id.size());
    info.datalen = static_cast<unsigned>(chunk.Data.size());
    // The field is not const because reading a chunk fills it; setting one only reads from it.
    info.data = const_cast<char*>(chunk.Data.data());
    EXPECT_EQ(sf_set_chunk(file, &info), SF_ERR_NO_ERROR) << chunk.Id;
  }
}

// A step that fails is reported and the later ones still run. All of it must happen before samples
// are written.
void fAnnotate(SNDFILE* file, int channels, const Annotations& annotations) {
  for (const auto& [type, text] : annotations.Strings) {
    EXPECT_EQ(sf_set_string(file, type, text.c_str()), 0) << type;
  }
  if (annotations.Broadcast) fAddBroadcastInfo(file);
  if (annotations.Cart) fAddCartInfo(file);
  if (!annotations.Cues.empty()) fAddCues(file, annotations.Cues);
  if (annotations.Loop) fAddLoop(file);
  if (!annotations.ChannelMap.empty()) {
    std::vector<int> map = annotations.ChannelMap;
    // The size comes from the channel count, not from the map, so the map needs at least one entry
    // per channel.
    EXPECT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                         static_cast<int>(channels * sizeof(int))),
              SF_TRUE);
  }
  if (annotations.Ambisonic) {
    // This command answers with the format now set, not with SF_TRUE.
    EXPECT_EQ(sf_command(file, SFC_WAVEX_SET_AMBISONIC, nullptr, SF_AMBISONIC_B_FORMAT),
              SF_AMBISONIC_B_FORMAT);
  }
  fAddChunks(file, annotations.Chunks);
}

// Starts at the highest byte, at + 3, and shifts down to the lowest: bytes 10 27 00 00 (hex) give
// 0x2710, 10000. The cast keeps bytes from 0x80 up from being sign-extended.
std::uint32_t fLittleEndian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The inverse of fLittleEndian. It overwrites four bytes that must already exist and never
// lengthens the string.
void fPutLittleEndian(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

void fWriteAnnotatedRecording(const std::filesystem::path& path, int format, int rate, int channels,
                              const std::vector<double>& values, const Annotations& annotations) {
  fWriteRecording(path, format, rate, channels, values,
                  [&](SNDFILE* file) { fAnnotate(file, channels, annotations); });
}

RecordingMetadata fMetadataOf(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return {};
  }
  RecordingMetadata metadata = fReadMetadata(file, info);
  sf_close(file);
  return metadata;
}

std::vector<std::string> fChunkIds(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return {};
  }
  std::vector<std::string> ids;
  // Without a filter the iterator visits each chunk and becomes null after the last. The library
  // owns it, so it is not freed here.
  for (SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, nullptr); it != nullptr;
       it = sf_next_chunk_iterator(it)) {
    // Only the identifier is wanted: the data length stays 0, so nothing is copied, but the
    // library refuses a null data pointer.
    char none = 0;
    SF_CHUNK_INFO chunk{};
    chunk.data = &none;
    sf_get_chunk_data(it, &chunk);
    ids.emplace_back(chunk.id, chunk.id_size);
  }
  sf_close(file);
  return ids;
}

void fShortenWaveChunk(const std::filesystem::path& path, const std::string& heading,
                       std::uint32_t count) {
  std::string bytes = fReadText(path);
  const std::string id = heading.substr(0, 4);
  std::size_t found = bytes.find(id);
  // The identifier may also occur inside other data, so the bytes after the 4-byte length must
  // match too: for "LISTINFO", "INFO" is expected at found + 8.
  while (found != std::string::npos && bytes.compare(found + 8, heading.size() - 4, heading, 4) != 0) {
    found = bytes.find(id, found + 1);
  }
  ASSERT_NE(found, std::string::npos) << heading;
  const std::uint32_t length = fLittleEndian(bytes, found + 4);
  ASSERT_GE(length, count);
  // The cut lies behind the length field, so `found` still points at the chunk when its length is
  // rewritten. The assertions above return before anything reaches the file.
  bytes.erase(found + 8 + length - count, count);
  fPutLittleEndian(bytes, found + 4, length - count);
  // The RIFF length at byte 4 covers everything after byte 8, this chunk included.
  fPutLittleEndian(bytes, 4, fLittleEndian(bytes, 4) - count);
  fWriteText(path, bytes);
}

void fInsertWaveChunk(const std::filesystem::path& path, const RawChunk& chunk) {
  std::string bytes = fReadText(path);
  ASSERT_EQ(bytes.compare(12, 4, "fmt "), 0);
  // The format chunk's length is at byte 16 and its data start at 20; a 16-byte format chunk puts
  // the new chunk at 36.
  const std::size_t after = 20 + fLittleEndian(bytes, 16);
  // The identifier must have four characters, since the length is then written at offset 4.
  std::string inserted = chunk.Id + std::string(4, '\0') + chunk.Data;
  fPutLittleEndian(inserted, 4, static_cast<std::uint32_t>(chunk.Data.size()));
  // Chunks start at even offsets. The padding counts in the RIFF length but not in the chunk's
  // own: 3 data bytes give a chunk length of 3 and 12 inserted bytes.
  if (chunk.Data.size() % 2 != 0) inserted += '\0';
  bytes.insert(after, inserted);
  fPutLittleEndian(bytes, 4, fLittleEndian(bytes, 4) + static_cast<std::uint32_t>(inserted.size()));
  fWriteText(path, bytes);
}

}  // namespace osdenoise::testing
