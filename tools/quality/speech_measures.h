#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace osdenoise::quality {

// How a processed signal p relates to the clean speech c it holds: the gain g
// that makes g·c closest to p (least squares, g = <p, c> / <c, c>), and the
// signal-to-noise ratio after that match, 10·log10(|g·c|² / |p − g·c|²) dB.
// A gain change alone leaves the ratio as it is; +inf when p is g·c exactly.
struct SpeechMatch {
  double Gain = 0.0;
  double SnrDb = 0.0;
};

// Throws std::invalid_argument when the lengths differ or the clean signal is silent.
SpeechMatch fMatchSpeech(std::span<const double> Clean, std::span<const double> Processed);

// The frames of `FrameLength` values, from the start of `Clean`, that hold no
// speech: those whose energy lies more than `DynamicRangeDb` below the loudest
// frame's (a silent frame is always one). A last part frame counts as a frame.
std::vector<bool> fSpeechFreeFrames(std::span<const double> Clean, std::int64_t FrameLength,
                                    double DynamicRangeDb);

// The mean power of `Clean` over the frames that hold speech.
double fActiveSpeechPower(std::span<const double> Clean, const std::vector<bool>& SpeechFree,
                          std::int64_t FrameLength);

// How much the processed signal's energy in the speech-free frames differs
// from the noisy input's there, in dB (negative: noise taken away). Throws
// std::invalid_argument when the lengths differ or no frame is speech-free.
double fNoiseChangeDb(std::span<const double> Noisy, std::span<const double> Processed,
                      const std::vector<bool>& SpeechFree, std::int64_t FrameLength);

// The lag d, with |d| ≤ MaxLag, at which Signal[i + d] best matches
// Reference[i]: the largest value of their cross-correlation; of equal
// values, the one nearest zero.
std::int64_t fFindLag(std::span<const double> Reference, std::span<const double> Signal,
                      std::int64_t MaxLag);

// Signal[i + Lag] for i from 0 to Length − 1, zero where that lies outside it.
std::vector<double> fAlign(std::span<const double> Signal, std::int64_t Lag, std::int64_t Length);

}  // namespace osdenoise::quality
