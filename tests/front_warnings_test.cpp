// The warnings both front ends give after the analysis, in the names each
// gives its output and its values.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "front/warnings.h"

namespace osdenoise {
namespace {

const Spelling kCommandLine{"out.wav", "--window", "--snr", "--alpha"};

CleaningResult fTimeResult(std::int64_t frames, std::size_t channels) {
  CleaningResult result;
  result.Info.samplerate = 8000;
  result.Info.channels = static_cast<int>(channels);
  result.Settings.FrameSize = 160;
  result.Settings.FrameCount = frames;
  result.SignalSamples = frames * 160 + 3;
  result.ReadCount = result.SignalSamples * static_cast<std::int64_t>(channels);
  result.Channels.resize(channels);
  for (ChannelResult& channel : result.Channels) channel.FirstFrameWithLevel = 0;
  return result;
}

// A header that claims too much, and a recording too short for a frame,
// which only the time method's frames can be.
TEST(AnalysisWarnings, ShortRecordingNamesTheOutputAndTheWindowOption) {
  CleaningResult result = fTimeResult(0, 1);
  result.ImpossibleFrames = 100;
  result.FileBytes = 44;
  const std::string header =
      "in.wav: its header gives 100 frames, more than its 44 bytes can hold, so it is read to its "
      "end and out.wav is as long as what was read";
  EXPECT_EQ(fAnalysisWarnings("in.wav", {}, result, kCommandLine),
            (std::vector<std::string>{
                header,
                "in.wav: holds 3 frames, fewer than one analysis frame of 160 samples, so out.wav "
                "is silent; use a longer recording or a shorter --window"}));
  result.Method = CleaningMethod::Spectral;
  EXPECT_EQ(fAnalysisWarnings("in.wav", {}, result, kCommandLine), std::vector<std::string>{header});
}

// One warning for each channel that found no level or found it late, with
// what an alpha that is no number made of the frames before.
TEST(AnalysisWarnings, LateLevelsNameTheChannelAndTheOptions) {
  CleaningResult result = fTimeResult(100, 3);
  result.Channels[0].FirstFrameWithLevel = -1;
  result.Channels[1].FirstFrameWithLevel = 50;
  CleaningValues values;
  values.SNR = 2.5;
  EXPECT_EQ(fAnalysisWarnings("in.wav", values, result, kCommandLine),
            (std::vector<std::string>{
                "in.wav, channel 1 of 3: no frame showed a measurable noise level at --snr 2.5, so "
                "nothing was taken away; a larger --snr finds levels in more frames",
                "in.wav, channel 2 of 3: no frame before 1.0 s showed a measurable noise level at "
                "--snr 2.5, so the first 1.0 s are left as they were; a larger --snr finds levels "
                "in more frames"}));
  values.Alpha = INFINITY;
  EXPECT_EQ(fAnalysisWarnings("in.wav", values, result, kCommandLine)[1],
            "in.wav, channel 2 of 3: no frame before 1.0 s showed a measurable noise level at "
            "--snr 2.5, and --alpha inf times a level of 0 is no number, so the samples of the "
            "first 1.0 s became NaN (written as silence, or as NaN in a floating-point "
            "encoding); a larger --snr finds levels in more frames");
}

// Where the first value that is not finite lies, and what each method left.
TEST(AnalysisWarnings, NonFiniteValuesNameTheFirstAndWhatTheMethodLeft) {
  CleaningResult result = fTimeResult(100, 2);
  EXPECT_EQ(fNonFiniteWarning("in.wav", result, kCommandLine), std::nullopt);
  result.NonFiniteValues = 3;
  result.FirstNonFinite = 8001;
  const std::string start =
      "in.wav: 3 values are NaN or infinite, the first in channel 2 of 2 at 0.500 s (sample 4000); "
      "out.wav holds them as they are";
  const std::string end = "; the noise floors and level changes leave them out";
  EXPECT_EQ(fNonFiniteWarning("in.wav", result, kCommandLine), start + end);
  result.Method = CleaningMethod::Spectral;
  EXPECT_EQ(fNonFiniteWarning("in.wav", result, kCommandLine),
            start + ", and the spectral method's frames around them are left uncleaned" + end);
}

}  // namespace
}  // namespace osdenoise
