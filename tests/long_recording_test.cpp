// osdenoise-clean end to end by either method on recordings longer than
// several of the blocks the tool reads them in (about 2 MiB of values, 2^18,
// each), at 8 kHz so that they stay quick: what crosses from one block to
// the next, and what a cut-off file lacks beyond its first blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/recording.h"
#include "support/run_tool.h"

namespace osdenoise::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kBlockValues = std::int64_t{1} << 18;
constexpr int kRate = 8000;

ToolRun fClean(const fs::path& folder, const std::vector<std::string>& arguments) {
  RunOptions options;
  options.Program = OSDENOISE_CLEAN_PROGRAM;
  options.Arguments = arguments;
  return fRunTool(folder, options);
}

// A channel of its own for each: noise of another level over a pulsing tone.
std::vector<std::vector<double>> fChannels(int count, std::int64_t frames) {
  std::vector<std::vector<double>> channels;
  for (int c = 0; c < count; ++c) {
    channels.push_back(fNoisySignal(static_cast<std::size_t>(frames), 0.01 * (c + 1),
                                    40u + static_cast<unsigned>(c)));
  }
  return channels;
}

bool fSameBits(const std::vector<double>& got, const std::vector<double>& want) {
  return got.size() == want.size() &&
         (got.empty() || std::memcmp(got.data(), want.data(), got.size() * sizeof(double)) == 0);
}

struct ChannelCase {
  const char* Name;
  const char* Method;
  int Channels;
  std::int64_t Frames;  // odd, and C·Frames beyond three blocks
  const char* File;
  int Format;
};
void PrintTo(const ChannelCase& c, std::ostream* out) { *out << c.Name; }

class SeveralBlocks : public ::testing::TestWithParam<ChannelCase> {};

// Both methods clean each channel apart from the others, so each channel
// of the output is the output of that channel as a recording of its own,
// on one thread as on all; no value is lost at a block's end and none is
// taken for another channel's.
TEST_P(SeveralBlocks, EachChannelIsThatChannelCleanedAloneOnOneThreadAndOnAll) {
  const ChannelCase& c = GetParam();
  ASSERT_GT(c.Channels * c.Frames, 3 * kBlockValues);
  TemporaryFolder folder;
  const std::vector<std::vector<double>> channels = fChannels(c.Channels, c.Frames);
  fWriteRecording(folder / c.File, c.Format, kRate, c.Channels, fInterleave(channels));
  const std::string extension = fs::path(c.File).extension().string();
  const std::string all = "all" + extension;
  const std::string one = "one" + extension;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--method", c.Method, c.File, all},
        std::vector<std::string>{"--method", c.Method, "--threads", "1", c.File, one}}) {
    const ToolRun run = fClean(folder.path(), arguments);
    ASSERT_EQ(run.Status, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(run.Output, "");
  }
  // The samples, not the bytes: a float WAV file's PEAK chunk holds the
  // time it was written.
  const Recording cleaned = fReadRecording(folder / all);
  ASSERT_EQ(cleaned.Info.frames, c.Frames);
  ASSERT_EQ(cleaned.Info.channels, c.Channels);
  EXPECT_TRUE(fSameBits(fReadRecording(folder / one).Values, cleaned.Values));
  if (c.Channels == 1) return;  // its own channel alone
  for (int channel = 0; channel < c.Channels; ++channel) {
    TemporaryFolder alone;
    fWriteRecording(alone / c.File, c.Format, kRate, 1, channels[static_cast<std::size_t>(channel)]);
    const ToolRun run = fClean(alone.path(), {"--method", c.Method, c.File, all});
    ASSERT_EQ(run.Status, 0) << run.Errors;
    EXPECT_TRUE(fSameBits(fChannelOf(cleaned.Values, c.Channels, channel),
                          fReadRecording(alone / all).Values))
        << "channel " << channel;
  }
}

constexpr int kPcm16Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

INSTANTIATE_TEST_SUITE_P(
    Channels, SeveralBlocks,
    ::testing::Values(ChannelCase{"TimeMono", "time", 1, 800001, "in.flac", kFlac},
                      ChannelCase{"TimeStereo", "time", 2, 400003, "in.wav", kPcm16Wav},
                      ChannelCase{"TimeThreeChannels", "time", 3, 266669, "in.wav", kPcm16Wav},
                      ChannelCase{"TimeSixChannels", "time", 6, 133337, "in.wav", kFloatWav},
                      ChannelCase{"SpectralMono", "spectral", 1, 800001, "in.flac", kFlac},
                      ChannelCase{"SpectralStereo", "spectral", 2, 400003, "in.wav", kPcm16Wav},
                      ChannelCase{"SpectralThreeChannels", "spectral", 3, 266669, "in.wav", kPcm16Wav},
                      ChannelCase{"SpectralSixChannels", "spectral", 6, 133337, "in.wav", kFloatWav}),
    [](const auto& test) { return std::string(test.param.Name); });

struct CutCase {
  const char* Name;
  const char* Method;
  const char* File;
  int Format;
  int Channels;
  std::int64_t Frames;
  // Whether the header keeps its length, so that the rest is silent; a WAV
  // file's length is taken as what its bytes hold.
  bool KeepsItsLength;
};
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.Name; }

class CutToAQuarter : public ::testing::TestWithParam<CutCase> {};

// What a file cut off past its first block gives is what the same values,
// with silence after them up to the length the header gives, give from a
// whole file: the same samples and the same report, and a warning where the
// header keeps its length.
TEST_P(CutToAQuarter, GivesWhatItsValuesFollowedBySilenceGive) {
  const CutCase& c = GetParam();
  const std::int64_t claimed = c.Frames * c.Channels;
  ASSERT_GT(claimed / 4, kBlockValues);
  const std::vector<double> values = fInterleave(fChannels(c.Channels, c.Frames));
  TemporaryFolder cut;
  fWriteRecording(cut / c.File, c.Format, kRate, c.Channels, values);
  fs::resize_file(cut / c.File, fs::file_size(cut / c.File) / 4);
  const std::string output = "out" + fs::path(c.File).extension().string();
  const ToolRun run = fClean(cut.path(), {"--method", c.Method, "--report=json", c.File, output});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  const Recording cleaned = fReadRecording(cut / output);

  std::int64_t read = cleaned.Info.frames * c.Channels;
  if (c.KeepsItsLength) {
    const std::string start = std::string("osdenoise-clean: ") + c.File + ": only ";
    ASSERT_EQ(run.Errors.rfind(start, 0), 0u) << run.Errors;
    read = std::stoll(run.Errors.substr(start.size()));
    EXPECT_EQ(run.Errors, start + std::to_string(read) + " of " + std::to_string(claimed) +
                              " values could be read (the file is cut off or damaged); the rest "
                              "is silent in " +
                              output + "\n");
    EXPECT_EQ(cleaned.Info.frames, c.Frames);
  } else {
    EXPECT_EQ(run.Errors, "");
  }
  ASSERT_GT(read, kBlockValues);
  ASSERT_LT(read, claimed / 2);

  std::vector<double> padded(values.begin(), values.begin() + read);
  padded.resize(static_cast<std::size_t>(cleaned.Info.frames * c.Channels), 0.0);
  TemporaryFolder whole;
  fWriteRecording(whole / c.File, c.Format, kRate, c.Channels, padded);
  const ToolRun reference =
      fClean(whole.path(), {"--method", c.Method, "--report=json", c.File, output});
  ASSERT_EQ(reference.Status, 0) << reference.Errors;
  EXPECT_EQ(run.Output, reference.Output);
  EXPECT_TRUE(fSameBits(cleaned.Values, fReadRecording(whole / output).Values));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CutToAQuarter,
    ::testing::Values(CutCase{"FlacTime", "time", "in.flac", kFlac, 2, 576717, true},
                      CutCase{"FlacSpectral", "spectral", "in.flac", kFlac, 2, 576717, true},
                      CutCase{"WavTime", "time", "in.wav", kPcm16Wav, 1, 1153433, false},
                      CutCase{"WavSpectral", "spectral", "in.wav", kPcm16Wav, 1, 1153433, false}),
    [](const auto& test) { return std::string(test.param.Name); });

}  // namespace
}  // namespace osdenoise::testing
