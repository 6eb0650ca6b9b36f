#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound_io/tags.h"
#include "suppression/analysis_settings.h"

namespace osdenoise {

// The five values that tune a cleaning.
struct CleaningValues {
  std::int32_t Window = 20;  // analysis frame length in milliseconds
  double Confidence = 0.95;  // confidence level of the bound on the start rank
  double SNR = 5.0;          // expected signal-to-noise amplitude ratio
  double Alpha = 1.5;        // over-subtraction factor
  double Beta = 0.1;         // floor factor for samples driven below zero
};

// What one channel of the recording gave.
struct ChannelResult {
  // The analysis frames whose own search found a level (the others keep the
  // level before them), and the first of them; -1 for none.
  std::int64_t FramesWithLevel = 0;
  std::int64_t FirstFrameWithLevel = -1;
  // The RMS level of the quietest tenth of the channel's 20 ms frames, in
  // dB of full scale, in the recording and in the values written; NaN when
  // it has no whole 20 ms frame or the run measures nothing, and for the
  // output until the analysis is over.
  double NoiseFloorBeforeDb = 0.0;
  double NoiseFloorAfterDb = 0.0;
  // How much the values written differ in level from the recording, in dB,
  // over the recording's quietest tenth of 20 ms frames (the frames of its
  // noise floor: the pauses, in speech) and over all of them; NaN without a
  // whole 20 ms frame, where both are silent or the run measures nothing,
  // and until the analysis is over.
  double NoiseChangeDb = 0.0;
  double LevelChangeDb = 0.0;
};

// How the noise is found and taken away: frame by frame from the sorted
// sample magnitudes, the level taken off every sample (the time-domain
// method, osdenoise's); or band by band from each band's quiet moments
// around each frame, each band weighted by its own signal-to-noise ratio
// (the spectral method).
enum class CleaningMethod { Time, Spectral };

// What a cleaning found and did.
struct CleaningResult {
  CleaningMethod Method = CleaningMethod::Time;
  SF_INFO Info{};                    // the recording's description, which the output shares
  AnalysisSettings Settings;         // FrameCount for the recording's length
  std::int64_t ReadCount = 0;        // values read
  std::int64_t ExpectedValues = -1;  // values the header gives; -1 when it gives no length
  std::int64_t SignalSamples = 0;    // frames of the recording: as the header gives, else as read
  // The frames a header claims beyond what its file's bytes can hold, taken
  // as no length; -1 for none. FileBytes is the file's size.
  std::int64_t ImpossibleFrames = -1;
  std::int64_t FileBytes = 0;
  // Whether the recording came through a stream (a FIFO, a device), which is
  // never padded, and the values its header gives where it gives a length
  // the bytes could hold (-1 otherwise).
  bool FromStream = false;
  std::int64_t ClaimedValues = -1;
  std::int64_t Written = 0;  // values written; 0 until the output is complete
  // The values read that are not finite (NaN, infinities), and the first of
  // them as an index among the interleaved values; -1 for none. The noise
  // floors and level changes leave out the frames that hold them.
  std::int64_t NonFiniteValues = 0;
  std::int64_t FirstNonFinite = -1;
  std::vector<ChannelResult> Channels;
  // The tags carried through TagLib and those left out, where asked for.
  TagReport Tags;

  // The time in seconds at which channel c's first level was found; NaN for none.
  double fFirstLevelSeconds(std::size_t c) const;
};

// A channel whose frames found no level, so that it comes out as it was but
// for its silent tail, or found the first only a tenth of the recording or
// more in, so that it is left as it was up to there.
struct LateLevel {
  std::size_t Channel = 0;
  bool NoneFound = false;
  double FirstSeconds = 0.0;  // when one was found
};
std::vector<LateLevel> fLateLevels(const CleaningResult& result);

}  // namespace osdenoise
