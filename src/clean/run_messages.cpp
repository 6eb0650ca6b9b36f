#include "clean/run_messages.h"

#include <cmath>
#include <cstdio>

#include "common/message_text.h"
#include "sound_io/format_names.h"
#include "suppression/analysis_settings.h"

namespace osdenoise {
namespace {

std::string fSecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

void fWarnNonFinite(const CleanCommand& command, const CleaningResult& result,
                    const std::function<void(const std::string&)>& say) {
  if (result.NonFiniteValues == 0) return;
  const auto channels = static_cast<std::int64_t>(result.Channels.size());
  const std::int64_t sample = result.FirstNonFinite / channels;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(sample) / result.Info.samplerate);
  const std::string channel = channels == 1 ? ""
                                            : " in channel " + std::to_string(result.FirstNonFinite % channels + 1) +
                                                  " of " + std::to_string(channels);
  const bool one = result.NonFiniteValues == 1;
  const std::string them = one ? "it" : "them";
  say(command.Input + ": " + fCountText(result.NonFiniteValues, "value") + (one ? " is" : " are") +
       " NaN or infinite, the first" + channel + " at " + seconds + " s (sample " + std::to_string(sample) +
       "); " + command.Output + (one ? " holds it as it is" : " holds them as they are") +
       (command.Method == CleaningMethod::Spectral
            ? ", and the spectral method's frames around " + them + " are left uncleaned"
            : "") +
       "; the noise floors and level changes leave " + them + " out");
}

void fWarnAfterFirstPass(const CleanCommand& command, const CleaningResult& result,
                         const std::function<void(const std::string&)>& say) {
  const std::string& input = command.Input;
  if (result.ImpossibleFrames >= 0) {
    say(input + ": its header gives " + fCountText(result.ImpossibleFrames, "frame") +
         ", more than its " + fCountText(result.FileBytes, "byte") +
         " can hold, so it is read to its end and " + command.Output +
         " is as long as what was read");
  }
  if (result.FromStream && result.ReadCount < result.ClaimedValues) {
    say(input + ": only " + std::to_string(result.ReadCount) + " of " +
         fCountText(result.ClaimedValues, "value") +
         " came before the stream ended (it is cut off or damaged); " + command.Output +
         " is as long as what was read");
  }
  if (result.ExpectedValues >= 0 && result.ReadCount < result.ExpectedValues) {
    say(input + ": only " + std::to_string(result.ReadCount) + " of " +
         fCountText(result.ExpectedValues, "value") +
         " could be read (the file is cut off or damaged); the rest is silent in " +
         command.Output);
  }
  const AnalysisSettings& settings = result.Settings;
  if (settings.FrameCount == 0 && command.Method == CleaningMethod::Time) {
    say(input + ": holds " + fCountText(result.SignalSamples, "frame") +
         ", fewer than one analysis frame of " + fCountText(settings.FrameSize, "sample") +
         ", so " + command.Output + " is silent; use a longer recording or a shorter --window");
  }
  const std::size_t channels = result.Channels.size();
  const std::string snr = " at --snr " + fNumberText(command.Values.SNR);
  // A frame without a level takes a level of 0, which leaves its samples as
  // they were only while alpha times 0 is 0.
  const bool finiteAlpha = std::isfinite(command.Values.Alpha);
  const std::string noNumber = ", and --alpha " + fNumberText(command.Values.Alpha) +
                               " times a level of 0 is no number, so ";
  const std::string written = " (written as silence, or as NaN in a floating-point encoding)";
  for (const LateLevel& late : fLateLevels(result)) {
    const std::string where = channels == 1
                                  ? input
                                  : input + ", channel " + std::to_string(late.Channel + 1) +
                                        " of " + std::to_string(channels);
    const std::string time = fSecondsText(late.FirstSeconds);
    const std::string what =
        late.NoneFound
            ? ": no frame showed a measurable noise level" + snr +
                  (finiteAlpha ? ", so nothing was taken away"
                               : noNumber + "every sample became NaN" + written)
            : ": no frame before " + time + " s showed a measurable noise level" + snr +
                  (finiteAlpha
                       ? ", so the first " + time + " s are left as they were"
                       : noNumber + "the samples of the first " + time + " s became NaN" + written);
    say(where + what + "; a larger --snr finds levels in more frames");
  }
}

// OUTPUT is written in the recording's own format: a name that says
// otherwise would mislead whoever opens it.
void fCheckRecording(const CleanCommand& command, const SF_INFO& info) {
  if (command.Method == CleaningMethod::Time) {
    fCheckWindow(command, info.samplerate);
  } else {
    fCheckSpectralRate(command, info.samplerate);
  }
  if (!fExtensionNamesOtherContainer(command.Output, info.format)) return;
  throw UsageError(
      command.Output + ": its extension names another container than " + command.Input +
      ", which is " + fContainerName(info.format) + ", the format OUTPUT is written in; name it ." +
      fContainerExtension(info.format) + ", or convert the recording with another tool first");
}

}  // namespace osdenoise
