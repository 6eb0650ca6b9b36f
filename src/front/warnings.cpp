/*
 * Turns the figures of a cleaning run into sentences for the user; nothing is printed here, the
 * caller gets the texts back. Warnings from the analysis come as a list, first those about the
 * recording's length, then one for each channel whose noise level came late or never. Values that
 * are not finite get a separate, optional sentence. The Spelling passed in supplies the names of
 * the output and the settings, so the same code serves front ends that name them differently.
 */
#include "front/warnings.h"

#include <cmath>
#include <cstdio>

#include "common/message_text.h"

namespace osdenoise {
namespace {

void fAddShortRecordingWarnings(const std::string& input, const CleaningResult& result,
                                const Spelling& spelling, std::vector<std::string>& warnings) {
  const std::string& output = spelling.Output;
  // A negative count means there is nothing to report; 0 still gives the warning.
  if (result.ImpossibleFrames >= 0) {
    warnings.push_back(input + ": its header gives " + fCountText(result.ImpossibleFrames, "frame") +
                       ", more than its " + fCountText(result.FileBytes, "byte") +
                       " can hold, so it is read to its end and " + output +
                       " is as long as what was read");
  }
  // For a stream the output shrinks to what was read, unlike the case below, where it keeps the
  // expected length and its tail is silent.
  if (result.FromStream && result.ReadCount < result.ClaimedValues) {
    warnings.push_back(input + ": only " + std::to_string(result.ReadCount) + " of " +
                       fCountText(result.ClaimedValues, "value") +
                       " came before the stream ended (it is cut off or damaged); " + output +
                       " is as long as what was read");
  }
  // A negative ExpectedValues switches this check off. With 1000 expected and 600 read, the text
  // says "only 600 of 1000 values could be read".
  if (result.ExpectedValues >= 0 && result.ReadCount < result.ExpectedValues) {
    warnings.push_back(input + ": only " + std::to_string(result.ReadCount) + " of " +
                       fCountText(result.ExpectedValues, "value") +
                       " could be read (the file is cut off or damaged); the rest is silent in " +
                       output);
  }
  // The spectral method's frames overlap the recording's ends: any sample
  // lies in one.
  if (result.Settings.FrameCount == 0 && result.Method == CleaningMethod::Time) {
    // Two kinds of frame meet in this sentence: the recording's own, counted by SignalSamples, and
    // the analysis frame of FrameSize samples. With 300 and 882 it reads "holds 300 frames, fewer
    // than one analysis frame of 882 samples".
    warnings.push_back(input + ": holds " + fCountText(result.SignalSamples, "frame") +
                       ", fewer than one analysis frame of " +
                       fCountText(result.Settings.FrameSize, "sample") + ", so " + output +
                       " is silent; use a longer recording or a shorter " + spelling.Window);
  }
}

// Said once for each channel it concerns.
void fAddLateLevelWarnings(const std::string& input, const CleaningValues& values,
                           const CleaningResult& result, const Spelling& spelling,
                           std::vector<std::string>& warnings) {
  const std::size_t channels = result.Channels.size();
  const std::string snr = " at " + spelling.SNR + " " + fNumberText(values.SNR);
  // A frame without a level takes a level of 0, which leaves its samples as
  // they were only while alpha times 0 is 0.
  const bool finiteAlpha = std::isfinite(values.Alpha);
  // Infinity or NaN times 0 is NaN in floating point, so with such an alpha the samples without a
  // level are lost rather than left alone. This text is used only when finiteAlpha is false.
  const std::string noNumber = ", and " + spelling.Alpha + " " + fNumberText(values.Alpha) +
                               " times a level of 0 is no number, so ";
  const std::string written = " (written as silence, or as NaN in a floating-point encoding)";
  for (const LateLevel& late : fLateLevels(result)) {
    // Channels are counted from 0 in the result and from 1 in the message: Channel 1 of a stereo
    // recording reads "channel 2 of 2". A one-channel recording needs no number.
    const std::string where = channels == 1
                                  ? input
                                  : input + ", channel " + std::to_string(late.Channel + 1) +
                                        " of " + std::to_string(channels);
    const std::string time = fSecondsText(late.FirstSeconds);
    // Two questions choose among four texts: whether the channel had any level at all or only a
    // late one, and whether alpha times 0 leaves the samples unchanged or makes them NaN.
    const std::string what =
        late.NoneFound
            ? ": no frame showed a measurable noise level" + snr +
                  (finiteAlpha ? ", so nothing was taken away"
                               : noNumber + "every sample became NaN" + written)
            : ": no frame before " + time + " s showed a measurable noise level" + snr +
                  (finiteAlpha
                       ? ", so the first " + time + " s are left as they were"
                       : noNumber + "the samples of the first " + time + " s became NaN" + written);
    warnings.push_back(where + what + "; a larger " + spelling.SNR + " finds levels in more frames");
  }
}

}  // namespace

std::vector<std::string> fAnalysisWarnings(const std::string& input, const CleaningValues& values,
                                           const CleaningResult& result, const Spelling& spelling) {
  std::vector<std::string> warnings;
  fAddShortRecordingWarnings(input, result, spelling, warnings);
  fAddLateLevelWarnings(input, values, result, spelling, warnings);
  return warnings;
}

// The spectral method also leaves the frames that hold them as they were.
std::optional<std::string> fNonFiniteWarning(const std::string& input, const CleaningResult& result,
                                             const Spelling& spelling) {
  if (result.NonFiniteValues == 0) return std::nullopt;
  const auto channels = static_cast<std::int64_t>(result.Channels.size());
  // FirstNonFinite indexes the interleaved values, so the quotient is the position in time and the
  // remainder is the channel. With 2 channels, value 88201 is sample 44100 of channel 2, which at
  // 44100 Hz stands at 1.000 s. The sample number is printed counted from 0, the channel from 1.
  const std::int64_t sample = result.FirstNonFinite / channels;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f",
                static_cast<double>(sample) / result.Info.samplerate);
  const std::string channel =
      channels == 1 ? ""
                    : " in channel " + std::to_string(result.FirstNonFinite % channels + 1) +
                          " of " + std::to_string(channels);
  // The verb and the pronouns must all agree with the count, so each place that refers to the
  // values takes its form from this flag.
  const bool one = result.NonFiniteValues == 1;
  const std::string them = one ? "it" : "them";
  return input + ": " + fCountText(result.NonFiniteValues, "value") + (one ? " is" : " are") +
         " NaN or infinite, the first" + channel + " at " + seconds + " s (sample " +
         std::to_string(sample) + "); " + spelling.Output +
         (one ? " holds it as it is" : " holds them as they are") +
         (result.Method == CleaningMethod::Spectral
              ? ", and the spectral method's frames around " + them + " are left uncleaned"
              : "") +
         "; the noise floors and level changes leave " + them + " out";
}

std::string fSecondsText(double seconds) {
  char text[32];
  // Rounds to one decimal, so 12.34 gives "12.3"; snprintf cuts a text too long for the buffer
  // instead of writing past it.
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace osdenoise
