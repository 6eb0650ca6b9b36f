// The two passes in blocks, through the library: the output is the plain
// method's whatever the block size and thread count, the run reports every
// block and stops cleanly when told to, and a recording that changes between
// the passes is refused.

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/failure.h"
#include "run/cleaning_run.h"
#include "sound_io/recording_source.h"
#include "suppression/analysis_settings.h"
#include "support/recording.h"
#include "support/reference_method.h"

namespace osdenoise {
namespace {

namespace fs = std::filesystem;
using namespace osdenoise::testing;

constexpr int kDoubleWav = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
// 8 ms at 1000 Hz: analysis frames of 8 samples.
constexpr int kRate = 1000;
constexpr int kFrameSize = 8;

const CleaningValues kValues{8, 0.5, 2, 1.5, 0.1};

// Each channel's own noise, so that the channels' levels differ.
std::vector<double> fRecordingValues(int channels, int frames) {
  std::vector<std::vector<double>> each;
  for (int c = 0; c < channels; ++c) {
    each.push_back(fNoisySignal(static_cast<std::size_t>(frames), 0.02 * (c + 1), 40 + c));
  }
  return frames == 0 ? std::vector<double>{} : fInterleave(each);
}

std::vector<double> fExpected(const std::vector<double>& values, int channels, int frames) {
  const AnalysisSettings settings = fComputeSettings(8, 0.5, 2, kRate, frames);
  std::vector<std::vector<double>> cleaned;
  for (int c = 0; c < channels; ++c) {
    cleaned.push_back(fReferenceClean(fChannelOf(values, channels, c), settings, 1.5, 0.1));
  }
  return frames == 0 ? std::vector<double>{} : fInterleave(cleaned);
}

// How the recording reaches the run: a file whose header gives its length,
// or one of the ways of giving none.
enum class Source {
  File,               // a double WAV file
  FlacWithoutLength,  // a 16-bit FLAC file whose STREAMINFO gives 0 samples
  AuStream,           // a double AU stream of unknown data size, through a FIFO
  WavStream,          // a double WAV stream with placeholder sizes, through a FIFO
  Rf64Stream,         // a double RF64 stream whose ds64 chunk gives no sizes, through a FIFO
};

struct LengthCase {
  const char* Name;
  int Channels;
  int Frames;  // sample frames; blocks of two analysis frames hold 16
  Source From = Source::File;
};
void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.Name; }

void fStoreWord(std::string& bytes, std::size_t at, std::uint32_t word, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + static_cast<std::size_t>(i)] =
        static_cast<char>(word >> (8 * (bigEndian ? 3 - i : i)));
  }
}

std::uint32_t fLoadLittleWord(const std::string& bytes, std::size_t at) {
  std::uint32_t word = 0;
  for (int i = 3; i >= 0; --i)
    word = word << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return word;
}

// The bytes of the recording as the case's source gives them, written
// through the library and then given the marks of an unknown length.
std::string fSourceBytes(const fs::path& scratch, Source from, int channels,
                         const std::vector<double>& values) {
  const int format = from == Source::FlacWithoutLength ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                     : from == Source::AuStream        ? SF_FORMAT_AU | SF_FORMAT_DOUBLE
                     : from == Source::Rf64Stream      ? SF_FORMAT_RF64 | SF_FORMAT_DOUBLE
                                                       : kDoubleWav;
  fWriteRecording(scratch, format, kRate, channels, values);
  std::string bytes = fReadText(scratch);
  switch (from) {
    case Source::File:
      break;
    case Source::FlacWithoutLength:
      // The 36-bit sample count ends the second 64-bit field of STREAMINFO.
      bytes[21] = static_cast<char>(bytes[21] & 0xF0);
      for (std::size_t at = 22; at < 26; ++at) bytes[at] = 0;
      break;
    case Source::AuStream:
      fStoreWord(bytes, 8, 0xFFFFFFFFu, true);
      break;
    case Source::WavStream:
      fStoreWord(bytes, 4, 0xFFFFFFFFu, false);
      for (std::size_t at = 12; at + 8 <= bytes.size();) {
        if (bytes.compare(at, 4, "data") == 0) {
          fStoreWord(bytes, at + 4, 0xFFFFFFFFu, false);
          break;
        }
        const std::uint32_t size = fLoadLittleWord(bytes, at + 4);
        at += 8 + size + (size & 1);
      }
      break;
    case Source::Rf64Stream:
      // The RIFF and data sizes and the sample count of the ds64 chunk.
      for (std::size_t at = 20; at < 44; ++at) bytes[at] = 0;
      break;
  }
  return bytes;
}

// Values as the case's source holds them, and as its encoding would store them.
std::vector<double> fAsStored(const fs::path& scratch, Source from, int channels,
                              const std::vector<double>& values) {
  if (from != Source::FlacWithoutLength || values.empty()) return values;
  fWriteRecording(scratch, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, channels, values);
  return fReadRecording(scratch).Values;
}

class BlockBoundary : public ::testing::TestWithParam<LengthCase> {};

// Every block size, one smaller than an analysis frame of every channel
// among them, and every thread count give the plain method's values to the
// bit, also where the header gives no length: the run then ends where the
// values end. (The files' bytes may differ: the header of a floating-point
// WAV holds the time it was written.)
TEST_P(BlockBoundary, EveryBlockSizeAndThreadCountGivesTheMethodsValues) {
  const LengthCase& c = GetParam();
  TemporaryFolder folder;
  const std::vector<double> values =
      fAsStored(folder / "stored", c.From, c.Channels, fRecordingValues(c.Channels, c.Frames));
  const std::string bytes = fSourceBytes(folder / "source", c.From, c.Channels, values);
  const bool stream =
      c.From == Source::AuStream || c.From == Source::WavStream || c.From == Source::Rf64Stream;
  if (!stream) fWriteText(folder / "in.wav", bytes);
  const std::vector<double> expected =
      fAsStored(folder / "stored", c.From, c.Channels, fExpected(values, c.Channels, c.Frames));
  const std::int64_t frameValues = std::int64_t{kFrameSize} * c.Channels;
  for (const std::int64_t blockValues :
       {std::int64_t{3}, frameValues, 2 * frameValues, 1000 * frameValues}) {
    for (const int threads : {1, 2, 5}) {
      const std::string where =
          std::to_string(blockValues) + " values per block, " + std::to_string(threads) + " threads";
      RunOptions options;
      options.BlockValues = blockValues;
      options.Threads = threads;
      // No pass has more blocks than values; one that goes on past them
      // would never end.
      struct Endless {};
      std::int64_t blocks = 0;
      options.Progress = [&](int, std::int64_t, std::int64_t) {
        if (++blocks > 2 * (static_cast<std::int64_t>(values.size()) + 2)) throw Endless{};
      };
      std::int64_t written = -1;
      {
        std::optional<FifoFeed> feed;
        if (stream) feed.emplace(folder / "in.wav", bytes);
        try {
          written = fCleanRecording((folder / "in.wav").string(), (folder / "out.wav").string(),
                                    kValues, options)
                        .Written;
        } catch (const Endless&) {
          ADD_FAILURE() << where << ": the run went on past the recording's end";
        }
      }
      if (stream) fs::remove(folder / "in.wav");
      EXPECT_EQ(written, std::int64_t{c.Frames} * c.Channels) << where;
      const std::vector<double> output = fReadRecording(folder / "out.wav").Values;
      ASSERT_EQ(output.size(), expected.size()) << where;
      EXPECT_TRUE(expected.empty() ||
                  std::memcmp(output.data(), expected.data(), expected.size() * sizeof(double)) == 0)
          << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, BlockBoundary,
    ::testing::Values(LengthCase{"MonoBelow", 1, 31}, LengthCase{"MonoAt", 1, 32},
                      LengthCase{"MonoAbove", 1, 33}, LengthCase{"StereoBelow", 2, 31},
                      LengthCase{"StereoAt", 2, 32}, LengthCase{"StereoAbove", 2, 33},
                      LengthCase{"ThreeChannelsBelow", 3, 31}, LengthCase{"ThreeChannelsAt", 3, 32},
                      LengthCase{"ThreeChannelsAbove", 3, 33}, LengthCase{"ShorterThanAFrame", 2, 7},
                      LengthCase{"Empty", 1, 0}, LengthCase{"LongStereo", 2, 4003},
                      LengthCase{"FlacWithoutLengthMonoBelow", 1, 31, Source::FlacWithoutLength},
                      LengthCase{"FlacWithoutLengthMonoAt", 1, 32, Source::FlacWithoutLength},
                      LengthCase{"FlacWithoutLengthStereoAbove", 2, 33, Source::FlacWithoutLength},
                      LengthCase{"FlacWithoutLengthLongStereo", 2, 4003, Source::FlacWithoutLength},
                      LengthCase{"AuStreamMonoAt", 1, 32, Source::AuStream},
                      LengthCase{"AuStreamStereoBelow", 2, 31, Source::AuStream},
                      LengthCase{"AuStreamThreeChannelsAbove", 3, 33, Source::AuStream},
                      LengthCase{"WavStreamMonoAbove", 1, 33, Source::WavStream},
                      LengthCase{"WavStreamStereoAt", 2, 32, Source::WavStream},
                      LengthCase{"WavStreamThreeChannelsBelow", 3, 31, Source::WavStream},
                      LengthCase{"WavStreamEmpty", 1, 0, Source::WavStream},
                      LengthCase{"Rf64StreamMonoBelow", 1, 31, Source::Rf64Stream},
                      LengthCase{"Rf64StreamStereoAbove", 2, 33, Source::Rf64Stream}),
    [](const auto& test) { return std::string(test.param.Name); });

// A regular file in an uncompressed encoding is read in pieces at once in
// the first pass; the output, the counts and any failure are those of one
// reader going from the start, also where the file is cut short, after a
// whole frame or inside one.
struct PieceCase {
  const char* Name;
  int Format;
  int Channels;
};
void PrintTo(const PieceCase& c, std::ostream* out) { *out << c.Name; }

// Runs a recording of `channels` channels through the whole tool in pieces
// and on one reader, and compares all it gives.
class PieceComparison {
 public:
  explicit PieceComparison(int channels) : channels_(channels) {}
  struct Outcome {
    std::string Bytes;
    std::int64_t Written = 0, Read = 0, Expected = 0;
    std::vector<std::int64_t> FirstFound;
    std::string Failed;
  };
  Outcome fRun(const fs::path& input, bool inPieces, std::int64_t blockFrames, int threads) {
    RunOptions options;
    options.ReadInPieces = inPieces;
    options.BlockValues = blockFrames * kFrameSize * channels_;
    options.Threads = threads;
    Outcome outcome;
    try {
      options.AfterAnalysis = [&](const CleaningResult& report) {
        outcome.Read = report.ReadCount;
        outcome.Expected = report.ExpectedValues;
        for (const ChannelResult& channel : report.Channels) {
          outcome.FirstFound.push_back(channel.FirstFrameWithLevel);
        }
      };
      outcome.Written =
          fCleanRecording(input.string(), (folder_ / "out").string(), kValues, options).Written;
      outcome.Bytes = fReadText(folder_ / "out");
    } catch (const Failure& failure) {
      outcome.Failed = failure.what();
    }
    return outcome;
  }
  void fExpectSameAsOneReader(const fs::path& input, const std::string& what,
                              std::initializer_list<std::int64_t> blockSizes = {1, 3, 1000}) {
    for (const std::int64_t blockFrames : blockSizes) {
      const Outcome single = fRun(input, false, blockFrames, 1);
      for (const int threads : {1, 3, 8}) {
        const Outcome pieces = fRun(input, true, blockFrames, threads);
        const std::string where = what + ", " + std::to_string(blockFrames) +
                                  " frames per block, " + std::to_string(threads) + " threads";
        EXPECT_EQ(pieces.Written, single.Written) << where;
        EXPECT_EQ(pieces.Read, single.Read) << where;
        EXPECT_EQ(pieces.Expected, single.Expected) << where;
        EXPECT_EQ(pieces.FirstFound, single.FirstFound) << where;
        EXPECT_EQ(pieces.Failed, single.Failed) << where;
        EXPECT_TRUE(pieces.Bytes == single.Bytes) << where;
      }
    }
  }
  const fs::path& fFolder() const { return folder_.path(); }

 private:
  int channels_;
  TemporaryFolder folder_;
};

class ReadingInPieces : public ::testing::TestWithParam<PieceCase> {
 protected:
  void SetUp() override { compare_.emplace(GetParam().Channels); }
  void fExpectSameAsOneReader(const fs::path& input, const std::string& what) {
    compare_->fExpectSameAsOneReader(input, what);
  }
  std::optional<PieceComparison> compare_;
};

TEST_P(ReadingInPieces, GivesWhatOneReaderGives) {
  const PieceCase& c = GetParam();
  for (const int frames : {7, 47, 48, 49, 2003}) {
    const fs::path input = compare_->fFolder() / ("in" + std::to_string(frames));
    fWriteRecording(input, c.Format, kRate, c.Channels, fRecordingValues(c.Channels, frames));
    fExpectSameAsOneReader(input, std::to_string(frames) + " frames");
  }
}

TEST_P(ReadingInPieces, FileCutShortGivesWhatOneReaderGives) {
  const PieceCase& c = GetParam();
  const fs::path input = compare_->fFolder() / "in";
  fWriteRecording(input, c.Format, kRate, c.Channels, fRecordingValues(c.Channels, 400));
  const std::string whole = fReadText(input);
  // Cut inside the data: after whole values, and one byte into the next.
  const std::size_t cut = whole.size() / 3 * 2 / 24 * 24;
  for (const std::size_t at : {cut, cut + 1}) {
    fWriteText(input, whole.substr(0, at));
    fExpectSameAsOneReader(input, "cut to " + std::to_string(at) + " bytes");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ReadingInPieces,
    ::testing::Values(PieceCase{"Wav16Mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
                      PieceCase{"Wav16Stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                      PieceCase{"Aiff24ThreeChannels", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 3},
                      PieceCase{"CafU8Stereo", SF_FORMAT_CAF | SF_FORMAT_PCM_S8, 2},
                      PieceCase{"Au32Mono", SF_FORMAT_AU | SF_FORMAT_PCM_32, 1},
                      PieceCase{"W64DoubleStereo", SF_FORMAT_W64 | SF_FORMAT_DOUBLE, 2},
                      PieceCase{"Rf64FloatThreeChannels", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 3},
                      PieceCase{"Flac16Stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
                      PieceCase{"Flac24Mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1}),
    [](const auto& test) { return std::string(test.param.Name); });

// FLAC files as other encoders write them: any count of samples per frame,
// a seek table or none. Seeking in them must find each sample exactly for
// pieces to be read at once; where frames vary in length they are read from
// the start.
struct FlacCase {
  const char* Name;
  int Channels;
  int Bits;
  unsigned BlockSize;           // samples per frame
  unsigned SeekEvery;           // samples between the seek table's points; 0 for no table
  bool VariableBlocks = false;  // STREAMINFO says the frames vary in length
  bool ClaimsMore = false;      // STREAMINFO claims twice the samples the file holds
};
void PrintTo(const FlacCase& c, std::ostream* out) { *out << c.Name; }

// Encodes the values with libFLAC as the case says.
void fWriteFlac(const fs::path& path, const FlacCase& c, const std::vector<double>& values) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  ASSERT_NE(encoder, nullptr);
  const auto frames = static_cast<unsigned>(values.size() / static_cast<std::size_t>(c.Channels));
  FLAC__stream_encoder_set_channels(encoder, static_cast<unsigned>(c.Channels));
  FLAC__stream_encoder_set_bits_per_sample(encoder, static_cast<unsigned>(c.Bits));
  FLAC__stream_encoder_set_sample_rate(encoder, kRate);
  FLAC__stream_encoder_set_streamable_subset(encoder, false);
  FLAC__stream_encoder_set_blocksize(encoder, c.BlockSize);
  FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
  FLAC__StreamMetadata* table = nullptr;
  if (c.SeekEvery > 0) {
    table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
    ASSERT_TRUE(FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(table,
                                                                                         c.SeekEvery,
                                                                                         frames));
    ASSERT_TRUE(FLAC__metadata_object_seektable_template_sort(table, true));
    ASSERT_TRUE(FLAC__stream_encoder_set_metadata(encoder, &table, 1));
  }
  ASSERT_EQ(FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  const double scale = static_cast<double>(1 << (c.Bits - 1));
  std::vector<FLAC__int32> samples;
  for (const double value : values) {
    samples.push_back(static_cast<FLAC__int32>(
        std::clamp(std::lround(value * scale), -std::lround(scale), std::lround(scale) - 1)));
  }
  ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, samples.data(), frames));
  ASSERT_TRUE(FLAC__stream_encoder_finish(encoder));
  FLAC__stream_encoder_delete(encoder);
  if (table != nullptr) FLAC__metadata_object_delete(table);
  std::string bytes = fReadText(path);
  if (c.VariableBlocks) {
    // The least samples per frame, the first field of STREAMINFO.
    bytes[8] = 0;
    bytes[9] = 16;
  }
  if (c.ClaimsMore) {
    // The 36-bit sample count ends the second 64-bit field of STREAMINFO.
    const std::uint64_t claim = 2 * std::uint64_t{frames};
    bytes[21] = static_cast<char>((bytes[21] & 0xF0) | (claim >> 32));
    for (int i = 0; i < 4; ++i)
      bytes[22 + static_cast<std::size_t>(i)] = static_cast<char>(claim >> (24 - 8 * i));
  }
  fWriteText(path, bytes);
}

class ReadingFlacInPieces : public ::testing::TestWithParam<FlacCase> {};

TEST_P(ReadingFlacInPieces, GivesWhatOneReaderGivesValueForValue) {
  const FlacCase& c = GetParam();
  PieceComparison compare(c.Channels);
  for (const int frames : {47, 3001}) {
    const fs::path input = compare.fFolder() / ("in" + std::to_string(frames) + ".flac");
    fWriteFlac(input, c, fRecordingValues(c.Channels, frames));
    RecordingSource source(input.string());
    EXPECT_EQ(source.fReadInPieces(4, [](std::int64_t, const auto&) {}), !c.VariableBlocks)
        << frames << " frames";
    compare.fExpectSameAsOneReader(input, std::to_string(frames) + " frames",
                                   frames > 1000 ? std::initializer_list<std::int64_t>{3, 1000}
                                                 : std::initializer_list<std::int64_t>{1, 3, 1000});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadingFlacInPieces,
    ::testing::Values(FlacCase{"Mono16FramesOf16NoSeekTable", 1, 16, 16, 0},
                      FlacCase{"Mono16FramesOf192EveryFrameInTheTable", 1, 16, 192, 192},
                      FlacCase{"Stereo16FramesOf576NoSeekTable", 2, 16, 576, 0},
                      FlacCase{"Stereo24FramesOf1152SparseSeekTable", 2, 24, 1152, 2000},
                      FlacCase{"ThreeChannels8FramesOf4096NoSeekTable", 3, 8, 4096, 0},
                      FlacCase{"Mono24FramesOf4608SeekTable", 1, 24, 4608, 100},
                      FlacCase{"Stereo16FramesOf100SeekTableOffTheFrames", 2, 16, 100, 333},
                      FlacCase{"Mono16VariableFramesReadFromTheStart", 1, 16, 192, 0, true},
                      FlacCase{"Stereo16ClaimingTwiceItsSamples", 2, 16, 576, 0, false, true},
                      FlacCase{"Mono16ClaimingTwiceItsSamplesWithASeekTable", 1, 16, 192, 500,
                               false, true}),
    [](const auto& test) { return std::string(test.param.Name); });

// A limit on open files that leaves `spare` descriptors free, for the life
// of the object. The limit bounds the descriptors' numbers: it is put past
// the first `spare` free numbers and the open ones right after them.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(int spare) {
    getrlimit(RLIMIT_NOFILE, &before_);
    std::set<long> open;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      open.insert(std::stol(entry.path().filename().string()));
    }
    // The listing's own descriptor is closed by now.
    std::erase_if(open, [](long fd) { return fcntl(static_cast<int>(fd), F_GETFD) == -1; });
    long most = 0;
    for (int free = 0; free < spare || open.count(most) != 0; ++most) {
      if (open.count(most) == 0) ++free;
    }
    rlimit limit = before_;
    limit.rlim_cur = static_cast<rlim_t>(most);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &before_); }
  long fLimit() const {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<long>(limit.rlim_cur);
  }

 private:
  rlimit before_{};
};

// Reading in pieces takes a handle per thread; under a low limit on open
// files the first pass reads on one handle, to the same result, and where
// not even the output can be opened the message names the limit.
TEST(FewFileHandles, ReadOnOneHandleToTheSameOutputOrNameTheLimit) {
  TemporaryFolder folder;
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2,
                  fRecordingValues(2, 2003));
  RunOptions options;
  options.BlockValues = 3 * kFrameSize * 2;
  options.Threads = 8;
  const auto clean = [&] {
    return fCleanRecording((folder / "in.wav").string(), (folder / "out.wav").string(), kValues,
                           options)
        .Written;
  };
  ASSERT_EQ(clean(), 4006);
  const std::string unlimited = fReadText(folder / "out.wav");
  fs::remove(folder / "out.wav");
  {
    const OpenFileLimit limit(3);
    EXPECT_EQ(clean(), 4006);
  }
  EXPECT_TRUE(fReadText(folder / "out.wav") == unlimited);
  fs::remove(folder / "out.wav");
  const struct {
    int Spare;
    std::string Message;
  } table[] = {{0, (folder / "in.wav").string() + ": cannot be opened: "},
               {1, (folder / "out.wav").string() + ": cannot be created: "}};
  for (const auto& row : table) {
    std::exception_ptr error;
    long most = 0;
    {
      const OpenFileLimit limit(row.Spare);
      most = limit.fLimit();
      try {
        clean();
      } catch (...) {
        // Looked at once the limit is lifted: the sanitizers' checks of a
        // virtual call need a file handle or two of their own.
        error = std::current_exception();
      }
    }
    std::string failed;
    try {
      if (error) std::rethrow_exception(error);
    } catch (const Failure& failure) {
      failed = failure.what();
    }
    EXPECT_EQ(failed, row.Message + "too many open files (this process may hold at most " +
                          std::to_string(most) +
                          " at once); raise the limit, as with ulimit -n, and run again");
    EXPECT_EQ(fFolderContents(folder.path()), std::vector<std::string>{"in.wav"});
  }
}

class StreamingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fWriteRecording(folder_ / "in.wav", kDoubleWav, kRate, 2, fRecordingValues(2, 100));
    fWriteText(folder_ / "out.wav", "an earlier result");
  }
  std::int64_t fClean(RunOptions options,
                      const std::function<void(const CleaningResult&)>& afterAnalysis = nullptr) {
    options.AfterAnalysis = afterAnalysis;
    return fCleanRecording((folder_ / "in.wav").string(), (folder_ / "out.wav").string(), kValues,
                           options)
        .Written;
  }
  // The earlier output is left as it was, and no temporary file stays.
  void fExpectNoTrace() {
    EXPECT_EQ(fReadText(folder_ / "out.wav"), "an earlier result");
    EXPECT_EQ(fFolderContents(folder_.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
  }

  TemporaryFolder folder_;
};

struct Call {
  int Pass;
  std::int64_t Done, Total;
  bool operator==(const Call&) const = default;
};

TEST_F(StreamingRun, ReportsEveryBlockOfBothPasses) {
  std::vector<Call> calls;
  RunOptions options;
  options.BlockValues = 3 * kFrameSize * 2;  // 48 values: 200 in 5 blocks, the last of 8
  options.Threads = 3;
  options.Progress = [&](int pass, std::int64_t done, std::int64_t total) {
    calls.push_back({pass, done, total});
  };
  EXPECT_EQ(fClean(options), 200);
  std::vector<Call> expected;
  for (const int pass : {1, 2}) {
    for (const std::int64_t done : {48, 96, 144, 192, 200}) expected.push_back({pass, done, 200});
  }
  EXPECT_EQ(calls, expected);
}

TEST_F(StreamingRun, ProgressThatThrowsStopsTheRunWithoutATrace) {
  struct Stop {};
  for (const int pass : {1, 2}) {
    for (const std::int64_t after : {48, 200}) {
      RunOptions options;
      options.BlockValues = 48;
      options.Threads = 4;
      options.Progress = [&](int current, std::int64_t done, std::int64_t) {
        if (current == pass && done >= after) throw Stop{};
      };
      EXPECT_THROW(fClean(options), Stop) << "pass " << pass << " after " << after;
      fExpectNoTrace();
    }
  }
}

TEST_F(StreamingRun, RecordingChangedBetweenThePassesIsRefused) {
  const struct {
    const char* Name;
    int Frames;
  } changes[] = {{"shorter", 60}, {"rewritten", 100}};
  for (const auto& change : changes) {
    RunOptions options;
    options.BlockValues = 48;
    try {
      fClean(options, [&](const CleaningResult&) {
        fWriteRecording(folder_ / "in.wav", kDoubleWav, kRate, 2, fRecordingValues(2, change.Frames));
      });
      ADD_FAILURE() << change.Name << ": no failure";
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find("in.wav: changed while it was being cleaned ("),
                std::string::npos)
          << failure.what();
    }
    fExpectNoTrace();
  }
}

// A file cut short while the first pass reads it is a changed file: the run
// stops before the report between the passes, which would call it cut off.
TEST_F(StreamingRun, RecordingCutShortDuringTheFirstPassIsRefusedBeforeTheReport) {
  for (const bool inPieces : {false, true}) {
    fWriteRecording(folder_ / "in.wav", kDoubleWav, kRate, 2, fRecordingValues(2, 100));
    RunOptions options;
    options.BlockValues = 48;
    options.ReadInPieces = inPieces;
    options.Progress = [&](int pass, std::int64_t done, std::int64_t) {
      if (pass == 1 && done == 48)
        fs::resize_file(folder_ / "in.wav", fs::file_size(folder_ / "in.wav") / 2);
    };
    bool reported = false;
    try {
      fClean(options, [&](const CleaningResult&) { reported = true; });
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      // A handle opened after the cut finds another header; otherwise the
      // size tells.
      EXPECT_EQ(std::string(failure.what())
                    .rfind((folder_ / "in.wav").string() + ": changed while it was being cleaned (",
                           0),
                0u)
          << failure.what();
    }
    EXPECT_FALSE(reported) << (inPieces ? "in pieces" : "one reader");
    fExpectNoTrace();
  }
}

TEST_F(StreamingRun, ReportBetweenThePassesGivesTheCountsAndTheFirstLevels) {
  CleaningResult seen;
  EXPECT_EQ(fClean({}, [&](const CleaningResult& report) { seen = report; }), 200);
  EXPECT_EQ(seen.ReadCount, 200);
  EXPECT_EQ(seen.ExpectedValues, 200);
  EXPECT_EQ(seen.SignalSamples, 100);
  EXPECT_EQ(seen.Settings.FrameCount, 12);
  EXPECT_EQ(seen.Info.channels, 2);
  ASSERT_EQ(seen.Channels.size(), 2u);
}

}  // namespace
}  // namespace osdenoise
