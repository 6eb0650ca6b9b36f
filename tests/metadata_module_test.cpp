// The metadata module on its own: what it leaves out, what it says about
// that, and that the file it helps write can always be read back.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "sound_io/metadata.h"
#include "support/annotated_recording.h"
#include "support/recording.h"

namespace osdenoise {
namespace {

using namespace osdenoise::testing;

// Samples of doubles come back exactly as they were written.
constexpr int kDoubleWav = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;

// Writes `values` with the metadata applied, and returns what was said about it.
std::vector<std::string> fWriteWithMetadata(const std::filesystem::path& path, int format,
                                            int channels, const RecordingMetadata& metadata,
                                            const std::vector<double>& values) {
  SF_INFO info{};
  info.format = format;
  info.samplerate = 16000;
  info.channels = channels;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    // With no handle to ask, the library reports why the last open failed.
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return {};
  }
  std::vector<std::string> warnings;
  // The metadata goes in before the first sample, because the header that holds it stands ahead of
  // the audio in the file.
  fApplyMetadata(metadata, file, info, [&](const std::string& text) { warnings.push_back(text); });
  const auto count = static_cast<sf_count_t>(values.size());
  // This call counts single values, not frames, so a stereo signal passes its full length, which
  // must be a multiple of the channel count.
  EXPECT_EQ(sf_write_double(file, values.data(), count), count);
  // Closing completes the header, so callers may read the file back only after this function
  // returns.
  EXPECT_EQ(sf_close(file), 0);
  return warnings;
}

// The file opens, holds every frame, and the values are the ones written.
void fExpectReadableWith(const std::filesystem::path& path, const std::vector<double>& values) {
  // Exact comparison holds only for files written as kDoubleWav; a 16-bit format would round the
  // values.
  const Recording written = fReadRecording(path);
  EXPECT_EQ(written.Values, values);
}

// Builds a block of variable length: the fixed fields, then exactly as much coding history as
// given, which may exceed the array the struct declares. A history of 9002 bytes therefore gives a
// block of the fixed size plus 9002. The description must fit its own field, since nothing here
// cuts it.
std::vector<char> fBroadcastInfo(const std::string& description, const std::string& history) {
  const std::size_t fixed = offsetof(SF_BROADCAST_INFO, coding_history);
  std::vector<char> bytes(fixed + history.size(), '\0');
  // The description is the first field, so it starts at byte 0, and the zeros already there end
  // it.
  std::memcpy(bytes.data(), description.data(), description.size());
  const auto size = static_cast<std::uint32_t>(history.size());
  std::memcpy(bytes.data() + offsetof(SF_BROADCAST_INFO, coding_history_size), &size, sizeof size);
  std::memcpy(bytes.data() + fixed, history.data(), history.size());
  return bytes;
}

// Works like fBroadcastInfo, with the tag text as the part of variable length. The title is not
// the first field here, so it is copied to its own offset.
std::vector<char> fCartInfo(const std::string& title, const std::string& tag) {
  const std::size_t fixed = offsetof(SF_CART_INFO, tag_text);
  std::vector<char> bytes(fixed + tag.size(), '\0');
  std::memcpy(bytes.data() + offsetof(SF_CART_INFO, title), title.data(), title.size());
  const auto size = static_cast<std::uint32_t>(tag.size());
  std::memcpy(bytes.data() + offsetof(SF_CART_INFO, tag_text_size), &size, sizeof size);
  std::memcpy(bytes.data() + fixed, tag.data(), tag.size());
  return bytes;
}

// The stated size comes from the data, so the two agree; a case that needs them to differ has to
// build the chunk by hand.
RecordingChunk fChunk(const std::string& id, const std::string& data) {
  return {id, static_cast<std::uint32_t>(data.size()), {data.begin(), data.end()}};
}

// Ids count from 1 and positions from 0 in steps of 100, so the third cue has id 3 and position
// 200. Names stay empty because the vector zeroes its elements.
std::vector<SF_CUE_POINT> fCues(std::size_t count) {
  std::vector<SF_CUE_POINT> cues(count);
  for (std::size_t i = 0; i < count; ++i) {
    cues[i].indx = static_cast<std::int32_t>(i + 1);
    cues[i].position = static_cast<std::uint32_t>(100 * i);
    std::memcpy(&cues[i].fcc_chunk, "data", 4);
    cues[i].sample_offset = cues[i].position;
  }
  return cues;
}

bool fHasChunk(const RecordingMetadata& metadata, const std::string& id) {
  for (const RecordingChunk& chunk : metadata.Chunks) {
    if (chunk.Id == id) return true;
  }
  return false;
}

// GoogleTest builds a new fixture for each test, so every test writes into a folder of its own.
// The 4000 values serve as a mono signal.
class MetadataModule : public ::testing::Test {
 protected:
  std::filesystem::path fPath() const { return folder_ / "out.wav"; }
  TemporaryFolder folder_;
  const std::vector<double> values_ = fNoisySignal(4000, 0.05, 3);
};

// libsndfile writes a header that outgrows its buffer incomplete, without an
// error: everything here together would need far more than it holds.
TEST_F(MetadataModule, MetadataBeyondWhatTheHeaderHoldsIsLeftOutAndTheFileStaysReadable) {
  RecordingMetadata metadata;
  for (int type : {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT}) {
    metadata.Strings.push_back({type, std::string(400, 'a')});
  }
  metadata.BroadcastInfo = fBroadcastInfo("field", std::string(9000, 'h') + "\r\n");
  metadata.CartInfo = fCartInfo("cart", std::string(15000, 't') + "\r\n");
  metadata.Cues = fCues(100);
  // Ten chunks, "xxaa" to "xxjj", add 30000 bytes to roughly 30000 for the tags, bext, cart and
  // cue data. Either half fits into 50 KiB (51200 bytes), but both together do not, so some chunks
  // must go and others can stay.
  for (char c = 'a'; c <= 'j'; ++c)
    metadata.Chunks.push_back(fChunk(std::string("xx") + c + c, std::string(3000, c)));
  const std::vector<std::string> warnings =
      fWriteWithMetadata(fPath(), kDoubleWav, 1, metadata, values_);
  fExpectReadableWith(fPath(), values_);
  const RecordingMetadata written = fMetadataOf(fPath());
  // The other chunks give way first: broadcast, cart and cue data all survive.
  EXPECT_FALSE(written.BroadcastInfo.empty());
  EXPECT_FALSE(written.CartInfo.empty());
  EXPECT_EQ(written.Cues.size(), 100u);
  ASSERT_FALSE(warnings.empty());
  // Each chunk is either written or named in one warning, so the two counts add up to ten and none
  // vanishes unmentioned.
  EXPECT_EQ(written.Chunks.size() + warnings.size(), metadata.Chunks.size());
  for (const std::string& warning : warnings) {
    // The chunk's id comes before this text and differs from warning to warning, so only the
    // shared part is searched for.
    EXPECT_NE(warning.find(
                  "chunk (3000 bytes) is left out: libsndfile writes no header longer than 50 KiB"),
              std::string::npos)
        << warning;
  }
}

TEST_F(MetadataModule, CuePointsAfterTheFirstHundredAreLeftOutWithOneWarning) {
  // A cue chunk of 150 points, as another program writes it.
  fWriteRecording(folder_ / "in.wav", kDoubleWav, 16000, 1, values_);
  // A cue chunk is a 4-byte count followed by 24 bytes per point, here 3604 bytes. The count is
  // little-endian and 150 fits into one byte, so setting the first byte is enough.
  std::string cues(4 + 150 * 24, '\0');
  cues[0] = static_cast<char>(150);
  for (std::size_t i = 0; i < 150; ++i) {
    // The id, the position and the closing sample offset follow the pattern of fCues, with points
    // 20 samples apart.
    const std::uint32_t words[6] = {
        static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(20 * i), 0x61746164, 0, 0,
        static_cast<std::uint32_t>(20 * i)};
    std::memcpy(cues.data() + 4 + 24 * i, words, sizeof words);
  }
  fInsertWaveChunk(folder_ / "in.wav", {"cue ", cues});
  const RecordingMetadata metadata = fMetadataOf(folder_ / "in.wav");
  // All 150 points must survive reading, or the loss checked below could not be put down to
  // writing.
  ASSERT_EQ(metadata.Cues.size(), 150u);

  // The 50 dropped points share one warning that gives their number.
  EXPECT_EQ(
      fWriteWithMetadata(fPath(), kDoubleWav, 1, metadata, values_),
      std::vector<std::string>{
          "the recording's 50 cue points after the first 100 are left out: libsndfile writes no more"});
  const RecordingMetadata written = fMetadataOf(fPath());
  ASSERT_EQ(written.Cues.size(), 100u);
  // The last point kept is the hundredth, at 20 * 99 = 1980, so the cut takes the tail and leaves
  // the order alone.
  EXPECT_EQ(written.Cues[99].position, 20u * 99);
  fExpectReadableWith(fPath(), values_);
}

TEST_F(MetadataModule, InstrumentWithMoreLoopsThanTheLibraryWritesIsLeftOut) {
  RecordingMetadata metadata;
  metadata.Instrument = SF_INSTRUMENT{};
  // One more than the 16 loops the struct has room for, so this is the smallest count that is too
  // high.
  metadata.Instrument->loop_count = 17;
  EXPECT_EQ(fWriteWithMetadata(fPath(), kDoubleWav, 1, metadata, values_),
            std::vector<std::string>{"the recording's instrument data is left out: it gives 17 loops, and "
                                     "libsndfile writes 0 to 16"});
  // The instrument goes as a whole; it is not cut down to 16 loops.
  EXPECT_FALSE(fMetadataOf(fPath()).Instrument.has_value());
  fExpectReadableWith(fPath(), values_);
}

TEST_F(MetadataModule, CodingHistoryTooLongForTheLibraryIsLeftOutAndTheRestOfBextKept) {
  RecordingMetadata metadata;
  // Together with the 9302 bytes that the next test expects to be kept, this length brackets the
  // limit from above.
  metadata.BroadcastInfo = fBroadcastInfo("Dawn chorus", std::string(9400, 'h'));
  EXPECT_EQ(fWriteWithMetadata(fPath(), kDoubleWav, 1, metadata, values_),
            std::vector<std::string>{"the recording's coding history (9400 bytes) is left out: "
                                     "libsndfile reads no bext chunk of 10 KiB or more; the rest of "
                                     "the bext chunk is kept"});
  const std::vector<char> written = fMetadataOf(fPath()).BroadcastInfo;
  ASSERT_FALSE(written.empty());
  // Reading the block as a C string works because the description comes first and zeros follow it.
  EXPECT_STREQ(written.data(), "Dawn chorus");
  const std::string history(written.begin() + offsetof(SF_BROADCAST_INFO, coding_history),
                            written.end());
  // The library may put a line of its own into the history, so the test looks for leftovers of the
  // old text instead of expecting an empty one.
  EXPECT_EQ(history.find('h'), std::string::npos);
  EXPECT_LT(history.size(), 256u);
}

TEST_F(MetadataModule, LongestCodingHistoryTheLibraryReadsBackIsKeptWhole) {
  RecordingMetadata metadata;
  const std::string history = std::string(9300, 'h') + "\r\n";
  metadata.BroadcastInfo = fBroadcastInfo("Dawn chorus", history);
  EXPECT_EQ(fWriteWithMetadata(fPath(), kDoubleWav, 1, metadata, values_),
            std::vector<std::string>{});
  const std::vector<char> written = fMetadataOf(fPath()).BroadcastInfo;
  ASSERT_FALSE(written.empty());
  const std::string kept(written.begin() + offsetof(SF_BROADCAST_INFO, coding_history),
                         written.end());
  // Only the first 9302 bytes are compared, since the library may append its own line after them.
  EXPECT_EQ(kept.compare(0, history.size(), history), 0);
}

// One chunk that must be refused, with the complete warning expected for it; Name becomes part of
// the test's name.
struct MalformedChunk {
  const char* Name;
  RecordingChunk Chunk;
  const char* Warning;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const MalformedChunk& c, std::ostream* out) { *out << c.Name; }

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class MalformedChunks : public MetadataModule,
                        public ::testing::WithParamInterface<MalformedChunk> {};

// Written as they are, these would make the library misread the file it wrote.
TEST_P(MalformedChunks, AreLeftOutWithOneWarning) {
  RecordingMetadata metadata;
  // The sound iXML chunk comes after the bad one, so the test also shows that a refusal does not
  // stop the chunks behind it.
  metadata.Chunks = {GetParam().Chunk, fChunk("iXML", "<BWFXML/>")};
  EXPECT_EQ(fWriteWithMetadata(fPath(), kDoubleWav, 1, metadata, values_),
            std::vector<std::string>{GetParam().Warning});
  fExpectReadableWith(fPath(), values_);
  EXPECT_TRUE(fHasChunk(fMetadataOf(fPath()), "iXML"));
}

// The LIST strings carry explicit lengths because a zero byte would otherwise end them early. In
// the first, a part claims 0x20 = 32 bytes but only 4 follow; in the second, 2 bytes remain after
// the list type, too few for a part's id and length. The axml case states 60000 bytes and holds
// none, so its warning must quote the stated size.
INSTANTIATE_TEST_SUITE_P(
    Wave, MalformedChunks,
    ::testing::Values(
        MalformedChunk{
            "ListWithATornPart", fChunk("LIST", std::string("adtllabl\x20\0\0\0", 12) + "abcd"),
            "the recording's 'LIST' chunk is left out: its parts do not add up to its length"},
        MalformedChunk{"ListWithStrayBytes", fChunk("LIST", std::string("adtlab", 6)),
                       "the recording's 'LIST' chunk is left out: its parts do not add up to its length"},
        MalformedChunk{"ShortAcidChunk", fChunk("acid", std::string(7, '\1')),
                       "the recording's 'acid' chunk is left out: it is 7 bytes long instead of 24"},
        MalformedChunk{"ChunkTooLongToRead",
                       {"axml", 60000, {}},
                       "the recording's 'axml' chunk (60000 bytes) is left out: libsndfile writes no "
                       "header longer than 50 KiB"}),
    [](const auto& test) { return std::string(test.param.Name); });

struct SilentContainer {
  const char* Name;
  int Format;
};

void PrintTo(const SilentContainer& c, std::ostream* out) { *out << c.Name; }

class ContainersThatStoreLess : public MetadataModule,
                                public ::testing::WithParamInterface<SilentContainer> {};

// What a container has no place for is not the recording's fault: no warning.
TEST_P(ContainersThatStoreLess, LeaveOutWhatTheyDoNotStoreSilently) {
  // Nearly every kind of metadata is filled in, so each format meets something it has no place
  // for. The channel map has two entries to match the stereo signal.
  RecordingMetadata metadata;
  metadata.Strings = {{SF_STR_TITLE, "Dawn chorus"}, {SF_STR_LICENSE, "CC BY 4.0"}};
  metadata.BroadcastInfo = fBroadcastInfo("Dawn chorus", "A=PCM\r\n");
  metadata.CartInfo = fCartInfo("Dawn chorus", "tag\r\n");
  metadata.Cues = fCues(3);
  metadata.Instrument = SF_INSTRUMENT{};
  metadata.ChannelMap = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT};
  metadata.Ambisonic = true;
  metadata.Chunks = {fChunk("iXML", "<BWFXML/>")};
  // 8000 values over two channels make the 4000 frames expected below.
  std::vector<double> stereo = fNoisySignal(8000, 0.05, 4);
  // The file is called out.wav for every format; the container follows from the format given here,
  // not from the name.
  EXPECT_EQ(fWriteWithMetadata(fPath(), GetParam().Format, 2, metadata, stereo),
            std::vector<std::string>{});
  const Recording written = fReadRecording(fPath());
  // Only the frame count is checked, because the 16-bit formats do not return the doubles exactly.
  EXPECT_EQ(written.Info.frames, 4000);
}

// PlainWav is the format of the tests above, which does store bext, cart and cue data; it must be
// just as quiet about the items it cannot hold.
INSTANTIATE_TEST_SUITE_P(Formats, ContainersThatStoreLess,
                         ::testing::Values(SilentContainer{"Au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
                                           SilentContainer{"Wave64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
                                           SilentContainer{"Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                           SilentContainer{"Aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                           SilentContainer{"PlainWav", kDoubleWav}),
                         [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
}  // namespace osdenoise
