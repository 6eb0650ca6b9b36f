#include "sound_io/metadata.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sound_io/library_errors.h"
#include "sound_io/libsndfile_quirks.h"

namespace osdenoise {


namespace {

// The library keeps at most 16 KiB of bext coding history and of cart tag text.
constexpr std::size_t kLongestText = 16 * 1024;

// The two chunks that end in a text of their own length. When the library
// writes one it turns every lone CR or LF of the text into CR LF, ends the text
// with a line end and, for bext, adds a line of at most 256 bytes naming
// itself. All of that must fit what it keeps, less two bytes; and as it reads
// no bext chunk of 10 KiB or more (602 bytes of fields and the history), a
// longer one would be lost to the next reader, time reference and all.
struct TextBlock {
  const char* Name;       // of the chunk
  const char* TextName;   // of its text
  std::size_t Fixed;      // bytes before the text
  std::size_t SizeField;  // where the text's 32-bit length lies
  int GetCommand;
  int SetCommand;
  std::size_t LibraryText;  // what the library may add to the text
  std::size_t LongestText;  // as written, additions included
  const char* Limit;        // says why
};

constexpr TextBlock kBroadcast{"bext chunk",
                               "coding history",
                               offsetof(SF_BROADCAST_INFO, coding_history),
                               offsetof(SF_BROADCAST_INFO, coding_history_size),
                               SFC_GET_BROADCAST_INFO,
                               SFC_SET_BROADCAST_INFO,
                               2 + 256,
                               10 * 1024 - 602 - 2,
                               "libsndfile reads no bext chunk of 10 KiB or more"};
constexpr TextBlock kCart{"cart chunk",
                          "tag text",
                          offsetof(SF_CART_INFO, tag_text),
                          offsetof(SF_CART_INFO, tag_text_size),
                          SFC_GET_CART_INFO,
                          SFC_SET_CART_INFO,
                          2,
                          kLongestText - 2,
                          "libsndfile keeps at most 16 KiB of it"};

int fContainer(const SF_INFO& info) { return info.format & SF_FORMAT_TYPEMASK; }

bool fIsWave(int container) {
  return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
}

bool fHasChunks(int container) {
  return fIsWave(container) || container == SF_FORMAT_AIFF || container == SF_FORMAT_CAF;
}

// The containers for which the library writes string tags at all.
bool fStoresStrings(int container) {
  return fHasChunks(container) || container == SF_FORMAT_FLAC || container == SF_FORMAT_OGG ||
         container == SF_FORMAT_MPEG;
}

bool fIsOneOf(std::string_view id, std::initializer_list<std::string_view> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Chunks that the library writes itself for the container, from SF_INFO or
// from the other fields of the record, and chunks that describe the stored
// samples (peaks, checksums, overviews) or only pad the file: a copy would
// stand twice in the cleaned file, or describe samples it no longer holds.
bool fIsLeftToTheLibrary(int container, std::string_view id) {
  if (fIsWave(container)) {
    if (fIsOneOf(id, {"RIFF", "RIFX", "RF64", "BW64", "ds64", "fmt ", "fact", "data", "PEAK",
                      "bext", "levl", "md5 ", "JUNK", "junk", "PAD ", "FLLR"})) {
      return true;
    }
    // The library writes no cart chunk into WAVE_FORMAT_EXTENSIBLE files and no
    // cue or smpl chunk into RF64 files: there they travel as they are.
    if (id == "cart") return container != SF_FORMAT_WAVEX;
    if (id == "cue " || id == "smpl") return container != SF_FORMAT_RF64;
    return false;
  }
  if (container == SF_FORMAT_AIFF) {
    // The library reads any APPL chunk as the software tag.
    return fIsOneOf(id, {"FORM", "FVER", "COMM", "SSND", "CHAN", "NAME", "AUTH", "(c) ", "ANNO",
                         "APPL", "PEAK"});
  }
  return fIsOneOf(id, {"desc", "data", "pakt", "kuki", "chan", "info", "free", "peak", "ovvw"});
}

std::string_view fAsText(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Copies up to `length` bytes of the chunk into `data`; false when the library refuses.
bool fReadChunkBytes(const SF_CHUNK_ITERATOR* iterator, std::size_t length,
                     std::vector<unsigned char>& data, SF_CHUNK_INFO& chunkInfo) {
  unsigned char none = 0;
  data.assign(length, 0);
  chunkInfo.datalen = static_cast<unsigned>(length);
  chunkInfo.data = length == 0 ? &none : data.data();
  const bool read = sf_get_chunk_data(iterator, &chunkInfo) == SF_ERR_NO_ERROR;
  data.resize(std::min<std::size_t>(chunkInfo.datalen, length));
  return read;
}

// The size query leaves the identifier out, so a read of no bytes fetches it
// before any bytes are read: the sound data is a chunk too.
std::optional<RecordingChunk> fReadChunk(const SF_CHUNK_ITERATOR* iterator, int container) {
  SF_CHUNK_INFO chunkInfo{};
  if (sf_get_chunk_size(iterator, &chunkInfo) != SF_ERR_NO_ERROR) return std::nullopt;
  RecordingChunk chunk;
  chunk.Length = chunkInfo.datalen;
  if (!fReadChunkBytes(iterator, 0, chunk.Data, chunkInfo)) return std::nullopt;
  chunk.Id.assign(chunkInfo.id, std::min<std::size_t>(chunkInfo.id_size, sizeof chunkInfo.id));
  if (fIsLeftToTheLibrary(container, chunk.Id)) return std::nullopt;
  // A LIST of INFO holds the string tags, which travel as such.
  if (chunk.Id == "LIST" &&
      (!fReadChunkBytes(iterator, 4, chunk.Data, chunkInfo) || fAsText(chunk.Data) == "INFO")) {
    return std::nullopt;
  }
  if (chunk.Length > kLongestHeader) {
    chunk.Data.clear();
  } else if (!fReadChunkBytes(iterator, chunk.Length, chunk.Data, chunkInfo) ||
             chunk.Data.size() != chunk.Length) {
    return std::nullopt;
  }
  return chunk;
}

std::vector<RecordingChunk> fReadChunks(SNDFILE* reader, int container) {
  std::vector<RecordingChunk> chunks;
  if (!fHasChunks(container)) return chunks;
  for (SF_CHUNK_ITERATOR* iterator = sf_get_chunk_iterator(reader, nullptr); iterator != nullptr;
       iterator = sf_next_chunk_iterator(iterator)) {
    std::optional<RecordingChunk> chunk = fReadChunk(iterator, container);
    if (chunk) chunks.push_back(std::move(*chunk));
  }
  return chunks;
}

std::vector<RecordingString> fReadStrings(SNDFILE* reader) {
  std::vector<RecordingString> strings;
  for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type) {
    const char* text = sf_get_string(reader, type);
    if (text != nullptr && *text != '\0') strings.push_back({type, text});
  }
  return strings;
}

// Asks with room for the longest text the library keeps, and keeps the fixed
// fields and as much of the text as the library says there is.
std::vector<char> fReadTextBlock(SNDFILE* reader, const TextBlock& block) {
  std::vector<std::uint32_t> words((block.Fixed + kLongestText + 3) / 4, 0);
  const int size = static_cast<int>(words.size() * sizeof(std::uint32_t));
  if (sf_command(reader, block.GetCommand, words.data(), size) != SF_TRUE) return {};
  const char* bytes = reinterpret_cast<const char*>(words.data());
  std::uint32_t textSize = 0;
  std::memcpy(&textSize, bytes + block.SizeField, sizeof textSize);
  return std::vector<char>(bytes,
                           bytes + block.Fixed + std::min<std::size_t>(textSize, kLongestText));
}

std::vector<SF_CUE_POINT> fReadCues(SNDFILE* reader) {
  std::uint32_t count = 0;
  if (sf_command(reader, SFC_GET_CUE_COUNT, &count, sizeof count) != SF_TRUE || count == 0)
    return {};
  const std::size_t first = offsetof(SF_CUES, cue_points);
  const std::size_t bytes = first + std::size_t{count} * sizeof(SF_CUE_POINT);
  if (bytes > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  std::vector<std::uint32_t> words = fCueReplyBuffer(bytes);
  if (sf_command(reader, SFC_GET_CUE, words.data(), static_cast<int>(bytes)) != SF_TRUE) return {};
  const char* block = reinterpret_cast<const char*>(words.data());
  std::uint32_t copied = 0;
  std::memcpy(&copied, block, sizeof copied);
  std::vector<SF_CUE_POINT> cues(std::min(copied, count));
  for (std::size_t i = 0; i < cues.size(); ++i) {
    std::memcpy(&cues[i], block + first + i * sizeof(SF_CUE_POINT), sizeof(SF_CUE_POINT));
  }
  return cues;
}

std::vector<int> fReadChannelMap(SNDFILE* reader, int channels) {
  if (channels < 1) return {};
  std::vector<int> map(static_cast<std::size_t>(channels), 0);
  const int size = static_cast<int>(map.size() * sizeof(int));
  if (sf_command(reader, SFC_GET_CHANNEL_MAP_INFO, map.data(), size) != SF_TRUE) return {};
  return map;
}

// ---- Writing ----

struct HeaderBudget {
  std::size_t Left = 0;
};

// What the library adds to a header of its own (the format, peaks, the channel
// layout, the heading of the sound data) grows with the channels. The codecs'
// containers keep their tags in blocks of their own, without such a limit.
HeaderBudget fHeaderBudget(const SF_INFO& info) {
  const int container = fContainer(info);
  if (container == SF_FORMAT_FLAC || container == SF_FORMAT_OGG || container == SF_FORMAT_MPEG) {
    return {std::numeric_limits<std::size_t>::max()};
  }
  const std::size_t own = 2048 + 24 * static_cast<std::size_t>(std::max(info.channels, 0));
  return {own < kLongestHeader ? kLongestHeader - own : 0};
}

bool fFits(const HeaderBudget& budget, std::size_t bytes) { return bytes <= budget.Left; }

std::string fTooLongForTheHeader(const std::string& field, std::size_t bytes) {
  return "the recording's " + field + " (" + std::to_string(bytes) +
         " bytes) is left out: libsndfile writes no header longer than " +
         std::to_string(kLongestHeader / 1024) + " KiB";
}

// The library's reason, without its "Error : " and its full stop.
std::string fLibraryComplaint(const char* text) {
  std::string_view reason = text;
  if (reason.starts_with("Error : ")) reason.remove_prefix(8);
  return fLibraryReason(std::string(reason).c_str());
}

// A refusal with an error is the library's verdict on the field, said once;
// one without an error means the container does not store the field.
bool fSetField(SNDFILE* writer, int command, void* data, std::size_t size, const std::string& field,
               const WarningSink& warn) {
  if (sf_command(writer, command, data, static_cast<int>(size)) == SF_TRUE) return true;
  if (sf_error(writer) != SF_ERR_NO_ERROR) {
    warn("the recording's " + field + " is left out: " + fLibraryComplaint(sf_strerror(writer)));
  }
  return false;
}

const char* fStringName(int type) {
  switch (type) {
    case SF_STR_TITLE:
      return "title";
    case SF_STR_COPYRIGHT:
      return "copyright";
    case SF_STR_SOFTWARE:
      return "software tag";
    case SF_STR_ARTIST:
      return "artist";
    case SF_STR_COMMENT:
      return "comment";
    case SF_STR_DATE:
      return "date";
    case SF_STR_ALBUM:
      return "album";
    case SF_STR_LICENSE:
      return "license";
    case SF_STR_TRACKNUMBER:
      return "track number";
    case SF_STR_GENRE:
      return "genre";
    default:
      return "text";
  }
}

void fApplyString(int type, const std::string& text, SNDFILE* writer, HeaderBudget& budget,
                  const WarningSink& warn) {
  const std::size_t bytes = 16 + text.size();
  if (!fFits(budget, bytes)) {
    warn(fTooLongForTheHeader(fStringName(type), text.size()));
    return;
  }
  const int error = sf_set_string(writer, type, text.c_str());
  if (error != SF_ERR_NO_ERROR) {
    warn(std::string("the recording's ") + fStringName(type) +
         " is left out: " + fLibraryComplaint(sf_error_number(error)));
    return;
  }
  budget.Left -= bytes;
}

// Every text of the recording, its software tag too: the cleaned file is the
// same recording, and a file with no tags before gets none, but where the
// library cannot carry the software tag. The texts go in the order of their
// codes, in which AIFF files also store them.
void fApplyStrings(const std::vector<RecordingString>& strings, SNDFILE* writer, int container,
                   HeaderBudget& budget, const WarningSink& warn) {
  if (!fStoresStrings(container)) return;
  std::vector<RecordingString> carried;
  std::copy_if(strings.begin(), strings.end(), std::back_inserter(carried),
               [&](const RecordingString& string) {
                 return fCarriesSoftwareTag(container) || string.Type != SF_STR_SOFTWARE;
               });
  std::stable_sort(carried.begin(), carried.end(),
                   [](const RecordingString& a, const RecordingString& b) { return a.Type < b.Type; });
  for (const RecordingString& string : carried) {
    fApplyString(string.Type, string.Text, writer, budget, warn);
  }
}

// The length of a text once the library has written each line end (CR, LF,
// CR LF or LF CR) as CR LF.
std::size_t fWrittenLength(std::string_view text) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      ++length;
      continue;
    }
    length += 2;
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if ((c == '\r' && next == '\n') || (c == '\n' && next == '\r')) ++i;
  }
  return length;
}

void fApplyTextBlock(const std::vector<char>& bytes, const TextBlock& block, SNDFILE* writer,
                     HeaderBudget& budget, const WarningSink& warn) {
  if (bytes.size() < block.Fixed) return;
  std::string_view text(bytes.data() + block.Fixed, bytes.size() - block.Fixed);
  text = text.substr(0, text.find('\0'));
  if (fWrittenLength(text) + block.LibraryText > block.LongestText) {
    warn(std::string("the recording's ") + block.TextName + " (" + std::to_string(text.size()) +
         " bytes) is left out: " + block.Limit + "; the rest of the " + block.Name + " is kept");
    text = {};
  }
  const std::size_t headerBytes = 8 + block.Fixed + fWrittenLength(text) + block.LibraryText;
  if (!fFits(budget, headerBytes)) {
    warn(fTooLongForTheHeader(block.Name, block.Fixed + text.size()));
    return;
  }
  std::vector<char> buffer(block.Fixed + text.size() + kTextTailZeros, '\0');
  std::memcpy(buffer.data(), bytes.data(), block.Fixed);
  std::copy(text.begin(), text.end(), buffer.begin() + static_cast<std::ptrdiff_t>(block.Fixed));
  const auto textSize = static_cast<std::uint32_t>(text.size());
  std::memcpy(buffer.data() + block.SizeField, &textSize, sizeof textSize);
  if (fSetField(writer, block.SetCommand, buffer.data(), buffer.size(), block.Name, warn)) {
    budget.Left -= headerBytes;
  }
}

void fApplyCues(const std::vector<SF_CUE_POINT>& cues, SNDFILE* writer, HeaderBudget& budget,
                const WarningSink& warn) {
  if (cues.empty()) return;
  auto block = std::make_unique<SF_CUES>();
  const std::size_t count = std::min(cues.size(), std::size(block->cue_points));
  if (cues.size() > count) {
    warn("the recording's " + std::to_string(cues.size() - count) + " cue points after the first " +
         std::to_string(count) + " are left out: libsndfile writes no more");
  }
  const std::size_t headerBytes = 12 + 24 * count;
  if (!fFits(budget, headerBytes)) {
    warn(fTooLongForTheHeader("cue points", 24 * count));
    return;
  }
  block->cue_count = static_cast<std::uint32_t>(count);
  std::copy_n(cues.begin(), count, block->cue_points);
  if (fSetField(writer, SFC_SET_CUE, block.get(), sizeof *block, "cue points", warn)) {
    budget.Left -= headerBytes;
  }
}

void fApplyInstrument(const std::optional<SF_INSTRUMENT>& instrument, SNDFILE* writer,
                      HeaderBudget& budget, const WarningSink& warn) {
  if (!instrument) return;
  SF_INSTRUMENT copy = *instrument;
  const int loops = static_cast<int>(std::size(copy.loops));
  if (copy.loop_count < 0 || copy.loop_count > loops) {
    warn("the recording's instrument data is left out: it gives " + std::to_string(copy.loop_count) +
         " loops, and libsndfile writes 0 to " + std::to_string(loops));
    return;
  }
  const std::size_t headerBytes = 52 + 24 * static_cast<std::size_t>(copy.loop_count);
  if (!fFits(budget, headerBytes)) {
    warn(fTooLongForTheHeader("instrument data", headerBytes));
    return;
  }
  if (fSetField(writer, SFC_SET_INSTRUMENT, &copy, sizeof copy, "instrument data", warn)) {
    budget.Left -= headerBytes;
  }
}

void fApplyChannelLayout(const RecordingMetadata& metadata, SNDFILE* writer, const WarningSink& warn) {
  if (!metadata.ChannelMap.empty()) {
    std::vector<int> map = metadata.ChannelMap;
    fSetField(writer, SFC_SET_CHANNEL_MAP_INFO, map.data(), map.size() * sizeof(int),
              "channel layout", warn);
  }
  // Only WAVE_FORMAT_EXTENSIBLE files store the flag; the others ignore it.
  if (metadata.Ambisonic)
    sf_command(writer, SFC_WAVEX_SET_AMBISONIC, nullptr, SF_AMBISONIC_B_FORMAT);
}

std::string fChunkName(const std::string& id) {
  std::string shown = id;
  for (char& c : shown) {
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return "'" + shown + "' chunk";
}

// The bytes to write for a chunk, or none (with a warning) when they would
// damage the cleaned file: a list whose parts do not fill it, or an acid chunk
// of the wrong length.
std::optional<std::vector<unsigned char>> fChunkAsWritten(const RecordingChunk& chunk,
                                                          const SF_INFO& info,
                                                          const WarningSink& warn) {
  std::vector<unsigned char> data = chunk.Data;
  if (!fIsWave(fContainer(info))) return data;
  const bool bigEndian = (info.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_BIG;
  if (chunk.Id == "LIST" && !fPadListToWords(data, bigEndian)) {
    warn("the recording's " + fChunkName(chunk.Id) +
         " is left out: its parts do not add up to its length");
    return std::nullopt;
  }
  if (chunk.Id == "acid" && data.size() != kAcidChunkBytes) {
    warn("the recording's " + fChunkName(chunk.Id) + " is left out: it is " +
         std::to_string(data.size()) + " bytes long instead of " + std::to_string(kAcidChunkBytes));
    return std::nullopt;
  }
  return data;
}

void fApplyChunk(const RecordingChunk& chunk, SNDFILE* writer, const SF_INFO& info,
                 HeaderBudget& budget, const WarningSink& warn) {
  const std::size_t headerBytes = 8 + (std::size_t{chunk.Length} + 3) / 4 * 4;
  if (chunk.Data.size() != chunk.Length || !fFits(budget, headerBytes)) {
    warn(fTooLongForTheHeader(fChunkName(chunk.Id), chunk.Length));
    return;
  }
  std::optional<std::vector<unsigned char>> data = fChunkAsWritten(chunk, info, warn);
  if (!data) return;
  SF_CHUNK_INFO chunkInfo{};
  const std::size_t idSize = std::min(chunk.Id.size(), sizeof chunkInfo.id - 1);
  std::memcpy(chunkInfo.id, chunk.Id.data(), idSize);
  chunkInfo.id_size = static_cast<unsigned>(idSize);
  // The library takes no chunk without a data pointer, even one of no bytes.
  unsigned char none = 0;
  chunkInfo.datalen = static_cast<unsigned>(data->size());
  chunkInfo.data = data->empty() ? &none : data->data();
  const int error = sf_set_chunk(writer, &chunkInfo);
  if (error != SF_ERR_NO_ERROR) {
    warn("the recording's " + fChunkName(chunk.Id) +
         " is left out: " + fLibraryComplaint(sf_error_number(error)));
    return;
  }
  budget.Left -= headerBytes;
}

}  // namespace

RecordingMetadata fReadMetadata(SNDFILE* reader, const SF_INFO& info) {
  RecordingMetadata metadata;
  metadata.Strings = fReadStrings(reader);
  metadata.BroadcastInfo = fReadTextBlock(reader, kBroadcast);
  metadata.CartInfo = fReadTextBlock(reader, kCart);
  metadata.Cues = fReadCues(reader);
  SF_INSTRUMENT instrument{};
  if (sf_command(reader, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) {
    metadata.Instrument = instrument;
  }
  metadata.ChannelMap = fReadChannelMap(reader, info.channels);
  metadata.Ambisonic =
      sf_command(reader, SFC_WAVEX_GET_AMBISONIC, nullptr, 0) == SF_AMBISONIC_B_FORMAT;
  metadata.Chunks = fReadChunks(reader, fContainer(info));
  return metadata;
}

void fApplyMetadata(const RecordingMetadata& metadata, SNDFILE* writer, const SF_INFO& info,
                    const WarningSink& warn) {
  HeaderBudget budget = fHeaderBudget(info);
  fApplyStrings(metadata.Strings, writer, fContainer(info), budget, warn);
  fApplyTextBlock(metadata.BroadcastInfo, kBroadcast, writer, budget, warn);
  fApplyTextBlock(metadata.CartInfo, kCart, writer, budget, warn);
  // An AIFF file's markers are its cue points: they travel in their own
  // MARK chunk, byte for byte, names of any length included, and the
  // library is not asked to write a second one from the cues.
  const bool markersAsChunk =
      fContainer(info) == SF_FORMAT_AIFF &&
      std::any_of(metadata.Chunks.begin(), metadata.Chunks.end(),
                  [](const RecordingChunk& chunk) { return chunk.Id == "MARK"; });
  if (!markersAsChunk) fApplyCues(metadata.Cues, writer, budget, warn);
  fApplyInstrument(metadata.Instrument, writer, budget, warn);
  fApplyChannelLayout(metadata, writer, warn);
  if (!fHasChunks(fContainer(info))) return;
  for (const RecordingChunk& chunk : metadata.Chunks)
    fApplyChunk(chunk, writer, info, budget, warn);
}

}  // namespace osdenoise
