// The behaviours of libsndfile that sound_io/libsndfile_quirks.h works
// around, shown on the library alone. A test here that fails after the
// library changed says that its work-around may go.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "support/recording.h"

namespace osdenoise {
namespace {

using namespace osdenoise::testing;

// Opens `path` for writing a second of 8 kHz mono silence in `format`, sets
// what `prepare` sets, writes the samples and closes it.
template <typename Prepare>
void fWriteWith(const std::string& path, int format, const Prepare& prepare) {
  SF_INFO info{};
  info.format = format;
  info.samplerate = 8000;
  info.channels = 1;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  prepare(file);
  const std::vector<double> silence(8000, 0.0);
  EXPECT_EQ(sf_write_double(file, silence.data(), 8000), 8000);
  EXPECT_EQ(sf_close(file), 0);
}

TEST(LibsndfileQuirks, AiffSoftwareTagDoesNotReadBackAsWritten) {
  TemporaryFolder folder;
  const std::string path = folder / "tags.aiff";
  fWriteWith(path, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, [](SNDFILE* file) {
    EXPECT_EQ(sf_set_string(file, SF_STR_TITLE, "Dawn chorus, site 4"), 0);
    EXPECT_EQ(sf_set_string(file, SF_STR_SOFTWARE, "Field recorder"), 0);
  });
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  const char* software = sf_get_string(file, SF_STR_SOFTWARE);
  ASSERT_NE(software, nullptr);
  EXPECT_NE(std::string(software), "Field recorder") << "the tag reads back as it was written";
  sf_close(file);
}

TEST(LibsndfileQuirks, CodingHistoryTakesTwoBytesPastItsEnd) {
  TemporaryFolder folder;
  const std::string path = folder / "bext.wav";
  const std::string history = "A=PCM,F=8000,W=16,M=mono\r\n";
  fWriteWith(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, [&](SNDFILE* file) {
    const std::size_t fixed = offsetof(SF_BROADCAST_INFO, coding_history);
    std::vector<char> bytes(fixed + history.size() + 2, '\0');
    std::memcpy(bytes.data() + fixed, history.data(), history.size());
    bytes[fixed + history.size()] = 'X';
    bytes[fixed + history.size() + 1] = 'Y';
    const auto size = static_cast<std::uint32_t>(history.size());
    std::memcpy(bytes.data() + offsetof(SF_BROADCAST_INFO, coding_history_size), &size, sizeof size);
    EXPECT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, bytes.data(), static_cast<int>(bytes.size())),
              SF_TRUE);
  });
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  SF_BROADCAST_INFO_VAR(1024) bext{};
  EXPECT_EQ(sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
  sf_close(file);
  const std::string back(bext.coding_history, bext.coding_history_size);
  EXPECT_NE(back.find("XY"), std::string::npos) << back;
}

// The chunk is read as 24 bytes whatever its length, over what follows it,
// and the file no longer reads back whole.
TEST(LibsndfileQuirks, ShortAcidChunkIsReadOverWhatFollows) {
  TemporaryFolder folder;
  const std::string path = folder / "acid.wav";
  fWriteWith(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, [](SNDFILE* file) {
    std::string data(7, '\1');
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, "acid", 4);
    chunk.id_size = 4;
    chunk.datalen = static_cast<unsigned>(data.size());
    chunk.data = data.data();
    EXPECT_EQ(sf_set_chunk(file, &chunk), SF_ERR_NO_ERROR);
  });
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file != nullptr) sf_close(file);
  EXPECT_FALSE(file != nullptr && info.frames == 8000) << "the file reads back whole";
}

}  // namespace
}  // namespace osdenoise
