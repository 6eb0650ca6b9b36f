#pragma once

#include <cstdint>

#include "common/setting_refused.h"
#include "meters/channel_view.h"

namespace osdenoise {

// Values derived once per run and shared by both passes over the frames.
struct AnalysisSettings {
  std::int32_t FrameSize = 0;     // L, samples per frame, always even
  std::int64_t FrameCount = 0;    // F, whole frames in the recording
  double ConfidenceMargin = 0.0;  // half-width of the median rank's interval, as a fraction of L
  std::int32_t StartRank = 0;     // rank, counted from 1, where each frame's search begins
  std::int32_t ChiDegrees = 0;    // degrees of freedom of the chi law
  double ChiMean = 0.0;           // mean of that chi law at unit scale
  double ThresholdFactor = 0.0;   // detection threshold in units of the noise scale
};

// The upper neighbour of a frame's largest magnitude in the crossing search:
// finite, so that any finite threshold up to it still lies below it.
inline constexpr double kUpperSentinel = 1e300;

// Frame j covers samples j·FrameSize to j·FrameSize + FrameSize − 1, for the
// FrameCount whole frames; the samples after the last whole frame belong to
// no frame.
inline ChannelView fFrame(const ChannelView& samples, const AnalysisSettings& settings,
                          std::int64_t frame) {
  return samples.fPart(static_cast<std::size_t>(frame) * settings.FrameSize,
                       static_cast<std::size_t>(settings.FrameSize));
}

// The whole frames of `FrameSize` samples in `samples`; fewer samples than
// one frame hold none.
inline std::int64_t fWholeFrames(std::int64_t samples, std::int32_t FrameSize) {
  return samples / FrameSize;
}

// The windows, in whole milliseconds, that give a frame at `SampleRate`:
// Shortest to Longest, none when Longest < Shortest.
struct WindowLimits {
  std::int64_t Shortest = 0;
  std::int64_t Longest = 0;
};
WindowLimits fWindowLimits(std::int32_t SampleRate);

// Throws SettingRefused when `Window` gives no frame at `SampleRate`.
void fCheckWindow(std::int32_t Window, std::int32_t SampleRate);

// The checks that need no recording: throws SettingRefused for a window
// that gives no frame at any rate, and for a confidence of 1 or more.
void fCheckWindowAtAnyRate(std::int32_t Window);
void fCheckConfidence(double Confidence);

// Derives the settings from the analysis window (ms), the confidence level,
// the expected signal-to-noise ratio, the sample rate (Hz) and the number of
// samples. Throws SettingRefused for a frame shorter than two samples or a
// confidence of 1 or more, for which the method has no defined result.
AnalysisSettings fComputeSettings(std::int32_t Window, double Confidence, double SNR,
                                  std::int32_t SampleRate, std::int64_t SignalSamples);

// The same settings for a recording of `SignalSamples` samples: its whole
// frames, once its length is known.
inline AnalysisSettings fForLength(AnalysisSettings settings, std::int64_t SignalSamples) {
  settings.FrameCount = fWholeFrames(SignalSamples, settings.FrameSize);
  return settings;
}

}  // namespace osdenoise
