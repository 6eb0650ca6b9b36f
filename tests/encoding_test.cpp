// Values that an encoding cannot take: the parameters can drive the cleaned
// values to NaN, infinities or magnitudes far beyond full scale. Whatever the
// encoding, the run ends normally with a readable output.wav of the full
// length, and ordinary values come out exactly as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "suppression/analysis_settings.h"
#include "support/recording.h"
#include "support/reference_method.h"
#include "support/run_tool.h"

namespace osdenoise {
namespace {

namespace fs = std::filesystem;
using namespace osdenoise::testing;

enum class Kind { Integer, Lossy, FloatingPoint };

struct EncodingCase {
  const char* Name;
  int Format;
  Kind Samples;
};

struct ValueCase {
  const char* Name;
  double Alpha;
  double Beta;
};

void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.Name; }
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.Name; }

constexpr int kRate = 16000;
constexpr int kFrames = 16000;

const EncodingCase kEncodings[] = {
    {"Pcm16Wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Kind::Integer},
    {"Flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Kind::Integer},
    {"Mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, Kind::Lossy},
    {"Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, Kind::Lossy},
    {"Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, Kind::Lossy},
    {"FloatWav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Kind::FloatingPoint},
};

const ValueCase kValues[] = {
    {"Normal", 1.5, 0.1},
    {"AlphaNan", NAN, 0.1},
    {"BetaNan", 1.5, NAN},
    {"AlphaInf", INFINITY, 0.1},
    {"BetaInf", 1.5, INFINITY},
    {"AlphaMinusInf", -INFINITY, 0.1},
    {"BetaMinusInf", 1.5, -INFINITY},
    {"Alpha1e308", 1e308, 0.1},
    {"Beta1e308", 1.5, 1e308},
    {"AlphaMinus1e308", -1e308, 0.1},
    {"BetaMinus1e308", 1.5, -1e308},
    {"Alpha1e200", 1e200, 0.1},
    {"Beta1e200", 1.5, 1e200},
    {"AlphaMinus1e200", -1e200, 0.1},
    {"BetaMinus1e200", 1.5, -1e200},
};

// The rule for encodings that hold only values within full scale.
double fWithinFullScale(double value) {
  return std::isnan(value) ? 0.0 : std::clamp(value, -1.0, 1.0);
}

class EncodingRun : public ::testing::Test {
 protected:
  // Records one second of noisy sound in the encoding and runs the tool on it.
  ToolRun fRun(const EncodingCase& encoding, const ValueCase& values) {
    fWriteRecording(folder_ / "in.rec", encoding.Format, kRate, 1, fNoisySignal(kFrames, 0.02, 9));
    fWriteText(folder_ / "param", fParamText("in.rec", 20, 0.95, 2.0, values.Alpha, values.Beta));
    return fRunTool(folder_.path());
  }
  // The values the plain method gives for the recording as the tool reads it.
  std::vector<double> fCleanedByTheMethod(const ValueCase& values) {
    const std::vector<double> decoded = fReadRecording(folder_ / "in.rec").Values;
    return fReferenceClean(decoded, fComputeSettings(20, 0.95, 2.0, kRate, kFrames), values.Alpha,
                           values.Beta);
  }
  // `values` as the library stores them in `format` and reads them back.
  std::vector<double> fThroughTheLibrary(int format, const std::vector<double>& values) {
    fWriteRecording(folder_ / "expected.rec", format, kRate, 1, values);
    return fReadRecording(folder_ / "expected.rec").Values;
  }

  TemporaryFolder folder_;
};

class EncodingValues : public EncodingRun,
                       public ::testing::WithParamInterface<std::tuple<EncodingCase, ValueCase>> {};

TEST_P(EncodingValues, RunEndsNormallyWithAFullLengthOutputThatFollowsTheRule) {
  const auto& [encoding, values] = GetParam();
  const ToolRun run = fRun(encoding, values);
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  EXPECT_TRUE(run.Output.ends_with("\n16000 itens escritos\n")) << run.Output;
  EXPECT_EQ(fFolderContents(folder_.path()),
            (std::vector<std::string>{"in.rec", "output.wav", "param", "saida"}));

  const Recording output = fReadRecording(folder_ / "output.wav");
  EXPECT_EQ(output.Info.format, encoding.Format);
  ASSERT_EQ(output.Info.frames, kFrames);
  std::vector<double> cleaned = fCleanedByTheMethod(values);
  switch (encoding.Samples) {
    case Kind::Integer:
      for (double& value : cleaned) value = fWithinFullScale(value);
      EXPECT_EQ(output.Values, fThroughTheLibrary(encoding.Format, cleaned));
      break;
    case Kind::FloatingPoint:
      // Every value is kept as the nearest float, NaN and infinities included.
      for (std::size_t i = 0; i < cleaned.size(); ++i) {
        const double stored = static_cast<float>(cleaned[i]);
        if (std::isnan(stored)) {
          ASSERT_TRUE(std::isnan(output.Values[i])) << i;
        } else {
          ASSERT_EQ(output.Values[i], stored) << i;
        }
      }
      break;
    case Kind::Lossy:
      // Decoded, values saturated at full scale overshoot it (MP3: up to 2.8
      // on saturated noise); the Ogg codecs turn blocks of huge values into silence.
      for (std::size_t i = 0; i < output.Values.size(); ++i) {
        ASSERT_TRUE(std::isfinite(output.Values[i]) && std::fabs(output.Values[i]) < 4.0)
            << i << ": " << output.Values[i];
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, EncodingValues,
                         ::testing::Combine(::testing::ValuesIn(kEncodings),
                                            ::testing::ValuesIn(kValues)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).Name) + "_" +
                                  std::get<1>(test.param).Name;
                         });

class OrdinaryValues : public EncodingRun, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(OrdinaryValues, AreWrittenAsTheyAre) {
  const ToolRun run = fRun(GetParam(), kValues[0]);
  ASSERT_EQ(run.Status, 0) << run.Errors;
  const std::vector<double> cleaned = fCleanedByTheMethod(kValues[0]);
  for (const double value : cleaned) ASSERT_EQ(value, fWithinFullScale(value));
  // The encoders are deterministic: the same values give the same samples.
  EXPECT_EQ(fReadRecording(folder_ / "output.wav").Values,
            fThroughTheLibrary(GetParam().Format, cleaned));
}

INSTANTIATE_TEST_SUITE_P(Encodings, OrdinaryValues, ::testing::ValuesIn(kEncodings),
                         [](const auto& test) { return std::string(test.param.Name); });

// libsndfile reads MPEG Layer II but has no writer for it: the run stops
// before the passes, with nothing written.
TEST(UnwritableFormat, MpegLayerTwoRecordingIsRefusedBeforeTheCleaning) {
  if (std::string(OSDENOISE_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is not installed";
  TemporaryFolder folder;
  fWriteRecording(folder / "base.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1,
                  fNoisySignal(kFrames, 0.02, 10));
  ASSERT_EQ(fRunProgram(folder.path(),
                        {OSDENOISE_FFMPEG, "-nostdin", "-i", "base.wav", "-c:a", "mp2", "in.mp2"}),
            0);
  fWriteText(folder / "param", fParamText("in.mp2", 20, 0.95, 2.0, 1.5, 0.1));
  const ToolRun run = fRunTool(folder.path());
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Errors.rfind("osdenoise: output.wav: libsndfile cannot write the recording's "
                             "format (0x230081, 1 channel, 16000 Hz); convert",
                             0),
            0u)
      << run.Errors;
  // Refused as soon as the recording's header is read: only the parameters were printed.
  EXPECT_TRUE(run.Output.ends_with("Beta:0.100000\n")) << run.Output;
  EXPECT_EQ(fFolderContents(folder.path()),
            (std::vector<std::string>{"base.wav", "in.mp2", "param", "saida"}));
}

}  // namespace
}  // namespace osdenoise
