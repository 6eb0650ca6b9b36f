// What a recording says about itself travels to the cleaned file, by either
// method: tags, broadcast and cart chunks, cue points, loops, the channel
// layout and other chunks, wherever the container stores them, while the
// samples stay as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sound_io/metadata.h"
#include "support/annotated_recording.h"
#include "support/recording.h"
#include "support/run_tool.h"

namespace osdenoise {
namespace {

using namespace osdenoise::testing;

const std::vector<std::pair<int, std::string>> kAiffTags = {
    {SF_STR_TITLE, "Dawn chorus, site 4"},
    {SF_STR_COPYRIGHT, "CC BY 4.0, Site 4 team"},
    {SF_STR_SOFTWARE, "Field recorder FR-2 v2.1"},
    {SF_STR_ARTIST, "Site 4 team"},
    {SF_STR_COMMENT, "Reed bed, north shore; wind NNE 2"}};

std::vector<std::pair<int, std::string>> fWithTags(std::vector<std::pair<int, std::string>> tags,
                                                   bool license) {
  tags.insert(tags.end(), {{SF_STR_DATE, "2024-05-01"},
                           {SF_STR_ALBUM, "Spring survey 2024"},
                           {SF_STR_TRACKNUMBER, "4"},
                           {SF_STR_GENRE, "Field recording"}});
  if (license) tags.push_back({SF_STR_LICENSE, "Creative Commons Attribution 4.0"});
  return tags;
}

const std::vector<std::pair<int, std::string>> kWavTags = fWithTags(kAiffTags, false);
const std::vector<std::pair<int, std::string>> kAllTags = fWithTags(kAiffTags, true);
const std::vector<std::pair<int, std::string>> kTitleOnly = {{SF_STR_TITLE, "Dawn chorus, site 4"},
                                                             {SF_STR_SOFTWARE,
                                                              "Field recorder FR-2 v2.1"}};

const RawChunk kIxml{"iXML",
                     "<?xml version=\"1.0\"?><BWFXML><IXML_VERSION>1.61</IXML_VERSION>"
                     "<PROJECT>Spring survey</PROJECT><SCENE>site 4</SCENE><TAKE>42</TAKE></BWFXML>"};

std::string fBigEndian16(int value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value)};
}
std::string fBigEndian32(std::uint32_t value) {
  return fBigEndian16(static_cast<int>(value >> 16)) + fBigEndian16(static_cast<int>(value & 0xFFFF));
}

// One marker of a MARK chunk: its id, its position, and its name as a
// pstring, padded to an even length.
std::string fAiffMarker(int id, std::uint32_t position, const std::string& name) {
  std::string marker =
      fBigEndian16(id) + fBigEndian32(position) + static_cast<char>(name.size()) + name;
  if (name.size() % 2 == 0) marker += '\0';
  return marker;
}

// Markers whose names are as long as a pstring holds, and one beside them.
const RawChunk kAiffLongMarkerNames{"MARK", fBigEndian16(3) +
                                                fAiffMarker(1, 2000, std::string(255, 'a')) +
                                                fAiffMarker(2, 6000, std::string(254, 'b')) +
                                                fAiffMarker(3, 9000, "end")};

// Two markers and a sustain loop between them, as AIFF keeps them.
const RawChunk kAiffMarkers{"MARK", fBigEndian16(2) + fBigEndian16(1) + fBigEndian32(4000) +
                                        std::string("\x05start", 6) + fBigEndian16(2) +
                                        fBigEndian32(12000) +
                                        std::string("\x03"
                                                    "end",
                                                    4)};
const RawChunk kAiffLoop{"INST", std::string("\x39\x00\x28\x50\x01\x7f", 6) + fBigEndian16(3) +
                                     fBigEndian16(1) + fBigEndian16(1) + fBigEndian16(2) +
                                     fBigEndian16(0) + fBigEndian16(0) + fBigEndian16(0)};

// AIFF's comment chunk: one comment, at time 0, on no marker.
const RawChunk kAiffComments{"COMT", fBigEndian16(1) + fBigEndian32(0) + fBigEndian16(0) +
                                         fBigEndian16(15) + "Heron at 00:12." + std::string(1, '\0')};
// A cart chunk as other programs write it into files libsndfile gives none.
const RawChunk kCartChunk{"cart", std::string("0101Dawn chorus") + std::string(2048 - 15, '\0') +
                                      "Reed warblers.\r\n"};
// Cue points and a loop as other programs write them into RF64 files.
const RawChunk kCueChunk{"cue ", std::string("\x01\0\0\0\x01\0\0\0\xa0\x0f\0\0data", 16) +
                                     std::string(8, '\0') + std::string("\xa0\x0f\0\0", 4)};
const RawChunk kAcidChunk{"acid", std::string("\x01\0\0\0\x3c\0\0\0", 8) + std::string(12, '\0') +
                                      std::string("\0\0\xf0\x42", 4)};
const RawChunk kWaveInstrumentChunk{"inst", std::string("\x39\xf9\x03\x28\x50\x01\x7f", 7)};

// 5.1 with the surround channels at the sides, which WAVE_FORMAT_EXTENSIBLE
// files do not get unless asked, and at the rear, the layout AIFF stores.
const std::vector<int> kFivePointOneSide = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                            SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                            SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
const std::vector<int> kFivePointOneRear = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                            SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                            SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};

struct MetadataCase {
  const char* Name;
  int Format;
  int Channels;
  Annotations Input;
};

void PrintTo(const MetadataCase& c, std::ostream* out) { *out << c.Name; }

const MetadataCase kCases[] = {
    {"WavWithTagsBroadcastCartCuesAndIxml",
     SF_FORMAT_WAV | SF_FORMAT_PCM_16,
     1,
     {.Strings = kWavTags,
      .Broadcast = true,
      .Cart = true,
      .Cues = {1600, 8000, 15999},
      .Chunks = {kIxml}}},
    {"WavWithALoop",
     SF_FORMAT_WAV | SF_FORMAT_PCM_24,
     1,
     {.Strings = kTitleOnly, .Loop = true, .Chunks = {kWaveInstrumentChunk, kAcidChunk}}},
    {"AiffWithTagsLayoutAndIxml",
     SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
     6,
     {.Strings = kAiffTags, .ChannelMap = kFivePointOneRear, .Chunks = {kIxml}}},
    {"AiffWithMarkersASustainLoopAndComments",
     SF_FORMAT_AIFF | SF_FORMAT_PCM_24,
     1,
     {.Strings = kTitleOnly, .Chunks = {kAiffMarkers, kAiffLoop, kAiffComments}}},
    {"AiffWithMarkersOnly",
     SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
     1,
     {.Strings = kTitleOnly, .Chunks = {kAiffMarkers}}},
    {"AiffWithMarkerNamesOf255And254Characters",
     SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
     1,
     {.Chunks = {kAiffLongMarkerNames}}},
    {"FlacWithComments", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, {.Strings = kAllTags}},
    {"OggVorbisWithComments", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, {.Strings = kAllTags}},
    {"ExtensibleFivePointOne",
     SF_FORMAT_WAVEX | SF_FORMAT_FLOAT,
     6,
     {.Strings = kTitleOnly,
      .Broadcast = true,
      .ChannelMap = kFivePointOneSide,
      .Chunks = {kIxml, kCartChunk}}},
    {"ExtensibleAmbisonicBFormat",
     SF_FORMAT_WAVEX | SF_FORMAT_PCM_16,
     4,
     {.Strings = kTitleOnly, .Ambisonic = true}},
    {"Rf64WithTagsBroadcastCartCuesAndIxml",
     SF_FORMAT_RF64 | SF_FORMAT_PCM_16,
     2,
     {.Strings = kWavTags,
      .Broadcast = true,
      .Cart = true,
      .ChannelMap = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT},
      .Chunks = {kIxml, kCueChunk}}},
    {"CafWithTagsLayoutAndIxml",
     SF_FORMAT_CAF | SF_FORMAT_PCM_16,
     2,
     {.Strings = kAllTags,
      .ChannelMap = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT},
      .Chunks = {kIxml}}},
};

std::map<int, std::string> fStrings(const RecordingMetadata& metadata) {
  std::map<int, std::string> strings;
  for (const RecordingString& string : metadata.Strings) strings[string.Type] = string.Text;
  return strings;
}

std::string fTextAfter(const std::vector<char>& block, std::size_t fixed) {
  std::string text(block.begin() + static_cast<std::ptrdiff_t>(fixed), block.end());
  return text.substr(0, text.find('\0'));
}

// The fixed fields stay; the coding history keeps every line and gains one,
// in which the library names itself as the last step.
void fExpectSameBroadcastInfo(const std::vector<char>& in, const std::vector<char>& out) {
  ASSERT_EQ(in.empty(), out.empty());
  if (in.empty()) return;
  const std::size_t fields = offsetof(SF_BROADCAST_INFO, coding_history_size);
  EXPECT_EQ(std::vector<char>(in.begin(), in.begin() + fields),
            std::vector<char>(out.begin(), out.begin() + fields));
  const std::string before = fTextAfter(in, offsetof(SF_BROADCAST_INFO, coding_history));
  const std::string after = fTextAfter(out, offsetof(SF_BROADCAST_INFO, coding_history));
  ASSERT_EQ(after.compare(0, before.size(), before), 0) << after;
  const std::string added = after.substr(before.size());
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
  EXPECT_NE(added.find(std::string("T=") + sf_version_string() + "\r\n"), std::string::npos) << added;
}

// The library leaves whatever it held before behind the end of a cue's name.
void fExpectSameCues(const std::vector<SF_CUE_POINT>& in, const std::vector<SF_CUE_POINT>& out) {
  ASSERT_EQ(in.size(), out.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(std::memcmp(&in[i], &out[i], offsetof(SF_CUE_POINT, name)), 0) << "cue point " << i;
    EXPECT_STREQ(in[i].name, out[i].name) << "cue point " << i;
  }
}

void fExpectSameChunks(const std::vector<RecordingChunk>& in, const std::vector<RecordingChunk>& out) {
  ASSERT_EQ(in.size(), out.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(in[i].Id, out[i].Id);
    EXPECT_EQ(in[i].Data, out[i].Data) << in[i].Id;
  }
}

bool fIsAiff(int format) { return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF; }

// Everything, the software tag too; AIFF files go without one.
void fExpectSameMetadata(const RecordingMetadata& in, const RecordingMetadata& out, int format) {
  std::map<int, std::string> expected = fStrings(in);
  if (fIsAiff(format)) expected.erase(SF_STR_SOFTWARE);
  EXPECT_EQ(fStrings(out), expected);
  fExpectSameBroadcastInfo(in.BroadcastInfo, out.BroadcastInfo);
  EXPECT_EQ(in.CartInfo, out.CartInfo);
  fExpectSameCues(in.Cues, out.Cues);
  ASSERT_EQ(in.Instrument.has_value(), out.Instrument.has_value());
  if (in.Instrument) {
    EXPECT_EQ(std::memcmp(&*in.Instrument, &*out.Instrument, sizeof(SF_INSTRUMENT)), 0);
  }
  EXPECT_EQ(in.ChannelMap, out.ChannelMap);
  EXPECT_EQ(in.Ambisonic, out.Ambisonic);
  fExpectSameChunks(in.Chunks, out.Chunks);
}

// The recording as written must hold what the case put in it, or the
// comparison with the output would prove nothing.
void fExpectRecordingHoldsItsAnnotations(const RecordingMetadata& in, const Annotations& annotations) {
  std::map<int, std::string> strings = fStrings(in);
  for (const auto& [type, text] : annotations.Strings) {
    EXPECT_NE(strings[type].find(text), std::string::npos) << type;
  }
  EXPECT_EQ(in.BroadcastInfo.empty(), !annotations.Broadcast);
  if (annotations.Broadcast) {
    SF_BROADCAST_INFO fields{};
    std::memcpy(&fields, in.BroadcastInfo.data(), offsetof(SF_BROADCAST_INFO, coding_history));
    EXPECT_EQ(fields.time_reference_low, 300000000u);
  }
  EXPECT_TRUE(!annotations.Cart || !in.CartInfo.empty());
  const bool aiffLoop = std::any_of(annotations.Chunks.begin(), annotations.Chunks.end(),
                                    [](const RawChunk& chunk) { return chunk.Id == "INST"; });
  // The library reads an AIFF file's markers as cue points, unless a loop
  // refers to them.
  std::size_t cues = annotations.Cues.size();
  for (const RawChunk& chunk : annotations.Chunks) {
    if (chunk.Id == "MARK" && !aiffLoop) {
      cues += static_cast<std::size_t>(static_cast<unsigned char>(chunk.Data[0]) * 256 +
                                       static_cast<unsigned char>(chunk.Data[1]));
    }
  }
  EXPECT_EQ(in.Cues.size(), cues);
  EXPECT_EQ(in.Instrument.has_value(), annotations.Loop || aiffLoop);
  if (!annotations.ChannelMap.empty()) {
    EXPECT_EQ(in.ChannelMap, annotations.ChannelMap);
  }
  EXPECT_EQ(in.Ambisonic, annotations.Ambisonic);
  for (const RawChunk& chunk : annotations.Chunks) {
    EXPECT_TRUE(std::any_of(in.Chunks.begin(), in.Chunks.end(), [&](const RecordingChunk& held) {
      return held.Id == chunk.Id;
    })) << chunk.Id;
  }
}

// The time method as osdenoise runs it, which writes output.wav whatever
// the container, and the spectral method as osdenoise-clean runs it, under a
// name without an extension, which it takes as it is.
enum class Method { Time, Spectral };
void PrintTo(Method method, std::ostream* out) {
  *out << (method == Method::Time ? "time" : "spectral");
}

std::string fOutputName(Method method) { return method == Method::Time ? "output.wav" : "output"; }

ToolRun fCleanInFolder(const TemporaryFolder& folder, Method method = Method::Time) {
  if (method == Method::Spectral) {
    RunOptions options;
    options.Program = OSDENOISE_CLEAN_PROGRAM;
    options.Arguments = {"--method", "spectral", "in.rec", fOutputName(method)};
    return fRunTool(folder.path(), options);
  }
  // At this snr every frame finds a level, so no warning comes of the method.
  fWriteText(folder / "param", fParamText("in.rec", 20, 0.95, 5, 1.5, 0.1));
  return fRunTool(folder.path());
}

using MethodCase = std::tuple<MetadataCase, Method>;

std::string fCaseName(const ::testing::TestParamInfo<MethodCase>& test) {
  return std::string(std::get<0>(test.param).Name) +
         (std::get<1>(test.param) == Method::Spectral ? "Spectrally" : "");
}

const auto kEveryCaseByEitherMethod =
    ::testing::Combine(::testing::ValuesIn(kCases),
                       ::testing::Values(Method::Time, Method::Spectral));

class MetadataTravels : public ::testing::TestWithParam<MethodCase> {};

TEST_P(MetadataTravels, CleanedFileHoldsTheRecordingsMetadataAndTheSameSamples) {
  const auto& [c, method] = GetParam();
  const std::string output = fOutputName(method);
  const std::vector<double> values =
      fNoisySignal(16000 * static_cast<std::size_t>(c.Channels), 0.05, 9);
  TemporaryFolder annotated;
  TemporaryFolder plain;
  fWriteAnnotatedRecording(annotated / "in.rec", c.Format, 16000, c.Channels, values, c.Input);
  fWriteRecording(plain / "in.rec", c.Format, 16000, c.Channels, values);
  const ToolRun run = fCleanInFolder(annotated, method);
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  ASSERT_EQ(fCleanInFolder(plain, method).Status, 0);

  const RecordingMetadata in = fMetadataOf(annotated / "in.rec");
  fExpectRecordingHoldsItsAnnotations(in, c.Input);
  fExpectSameMetadata(in, fMetadataOf(annotated / output), c.Format);
  // Nothing stands twice: the library writes the chunks it owns once. The
  // APPL chunk holds the software tag of an AIFF file.
  std::vector<std::string> ids = fChunkIds(annotated / "in.rec");
  if (fIsAiff(c.Format)) std::erase(ids, "APPL");
  EXPECT_EQ(fChunkIds(annotated / output), ids);

  const Recording cleaned = fReadRecording(annotated / output);
  const Recording withoutMetadata = fReadRecording(plain / output);
  EXPECT_EQ(cleaned.Info.format, c.Format);
  ASSERT_EQ(cleaned.Values.size(), withoutMetadata.Values.size());
  EXPECT_EQ(std::memcmp(cleaned.Values.data(), withoutMetadata.Values.data(),
                        cleaned.Values.size() * sizeof(double)),
            0);
}

INSTANTIATE_TEST_SUITE_P(Containers, MetadataTravels, kEveryCaseByEitherMethod, fCaseName);

// A recording that arrives through a FIFO gives what the same bytes give from
// a file: the same samples, metadata, texts and status. The library skips
// chunks on a stream that it reads again from a file, and a stream cannot go
// back: chunk bytes read there came out of the samples.
class MetadataThroughAFifo : public ::testing::TestWithParam<MethodCase> {};

TEST_P(MetadataThroughAFifo, GivesWhatTheSameBytesGiveFromAFile) {
  const auto& [c, method] = GetParam();
  const std::string output = fOutputName(method);
  const std::vector<double> values =
      fNoisySignal(16000 * static_cast<std::size_t>(c.Channels), 0.05, 9);
  TemporaryFolder file;
  TemporaryFolder fifo;
  fWriteAnnotatedRecording(file / "in.rec", c.Format, 16000, c.Channels, values, c.Input);
  const ToolRun fromFile = fCleanInFolder(file, method);
  ASSERT_EQ(fromFile.Status, 0) << fromFile.Errors;
  ToolRun fromFifo;
  {
    const FifoFeed feed(fifo / "in.rec", fReadText(file / "in.rec"));
    fromFifo = fCleanInFolder(fifo, method);
  }
  EXPECT_EQ(fromFifo.Status, 0);
  EXPECT_EQ(fromFifo.Output, fromFile.Output);
  EXPECT_EQ(fromFifo.Errors, fromFile.Errors);
  const RecordingMetadata want = fMetadataOf(file / output);
  const RecordingMetadata got = fMetadataOf(fifo / output);
  EXPECT_EQ(fStrings(got), fStrings(want));
  EXPECT_EQ(got.BroadcastInfo, want.BroadcastInfo);
  EXPECT_EQ(got.CartInfo, want.CartInfo);
  fExpectSameCues(want.Cues, got.Cues);
  ASSERT_EQ(got.Instrument.has_value(), want.Instrument.has_value());
  if (want.Instrument) {
    EXPECT_EQ(std::memcmp(&*got.Instrument, &*want.Instrument, sizeof(SF_INSTRUMENT)), 0);
  }
  EXPECT_EQ(got.ChannelMap, want.ChannelMap);
  EXPECT_EQ(got.Ambisonic, want.Ambisonic);
  fExpectSameChunks(want.Chunks, got.Chunks);
  EXPECT_EQ(fChunkIds(fifo / output), fChunkIds(file / output));
  const Recording expected = fReadRecording(file / output);
  const Recording cleaned = fReadRecording(fifo / output);
  EXPECT_EQ(cleaned.Info.format, c.Format);
  ASSERT_EQ(cleaned.Values.size(), expected.Values.size());
  EXPECT_EQ(std::memcmp(cleaned.Values.data(), expected.Values.data(),
                        cleaned.Values.size() * sizeof(double)),
            0);
}

INSTANTIATE_TEST_SUITE_P(Containers, MetadataThroughAFifo, kEveryCaseByEitherMethod, fCaseName);

TEST(MetadataTravel, RecordingWithoutMetadataGetsNone) {
  TemporaryFolder folder;
  fWriteRecording(folder / "in.rec", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1,
                  fNoisySignal(16000, 0.05, 9));
  const ToolRun run = fCleanInFolder(folder);
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  const RecordingMetadata out = fMetadataOf(folder / "output.wav");
  EXPECT_TRUE(fStrings(out).empty());
  EXPECT_TRUE(out.BroadcastInfo.empty());
  EXPECT_TRUE(out.Cues.empty());
  EXPECT_TRUE(out.Chunks.empty());
}

// Labels of cue points live in a LIST of type adtl. One whose length is two
// bytes past a whole word must still leave a file the library can read.
TEST(MetadataTravel, CueLabelsOfAnyLengthKeepTheirNames) {
  TemporaryFolder folder;
  std::string labels = "adtl";
  for (const auto& [cue, name] :
       {std::pair{1, std::string("Heron calls", 12)}, std::pair{2, std::string("Frogs\0", 6)}}) {
    const std::string part = std::string{static_cast<char>(cue), 0, 0, 0} + name;
    labels += "labl" + std::string{static_cast<char>(part.size()), 0, 0, 0} + part;
  }
  labels += std::string(2, '\0');  // the library pads to a whole word; taken off below
  fWriteAnnotatedRecording(folder / "in.rec", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1,
                           fNoisySignal(16000, 0.05, 9),
                           {.Strings = kTitleOnly, .Cues = {4000, 9000}, .Chunks = {{"LIST", labels}}});
  fShortenWaveChunk(folder / "in.rec", "LISTadtl", 2);
  const RecordingMetadata in = fMetadataOf(folder / "in.rec");
  ASSERT_EQ(in.Cues.size(), 2u);
  ASSERT_STREQ(in.Cues[0].name, "Heron calls");
  ASSERT_STREQ(in.Cues[1].name, "Frogs");

  const ToolRun run = fCleanInFolder(folder);
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  const RecordingMetadata out = fMetadataOf(folder / "output.wav");
  fExpectSameCues(in.Cues, out.Cues);
  EXPECT_EQ(fReadRecording(folder / "output.wav").Info.frames, 16000);
}

TEST(MetadataTravel, ChunkTooLongForAnyHeaderIsLeftOutWithOneWarning) {
  TemporaryFolder folder;
  const std::vector<double> values = fNoisySignal(16000, 0.05, 9);
  fWriteAnnotatedRecording(folder / "in.rec", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, values,
                           {.Strings = kTitleOnly, .Chunks = {kIxml}});
  fInsertWaveChunk(folder / "in.rec", {"axml", std::string(60000, 'x')});
  const ToolRun run = fCleanInFolder(folder);
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors,
            "osdenoise: output.wav: the recording's 'axml' chunk (60000 bytes) is left out: "
            "libsndfile writes no header longer than 50 KiB\n");
  const RecordingMetadata out = fMetadataOf(folder / "output.wav");
  ASSERT_EQ(out.Chunks.size(), 1u);
  EXPECT_EQ(out.Chunks[0].Id, "iXML");
  EXPECT_EQ(fStrings(out)[SF_STR_TITLE], "Dawn chorus, site 4");
  EXPECT_EQ(fReadRecording(folder / "output.wav").Info.frames, 16000);
}

// A chunk may hold no bytes at all; it travels as it is, without a word.
TEST(MetadataTravel, ChunkOfNoBytesTravels) {
  TemporaryFolder folder;
  fWriteAnnotatedRecording(folder / "in.rec", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1,
                           fNoisySignal(16000, 0.05, 9), {.Chunks = {kIxml}});
  fInsertWaveChunk(folder / "in.rec", {"zero", ""});
  const ToolRun run = fCleanInFolder(folder);
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  fExpectSameChunks(fMetadataOf(folder / "in.rec").Chunks, fMetadataOf(folder / "output.wav").Chunks);
  EXPECT_EQ(fReadRecording(folder / "output.wav").Info.frames, 16000);
}

}  // namespace
}  // namespace osdenoise
