// Counts, for recordings and analysis values, the frames whose own search
// finds a noise level; the others take the level of the frame before them,
// and the frames before the first level found are left as they are.
//
//   osdenoise-levelsurvey WINDOW CONFIDENCE SNR FILE...
//
// For each file it prints one line, counting the frames of every channel:
//   FILE: F of N frames found a level (P%), the first at S s
// (without the first when F is 0).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>

#include "common/message_text.h"
#include "sound_io/sound_file.h"
#include "suppression/analysis_settings.h"
#include "suppression/channel_view.h"
#include "suppression/noise_estimator.h"

namespace {

using namespace osdenoise;

struct Survey {
  std::int64_t Frames = 0;
  std::int64_t Found = 0;
  std::int32_t FirstFound = -1;  // frame index, the earliest over all channels
};

// A frame searched alone takes 0 when its search finds nothing. Its search
// finds 0 itself only when the value at the start rank is 0: the estimate
// there is 0 and so is its threshold, which qualifies (at a finite threshold
// factor). Every rank after a non-zero value has a positive estimate.
bool fFoundLevel(const ChannelView& frame, const AnalysisSettings& settings, double level) {
  if (level != 0.0) return true;
  if (!std::isfinite(settings.ThresholdFactor)) return false;
  std::int64_t zeros = 0;
  for (std::size_t i = 0; i < frame.Count; ++i) zeros += frame[i] == 0.0;
  return zeros >= settings.StartRank;
}

// Runs the library's first pass over each frame on its own, so that a frame
// that finds no level cannot inherit one.
void fSurveyChannel(const ChannelView& samples, const AnalysisSettings& settings,
                    FrameSearcher& searcher, Survey& survey) {
  AnalysisSettings alone = settings;
  alone.FrameCount = 1;
  for (std::int32_t f = 0; f < settings.FrameCount; ++f) {
    const ChannelView frame = fFrame(samples, settings, f);
    double level = 0.0;
    fEstimateNoiseLevels(frame, alone, searcher, std::span<double>(&level, 1));
    ++survey.Frames;
    if (!fFoundLevel(frame, settings, level)) continue;
    ++survey.Found;
    if (survey.FirstFound < 0 || f < survey.FirstFound) survey.FirstFound = f;
  }
}

void fSurveyFile(const std::string& path, std::int32_t window, double confidence, double snr) {
  SF_INFO info{};
  LoadedSignal loaded = fLoadSignal(path, info);
  const AnalysisSettings settings =
      fComputeSettings(window, confidence, snr, info.samplerate, loaded.SignalSamples);
  FrameSearcher searcher(static_cast<std::size_t>(settings.FrameSize));
  Survey survey;
  const auto channels = static_cast<std::size_t>(loaded.Channels);
  for (std::size_t c = 0; c < channels; ++c) {
    fSurveyChannel(fChannel(loaded.Signal.span(), channels, c), settings, searcher, survey);
  }
  const double share = survey.Frames == 0 ? 0.0 : 100.0 * survey.Found / survey.Frames;
  std::printf("%s: %lld of %s found a level (%.1f%%)", path.c_str(),
              static_cast<long long>(survey.Found), fCountText(survey.Frames, "frame").c_str(),
              share);
  if (survey.FirstFound >= 0) {
    std::printf(", the first at %.2f s",
                static_cast<double>(survey.FirstFound) * settings.FrameSize / info.samplerate);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: osdenoise-levelsurvey WINDOW CONFIDENCE SNR FILE...\n");
    return 2;
  }
  const auto window = static_cast<std::int32_t>(std::atoi(argv[1]));
  const double confidence = std::atof(argv[2]);
  const double snr = std::atof(argv[3]);
  int status = 0;
  for (int i = 4; i < argc; ++i) {
    try {
      fSurveyFile(argv[i], window, confidence, snr);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "osdenoise-levelsurvey: %s\n", error.what());
      status = 1;
    }
  }
  return status;
}
