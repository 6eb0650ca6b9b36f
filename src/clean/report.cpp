/*
 * Turns the result of a finished run into text for people or into one JSON object, and leaves the
 * printing to the caller. Both forms start with facts about the whole recording and then go
 * through the channels in order, numbering them from 1. They differ in how they show a missing
 * value: the text says "none", while JSON gets null. Small helpers format the decibels, numbers
 * and strings, so that both functions only put pieces together.
 */
#include "clean/report.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "common/message_text.h"
#include "sound_io/format_names.h"

namespace osdenoise {
namespace {

std::string fFormatText(const SF_INFO& info) {
  return fContainerName(info.format) + ", " + fEncodingName(info.format);
}

// NaN stands for a value that could not be given. An infinite value is still printed, as "-inf dB"
// for example.
std::string fDecibelText(double decibels) {
  if (std::isnan(decibels)) return "none";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dB", decibels);
  return text;
}

// A JSON number: the shortest text that reads back as the same double;
// null for what is not a number.
std::string fJsonNumber(double value) { return std::isfinite(value) ? fNumberText(value) : "null"; }

std::string fJsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test for control
    // characters below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20) {
      // The escape takes six characters and the closing null, seven bytes in all.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      json += escape;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

}  // namespace

std::string fReportText(const std::string& input, const std::string& output,
                        const CleaningResult& result) {
  // Pads the label to 11 characters and adds a space, so values line up from column 13. "channel
  // 100" just fits; a longer label pushes its value to the right.
  const auto line = [](const std::string& label, const std::string& value) {
    char start[32];
    std::snprintf(start, sizeof start, "%-11s ", label.c_str());
    return start + value + "\n";
  };
  std::string text = line("input", input) + line("output", output) +
                     (result.Method == CleaningMethod::Spectral ? line("method", "spectral") : "") +
                     line("format", fFormatText(result.Info)) +
                     line("rate", std::to_string(result.Info.samplerate) + " Hz") +
                     line("frames", std::to_string(result.SignalSamples));
  const std::string frames = std::to_string(result.Settings.FrameCount);
  for (std::size_t c = 0; c < result.Channels.size(); ++c) {
    const ChannelResult& channel = result.Channels[c];
    std::string first = "none";
    // A negative index means that no frame of the channel had a level, and "none" then stands.
    if (channel.FirstFrameWithLevel >= 0) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.2f s", result.fFirstLevelSeconds(c));
      first = seconds;
    }
    text += line("channel " + std::to_string(c + 1),
                 std::to_string(channel.FramesWithLevel) + " of " + frames +
                     " frames found a level, the first at " + first + "; noise floor " +
                     fDecibelText(channel.NoiseFloorBeforeDb) + " before, " +
                     fDecibelText(channel.NoiseFloorAfterDb) + " after; change " +
                     fDecibelText(channel.NoiseChangeDb) + " in the quietest tenth, " +
                     fDecibelText(channel.LevelChangeDb) + " overall");
  }
  return text;
}

std::string fReportJson(const std::string& input, const std::string& output,
                        const CleaningResult& result) {
  // The method key appears only for the spectral method, so a reader has to take its absence to
  // mean the time method.
  std::string json = "{\"input\": " + fJsonString(input) + ", \"output\": " + fJsonString(output) +
                     (result.Method == CleaningMethod::Spectral ? ", \"method\": \"spectral\"" : "") +
                     ", \"format\": " + fJsonString(fContainerName(result.Info.format)) +
                     ", \"encoding\": " + fJsonString(fEncodingName(result.Info.format)) +
                     ", \"rate\": " + std::to_string(result.Info.samplerate) +
                     ", \"frames\": " + std::to_string(result.SignalSamples) +
                     ", \"analysis_frames\": " + std::to_string(result.Settings.FrameCount) +
                     ", \"channels\": [";
  for (std::size_t c = 0; c < result.Channels.size(); ++c) {
    const ChannelResult& channel = result.Channels[c];
    // The comma goes before each object but the first, so a result without channels gives a valid
    // empty array.
    json += (c == 0 ? "" : ", ");
    // The measured values go through fJsonNumber because JSON has no way to write NaN or infinity.
    json += "{\"channel\": " + std::to_string(c + 1) +
            ", \"frames_with_level\": " + std::to_string(channel.FramesWithLevel) +
            ", \"first_level_seconds\": " + fJsonNumber(result.fFirstLevelSeconds(c)) +
            ", \"noise_floor_before_db\": " + fJsonNumber(channel.NoiseFloorBeforeDb) +
            ", \"noise_floor_after_db\": " + fJsonNumber(channel.NoiseFloorAfterDb) +
            ", \"noise_change_db\": " + fJsonNumber(channel.NoiseChangeDb) +
            ", \"level_change_db\": " + fJsonNumber(channel.LevelChangeDb) + "}";
  }
  return json + "]}\n";
}

}  // namespace osdenoise
