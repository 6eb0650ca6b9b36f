#pragma once

#include <sndfile.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sound_io/output_replacement.h"
#include "sound_io/tags.h"
#include "suppression/analysis_settings.h"

namespace osdenoise {

// About 2 MiB of values per block: enough frames to keep every core busy,
// few enough that a handful of blocks in flight cost little memory.
inline constexpr std::int64_t kDefaultBlockValues = std::int64_t{1} << 18;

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
  // it has no whole 20 ms frame, and after the first pass for the output.
  double NoiseFloorBeforeDb = 0.0;
  double NoiseFloorAfterDb = 0.0;
  // How much the values written differ in level from the recording, in dB,
  // over the recording's quietest tenth of 20 ms frames (the frames of its
  // noise floor: the pauses, in speech) and over all of them; NaN without a
  // whole 20 ms frame or where both are silent, and after the first pass.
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
  std::int64_t Written = 0;  // values written; 0 until the second pass has run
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

// Called after each block of each pass (1 or 2) on the calling thread with
// the values done so far and the values in all; the first pass's total is -1
// when the recording's header leaves its length unknown. It may throw to
// stop the run, which then leaves no trace.
using BlockProgress =
    std::function<void(int pass, std::int64_t valuesDone, std::int64_t valuesTotal)>;

struct RunOptions {
  // Values per block, rounded down to whole analysis frames of every channel
  // (at least one frame). The output does not depend on it.
  std::int64_t BlockValues = kDefaultBlockValues;
  // Threads for the frames' searches and the subtraction; 0 for every CPU
  // the process may use. The output does not depend on it.
  int Threads = 0;
  // Whether the passes may read each block in pieces at once, where the
  // recording allows it (see RecordingSource::fReadInPieces); false reads
  // it from start to end on one handle. The output does not depend on it.
  bool ReadInPieces = true;
  // How the noise is found and taken away.
  CleaningMethod Method = CleaningMethod::Time;
  // Whether a file under the output's name is replaced, or kept (the run
  // then throws NameTaken, also for one that comes while it works).
  EarlierFile EarlierOutput = EarlierFile::Replaced;
  BlockProgress Progress;
  // Whether every tag TagLib reads travels too (see sound_io/tags.h), not
  // only those libsndfile carries.
  bool CarryTags = false;
  // Times of last access and modification for the result, as a copy with
  // cp -p takes them from the recording; none leaves the result's own.
  std::optional<std::array<timespec, 2>> Times;
  // Told, in a sentence that starts with the file's name, what of the
  // recording's metadata is left out.
  std::function<void(const std::string&)> Warn;
  // Runs once the recording's header has been read, before anything is
  // derived from it or the output is touched; it may throw to refuse the
  // recording.
  std::function<void(const SF_INFO&)> CheckRecording;
  // Runs between the passes with what the first pass found (Written 0, the
  // output's floors NaN).
  std::function<void(const CleaningResult&)> AfterFirstPass;
};

// Cleans the recording at `inputPath` into `outputPath`, which is replaced
// only once the new file is complete (it may be the recording itself).
// The time-domain method reads the recording twice in blocks: the first
// pass finds every frame's level per channel, the levels are capped at their
// channel's mean, the second pass subtracts them and writes. The spectral
// method reads it once (see fCleanSpectrally). Throws SettingRefused, before the
// output is touched, for values that give no defined result at the
// recording's rate, and Failure (leaving no temporary file and an earlier
// file at `outputPath` as it was) when the run cannot be completed.
CleaningResult fCleanRecording(const std::string& inputPath, const std::string& outputPath,
                               const CleaningValues& values, const RunOptions& options = {});

}  // namespace osdenoise
