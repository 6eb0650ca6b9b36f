// What a cleaning reports of the change in level, through the library: over
// the recording's quietest tenth of 20 ms frames and over the whole channel,
// as a meter that reads the recording and the result back finds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "run/cleaning_run.h"
#include "support/recording.h"

namespace osdenoise {
namespace {

using namespace osdenoise::testing;

constexpr int kRate = 8000;
constexpr std::size_t kFrame = kRate / 50;

// The changes as read back from the files: the quietest tenth chosen by the
// recording's frame powers.
void fExpectChanges(const std::vector<double>& before, const std::vector<double>& after,
                    const ChannelResult& channel) {
  const std::vector<double> in = fFramePowers(before, kFrame);
  const std::vector<double> out = fFramePowers(after, kFrame);
  std::vector<std::size_t> order(in.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return in[a] < in[b]; });
  double quietIn = 0.0;
  double quietOut = 0.0;
  for (std::size_t k = 0; k < in.size() / 10; ++k) {
    quietIn += in[order[k]];
    quietOut += out[order[k]];
  }
  const double allIn = std::accumulate(in.begin(), in.end(), 0.0);
  const double allOut = std::accumulate(out.begin(), out.end(), 0.0);
  EXPECT_NEAR(channel.NoiseChangeDb, 10.0 * std::log10(quietOut / quietIn), 1e-9);
  EXPECT_NEAR(channel.LevelChangeDb, 10.0 * std::log10(allOut / allIn), 1e-9);
}

TEST(ReportedLevelChange, IsWhatTheRecordingAndTheResultGiveForEachChannel) {
  TemporaryFolder folder;
  // Two channels of a pulsing tone in noise, each its own; 3 s and a bit,
  // so that the last 20 ms frame is not whole.
  const std::size_t frames = 3 * kRate + 37;
  const std::vector<double> quiet = fNoisySignal(frames, 0.01, 3);
  const std::vector<double> loud = fNoisySignal(frames, 0.05, 4);
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, kRate, 2,
                  fInterleave({quiet, loud}));

  RunOptions options;
  options.BlockValues = 1000;  // blocks that end within 20 ms frames
  options.Threads = 2;
  bool sawFirstPass = false;
  options.AfterAnalysis = [&](const CleaningResult& result) {
    sawFirstPass = true;
    for (const ChannelResult& channel : result.Channels) {
      EXPECT_TRUE(std::isnan(channel.NoiseChangeDb));
      EXPECT_TRUE(std::isnan(channel.LevelChangeDb));
    }
  };
  const CleaningResult result =
      fCleanRecording((folder / "in.wav").string(), (folder / "out.wav").string(),
                      CleaningValues{20, 0.95, 5, 1.5, 0.1}, options);
  EXPECT_TRUE(sawFirstPass);
  const Recording output = fReadRecording(folder / "out.wav");
  ASSERT_EQ(result.Channels.size(), 2u);
  fExpectChanges(quiet, fChannelOf(output.Values, 2, 0), result.Channels[0]);
  fExpectChanges(loud, fChannelOf(output.Values, 2, 1), result.Channels[1]);
  // The pauses lose more than the whole.
  for (const ChannelResult& channel : result.Channels) {
    EXPECT_LT(channel.NoiseChangeDb, channel.LevelChangeDb);
    EXPECT_LT(channel.LevelChangeDb, 0.0);
  }
}

// Where the header gives no length, every frame's power is kept rather than
// the quietest tenth: the changes are the same to the bit.
TEST(ReportedLevelChange, IsTheSameWhereTheHeaderGivesNoLength) {
  TemporaryFolder folder;
  const std::size_t frames = 2 * kRate + 91;
  const std::vector<double> quiet = fNoisySignal(frames, 0.01, 5);
  const std::vector<double> loud = fNoisySignal(frames, 0.05, 6);
  fWriteRecording(folder / "known.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, kRate, 2,
                  fInterleave({quiet, loud}));
  // The 36-bit sample count of STREAMINFO, set to 0: no length.
  std::string bytes = fReadText(folder / "known.flac");
  bytes[21] = static_cast<char>(bytes[21] & 0xF0);
  for (std::size_t at = 22; at < 26; ++at) bytes[at] = 0;
  fWriteText(folder / "unknown.flac", bytes);

  RunOptions options;
  options.BlockValues = 1000;
  const CleaningValues values{20, 0.95, 5, 1.5, 0.1};
  const CleaningResult known = fCleanRecording((folder / "known.flac").string(),
                                               (folder / "known.wav").string(), values, options);
  const CleaningResult unknown = fCleanRecording((folder / "unknown.flac").string(),
                                                 (folder / "unknown.wav").string(), values, options);
  EXPECT_EQ(known.ExpectedValues, static_cast<std::int64_t>(2 * frames));
  EXPECT_EQ(unknown.ExpectedValues, -1);
  ASSERT_EQ(unknown.Channels.size(), 2u);
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_LT(known.Channels[c].NoiseChangeDb, 0.0) << c;
    EXPECT_EQ(unknown.Channels[c].NoiseChangeDb, known.Channels[c].NoiseChangeDb) << c;
    EXPECT_EQ(unknown.Channels[c].LevelChangeDb, known.Channels[c].LevelChangeDb) << c;
  }
}

TEST(ReportedLevelChange, IsNoneForSilenceAndForARecordingShorterThan20Ms) {
  TemporaryFolder folder;
  for (const std::size_t frames : {std::size_t{800}, kFrame - 1}) {
    fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1,
                    std::vector<double>(frames, 0.0));
    const CleaningResult result =
        fCleanRecording((folder / "in.wav").string(), (folder / "out.wav").string(),
                        CleaningValues{}, RunOptions{});
    EXPECT_TRUE(std::isnan(result.Channels[0].NoiseChangeDb)) << frames;
    EXPECT_TRUE(std::isnan(result.Channels[0].LevelChangeDb)) << frames;
  }
}

// A run asked for no figures writes the same output and finds the same
// counts, for either method; its figures are NaN, also for the hook.
TEST(ReportedLevelChange, IsLeftOutWithoutChangingTheRunWhereNotAsked) {
  TemporaryFolder folder;
  const std::size_t frames = kRate + 57;
  fWriteRecording(folder / "in.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, kRate, 2,
                  fInterleave({fNoisySignal(frames, 0.01, 7), fNoisySignal(frames, 0.05, 8)}));
  for (const CleaningMethod method : {CleaningMethod::Time, CleaningMethod::Spectral}) {
    RunOptions options;
    options.BlockValues = 1000;
    options.Method = method;
    const CleaningResult measured =
        fCleanRecording((folder / "in.wav").string(), (folder / "measured.wav").string(),
                        CleaningValues{}, options);
    options.Measure = false;
    int analyses = 0;
    options.AfterAnalysis = [&](const CleaningResult& result) {
      ++analyses;
      EXPECT_TRUE(std::isnan(result.Channels.at(0).NoiseFloorBeforeDb));
    };
    const CleaningResult plain =
        fCleanRecording((folder / "in.wav").string(), (folder / "plain.wav").string(),
                        CleaningValues{}, options);
    const int m = static_cast<int>(method);
    EXPECT_EQ(analyses, 1) << m;
    // The values, not the bytes: the header of a floating-point WAV holds the time it was written.
    EXPECT_EQ(fReadRecording(folder / "plain.wav").Values, fReadRecording(folder / "measured.wav").Values)
        << m;
    EXPECT_EQ(plain.Written, measured.Written) << m;
    EXPECT_EQ(plain.Settings.FrameCount, measured.Settings.FrameCount) << m;
    ASSERT_EQ(plain.Channels.size(), 2u) << m;
    for (std::size_t c = 0; c < 2; ++c) {
      const ChannelResult& with = measured.Channels[c];
      const ChannelResult& without = plain.Channels[c];
      EXPECT_EQ(without.FramesWithLevel, with.FramesWithLevel) << m << c;
      EXPECT_EQ(without.FirstFrameWithLevel, with.FirstFrameWithLevel) << m << c;
      EXPECT_FALSE(std::isnan(with.NoiseFloorAfterDb)) << m << c;
      EXPECT_FALSE(std::isnan(with.LevelChangeDb)) << m << c;
      for (const double figure : {without.NoiseFloorBeforeDb, without.NoiseFloorAfterDb,
                                  without.NoiseChangeDb, without.LevelChangeDb}) {
        EXPECT_TRUE(std::isnan(figure)) << m << c;
      }
    }
  }
}

}  // namespace
}  // namespace osdenoise
