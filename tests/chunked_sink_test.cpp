// The sink that gathers the library's bytes into chunks and writes them on a
// thread of its own: the file ends as the same writes straight to the file
// would leave it, reads see what was written before them, and a failed write
// is kept with how far the file got.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sound_io/chunked_sink.h"
#include "support/recording.h"

namespace osdenoise {
namespace {

using namespace osdenoise::testing;

constexpr std::int64_t kChunk = ChunkedSink::kChunkBytes;

// One step of what the library does to a file.
struct Step {
  enum Kind { Write, Seek, Read } What;
  std::int64_t Count = 0;  // bytes to write or read; the offset to seek to
  int Whence = SEEK_SET;
};

struct SinkCase {
  const char* Name;
  std::vector<Step> Steps;
};
void PrintTo(const SinkCase& c, std::ostream* out) { *out << c.Name; }

// Bytes that differ from write to write, so that a misplaced one shows.
std::string fBytes(std::int64_t count, int seed) {
  std::string bytes(static_cast<std::size_t>(count), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 31 + seed * 7) % 251);
  return bytes;
}

class ChunkedSinkSteps : public ::testing::TestWithParam<SinkCase> {};

TEST_P(ChunkedSinkSteps, LeavesTheFileAsWritesStraightToItWould) {
  TemporaryFolder folder;
  const std::string chunked = (folder / "chunked").string();
  const std::string straight = (folder / "straight").string();
  const int fd = open(chunked.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int plain = open(straight.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_GE(plain, 0);
  {
    ChunkedSink sink(fd);
    int seed = 0;
    for (const Step& step : GetParam().Steps) {
      const std::string where = "step " + std::to_string(seed);
      ++seed;
      switch (step.What) {
        case Step::Write: {
          const std::string bytes = fBytes(step.Count, seed);
          EXPECT_EQ(sink.fWrite(bytes.data(), step.Count), step.Count) << where;
          EXPECT_EQ(write(plain, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
          break;
        }
        case Step::Seek:
          EXPECT_EQ(sink.fSeek(step.Count, step.Whence), lseek(plain, step.Count, step.Whence))
              << where;
          break;
        case Step::Read: {
          std::string got(static_cast<std::size_t>(step.Count), '\0');
          std::string want(got.size(), '\0');
          EXPECT_EQ(sink.fRead(got.data(), step.Count), read(plain, want.data(), want.size()))
              << where;
          EXPECT_TRUE(got == want) << where;
          break;
        }
      }
      EXPECT_EQ(sink.fTell(), lseek(plain, 0, SEEK_CUR)) << where;
      EXPECT_EQ(sink.fLength(), lseek(plain, 0, SEEK_END)) << where;
      lseek(plain, sink.fTell(), SEEK_SET);
    }
    sink.fDrain();
    EXPECT_EQ(sink.fError(), 0);
  }
  close(fd);
  close(plain);
  EXPECT_TRUE(fReadText(folder / "chunked") == fReadText(folder / "straight"));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ChunkedSinkSteps,
    ::testing::Values(SinkCase{"SmallWritesAcrossManyChunks",
                               {{Step::Write, 44},
                                {Step::Write, 8192},
                                {Step::Write, 3 * kChunk},
                                {Step::Write, 8192},
                                {Step::Write, 7 * kChunk + 5},
                                {Step::Write, 1}}},
                      SinkCase{"WriteOfExactlyOneChunk",
                               {{Step::Write, kChunk}, {Step::Write, kChunk}}},
                      SinkCase{"HeaderCompletedAtTheEnd",
                               {{Step::Write, 44},
                                {Step::Write, 5 * kChunk + 100},
                                {Step::Seek, 4},
                                {Step::Write, 4},
                                {Step::Seek, 40},
                                {Step::Write, 4},
                                {Step::Seek, 0, SEEK_END}}},
                      SinkCase{"GoingBackIntoAChunkStillGathered",
                               {{Step::Write, 1000},
                                {Step::Seek, 10},
                                {Step::Write, 20},
                                {Step::Seek, 0, SEEK_END},
                                {Step::Write, 1000}}},
                      SinkCase{"ReadingBackWhatWasWritten",
                               {{Step::Write, kChunk + 300},
                                {Step::Seek, kChunk - 10},
                                {Step::Read, 100},
                                {Step::Write, 50},
                                {Step::Seek, -200, SEEK_CUR},
                                {Step::Read, 1000}}},
                      SinkCase{"SeekPastTheEndLeavesAHole",
                               {{Step::Write, 10}, {Step::Seek, 3 * kChunk}, {Step::Write, 10}}}),
    [](const auto& test) { return std::string(test.param.Name); });

// Seeking before the start is refused, as the system refuses it.
TEST(ChunkedSink, SeekBeforeTheStartIsRefused) {
  TemporaryFolder folder;
  const int fd = open((folder / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    ChunkedSink sink(fd);
    ASSERT_EQ(sink.fWrite("abc", 3), 3);
    EXPECT_EQ(sink.fSeek(-4, SEEK_CUR), -1);
    EXPECT_EQ(sink.fTell(), 3);
  }
  close(fd);
}

// On a full disk the first failure is kept, with where the file stopped,
// and the library is told that nothing more reaches it.
TEST(ChunkedSink, FailedWriteIsKeptAndLaterWritesRefused) {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "/dev/full";
  {
    ChunkedSink sink(fd);
    const std::string bytes = fBytes(kChunk + 10, 1);
    EXPECT_EQ(sink.fWrite(bytes.data(), static_cast<sf_count_t>(bytes.size())),
              static_cast<sf_count_t>(bytes.size()));
    sink.fDrain();
    EXPECT_EQ(sink.fError(), ENOSPC);
    EXPECT_EQ(sink.fBytesWritten(), 0);
    EXPECT_EQ(sink.fWrite(bytes.data(), 5), 0);
  }
  close(fd);
}

}  // namespace
}  // namespace osdenoise
