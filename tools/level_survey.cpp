// Counts, for recordings and analysis values, the frames whose own search
// finds a noise level; the others take the level of the frame before them,
// and the frames before the first level found are left as they are.
//
//   osdenoise-levelsurvey WINDOW CONFIDENCE SNR FILE...
//
// For each file it prints one line, counting the frames of every channel:
//   FILE: F of N frames found a level (P%), the first at S s
// (without the first when F is 0).

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/message_text.h"
#include "meters/channel_view.h"
#include "suppression/analysis_settings.h"
#include "suppression/noise_estimator.h"

namespace {

using namespace osdenoise;

struct Survey {
  std::int64_t Frames = 0;
  std::int64_t Found = 0;
  std::int64_t FirstFound = -1;  // frame index, the earliest over all channels
};

void fSurveyChannel(const ChannelView& samples, const AnalysisSettings& settings,
                    FrameSearcher& searcher, Survey& survey) {
  for (std::int64_t f = 0; f < settings.FrameCount; ++f) {
    double level = 0.0;
    ++survey.Frames;
    if (!fSearchFrame(fFrame(samples, settings, f), settings, searcher, level)) continue;
    ++survey.Found;
    if (survey.FirstFound < 0 || f < survey.FirstFound) survey.FirstFound = f;
  }
}

// The whole recording, channels interleaved; a tool for short test files.
std::vector<double> fReadAll(const std::string& path, SF_INFO& info) {
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
  std::vector<double> values(static_cast<std::size_t>(info.frames * info.channels));
  values.resize(static_cast<std::size_t>(
      sf_read_double(file, values.data(), static_cast<sf_count_t>(values.size()))));
  sf_close(file);
  return values;
}

void fSurveyFile(const std::string& path, std::int32_t window, double confidence, double snr) {
  SF_INFO info{};
  std::vector<double> values = fReadAll(path, info);
  const auto channels = static_cast<std::size_t>(info.channels);
  AnalysisSettings settings = fComputeSettings(window, confidence, snr, info.samplerate, 0);
  settings.FrameCount =
      fWholeFrames(static_cast<std::int64_t>(values.size() / channels), settings.FrameSize);
  FrameSearcher searcher(static_cast<std::size_t>(settings.FrameSize));
  Survey survey;
  for (std::size_t c = 0; c < channels; ++c) {
    fSurveyChannel(fChannel(values, channels, c), settings, searcher, survey);
  }
  const double share = survey.Frames == 0 ? 0.0
                                          : 100.0 * static_cast<double>(survey.Found) /
                                                static_cast<double>(survey.Frames);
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
