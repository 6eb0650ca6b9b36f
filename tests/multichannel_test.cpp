// Recordings with several channels: each channel is cleaned as a recording
// of its own, and every frame of every channel reaches "output.wav".

#include <gtest/gtest.h>

#include <vector>

#include "suppression/analysis_settings.h"
#include "support/recording.h"
#include "support/reference_method.h"
#include "support/run_tool.h"

namespace osdenoise {
namespace {

using namespace osdenoise::testing;

// Each test writes a recording, runs the tool on it through fCleanInFolder and compares single
// channels of the output with a mono run or with fReferenceClean. The comparisons are exact, with
// no tolerance. Most recordings are therefore stored as doubles, so that no rounding in the file
// can blur a result; the float test rounds its expected values instead.
constexpr int kDoubleWav = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;

// Runs the tool on the values in a folder of their own and returns its output.
Recording fCleanInFolder(const std::vector<double>& values, int format, int channels,
                         std::string* report = nullptr) {
  TemporaryFolder folder;
  fWriteRecording(folder / "in.wav", format, 16000, channels, values);
  fWriteText(folder / "param", fParamText("in.wav", 20, 0.95, 2, 1.5, 0.1));
  const ToolRun run = fRunTool(folder.path());
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this function returns
  // a Recording. After a failed run the code below still goes on to read the output.
  EXPECT_EQ(run.Status, 0) << run.Errors;
  if (report) *report = run.Output;
  return fReadRecording(folder / "output.wav");
}

TEST(Multichannel, IdenticalChannelsEachGiveTheMonoResult) {
  const std::vector<double> mono = fNoisySignal(16000, 0.03, 11);
  const Recording single = fCleanInFolder(mono, kDoubleWav, 1);
  const Recording stereo = fCleanInFolder(fInterleave({mono, mono}), kDoubleWav, 2);
  EXPECT_EQ(stereo.Info.channels, 2);
  EXPECT_EQ(stereo.Info.frames, 16000);
  EXPECT_EQ(fChannelOf(stereo.Values, 2, 0), single.Values);
  EXPECT_EQ(fChannelOf(stereo.Values, 2, 1), single.Values);
  // Equal channels alone would also pass if both runs were wrong in the same way; this ties them
  // to the reference.
  EXPECT_EQ(single.Values,
            fReferenceClean(mono, fComputeSettings(20, 0.95, 2, 16000, 16000), 1.5, 0.1));
}

TEST(Multichannel, EachChannelIsCleanedAsIfAlone) {
  // Quiet noise in one channel, loud noise in the other: their levels and
  // their means must not mix.
  const std::vector<double> quiet = fNoisySignal(9999, 0.002, 12);
  const std::vector<double> loud = fNoisySignal(9999, 0.2, 13);
  std::string report;
  const Recording stereo = fCleanInFolder(fInterleave({quiet, loud}), kDoubleWav, 2, &report);
  // Items count the values of all channels, 2 * 9999 = 19998, while Signal Samples counts the
  // frames of one channel.
  EXPECT_NE(report.find("19998 itens lidos\nSignal Samples:9999\t"), std::string::npos) << report;
  EXPECT_NE(report.find("19998 itens escritos\n"), std::string::npos) << report;
  EXPECT_EQ(fChannelOf(stereo.Values, 2, 0), fCleanInFolder(quiet, kDoubleWav, 1).Values);
  EXPECT_EQ(fChannelOf(stereo.Values, 2, 1), fCleanInFolder(loud, kDoubleWav, 1).Values);
}

TEST(Multichannel, SixChannelFloatRecordingKeepsEveryFrameAndChannel) {
  std::vector<std::vector<double>> channels;
  // Each channel has its own level, 0.01 to 0.06, and its own seed, 20 to 25, so swapped or mixed
  // channels would not match.
  for (unsigned c = 0; c < 6; ++c) channels.push_back(fNoisySignal(4801, 0.01 * (c + 1), 20 + c));
  const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const Recording output = fCleanInFolder(fInterleave(channels), format, 6);
  EXPECT_EQ(output.Info.channels, 6);
  EXPECT_EQ(output.Info.frames, 4801);
  EXPECT_EQ(output.Info.format, format);
  for (int c = 0; c < 6; ++c) {
    std::vector<double> asStored(channels[c].begin(), channels[c].end());
    // The tool reads its input from a float file, so the reference must start from the same
    // rounded values.
    for (double& value : asStored) value = static_cast<float>(value);
    std::vector<double> expected =
        fReferenceClean(asStored, fComputeSettings(20, 0.95, 2, 16000, 4801), 1.5, 0.1);
    // The output is stored as float too: the reference computes in double and is rounded once more
    // before the exact comparison.
    for (double& value : expected) value = static_cast<float>(value);
    EXPECT_EQ(fChannelOf(output.Values, 6, c), expected) << "channel " << c;
  }
}

// The helper also expects status 0 here, so a recording without frames counts as a successful run.
TEST(Multichannel, EmptyRecordingOfSeveralChannelsGivesAnEmptyOutput) {
  std::string report;
  const Recording output = fCleanInFolder({}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, &report);
  EXPECT_EQ(output.Info.frames, 0);
  EXPECT_EQ(output.Info.channels, 2);
  EXPECT_NE(report.find("0 itens lidos\n"), std::string::npos) << report;
}

TEST(Multichannel, OddFrameCountLosesNothing) {
  const std::vector<double> left = fNoisySignal(1001, 0.05, 30);
  const std::vector<double> right = fNoisySignal(1001, 0.05, 31);
  std::string report;
  const Recording output = fCleanInFolder(fInterleave({left, right}), kDoubleWav, 2, &report);
  EXPECT_NE(report.find("2002 itens lidos\n"), std::string::npos) << report;
  EXPECT_EQ(output.Info.frames, 1001);
  EXPECT_EQ(output.Info.channels, 2);
  // The settings take the frames of one channel, 1001, not the 2002 items of the report.
  const AnalysisSettings settings = fComputeSettings(20, 0.95, 2, 16000, 1001);
  EXPECT_EQ(fChannelOf(output.Values, 2, 0), fReferenceClean(left, settings, 1.5, 0.1));
  EXPECT_EQ(fChannelOf(output.Values, 2, 1), fReferenceClean(right, settings, 1.5, 0.1));
}

}  // namespace
}  // namespace osdenoise
