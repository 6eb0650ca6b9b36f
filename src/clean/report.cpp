#include "clean/report.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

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

// The length of the well-formed UTF-8 sequence that starts at `at`, or, as a
// negative number, that of the longest start of one there (at least its first
// byte): what a reader replaces by one U+FFFD. Overlong forms, surrogates and
// code points beyond U+10FFFF are not well formed.
int fUtf8SequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int length = 1;
  if (lead < 0x80) return length;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
  } else {
    return -1;
  }
  // The second byte's range rules out the overlong forms, the surrogates
  // (after 0xed) and what lies beyond U+10FFFF (after 0xf4).
  const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  for (int i = 1; i < length; ++i) {
    const std::size_t next = at + static_cast<std::size_t>(i);
    if (next >= text.size()) return -i;
    const unsigned char c = byte(next);
    if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf)) return -i;
  }
  return length;
}

bool fIsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const int length = fUtf8SequenceAt(text, at);
    if (length < 0) return false;
    at += static_cast<std::size_t>(length);
  }
  return true;
}

// A JSON string of valid UTF-8 whatever the bytes: the quote, the backslash
// and the control bytes escaped, and what is not UTF-8 replaced by U+FFFD.
std::string fJsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const int length = fUtf8SequenceAt(text, at);
    const auto byte = static_cast<unsigned char>(text[at]);
    if (length < 0) {
      json += "\xef\xbf\xbd";  // U+FFFD
    } else if (byte == '"' || byte == '\\') {
      json += '\\';
      json += text[at];
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      json += escape;
    } else {
      json += text.substr(at, static_cast<std::size_t>(length));
    }
    at += static_cast<std::size_t>(length < 0 ? -length : length);
  }
  return json + "\"";
}

// A name as a JSON field; one that is not UTF-8 has its bytes in hex beside
// it, under KEY_bytes, since the readable form cannot give them back.
std::string fJsonName(const std::string& key, const std::string& name) {
  std::string json = "\"" + key + "\": " + fJsonString(name);
  if (fIsUtf8(name)) return json;
  json += ", \"" + key + "_bytes\": \"";
  for (const char c : name) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
    json += hex;
  }
  return json + "\"";
}

std::string fJoined(const std::vector<std::string>& names, const std::string& between) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text.append(between);
    text.append(names[i]);
  }
  return text;
}

// The tags line, where any tag was carried or left out.
std::string fTagsText(const TagReport& tags) {
  if (tags.Carried.empty() && tags.LeftOut.empty()) return "";
  std::string text = "carried: ";
  text.append(tags.Carried.empty() ? std::string("none") : fJoined(tags.Carried, ", "));
  if (!tags.LeftOut.empty()) text.append("; left out: ").append(fJoined(tags.LeftOut, ", "));
  return text;
}

std::string fJsonList(const std::vector<std::string>& names) {
  std::vector<std::string> strings;
  for (const std::string& name : names) strings.push_back(fJsonString(name));
  std::string json = "[";
  json.append(fJoined(strings, ", ")).append("]");
  return json;
}

}  // namespace

std::string fReportText(const std::string& input, const std::string& output,
                        const CleaningResult& result) {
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
  const std::string tags = fTagsText(result.Tags);
  return tags.empty() ? text : text + line("tags", tags);
}

std::string fReportJson(const std::string& input, const std::string& output,
                        const CleaningResult& result) {
  std::string json =
      "{" + fJsonName("input", input) + ", " + fJsonName("output", output) +
      (result.Method == CleaningMethod::Spectral ? ", \"method\": \"spectral\"" : "") +
      ", \"format\": " + fJsonString(fContainerName(result.Info.format)) +
      ", \"encoding\": " + fJsonString(fEncodingName(result.Info.format)) +
      ", \"rate\": " + std::to_string(result.Info.samplerate) +
      ", \"frames\": " + std::to_string(result.SignalSamples) +
      ", \"analysis_frames\": " + std::to_string(result.Settings.FrameCount) + ", \"channels\": [";
  for (std::size_t c = 0; c < result.Channels.size(); ++c) {
    const ChannelResult& channel = result.Channels[c];
    json += (c == 0 ? "" : ", ");
    json += "{\"channel\": " + std::to_string(c + 1) +
            ", \"frames_with_level\": " + std::to_string(channel.FramesWithLevel) +
            ", \"first_level_seconds\": " + fJsonNumber(result.fFirstLevelSeconds(c)) +
            ", \"noise_floor_before_db\": " + fJsonNumber(channel.NoiseFloorBeforeDb) +
            ", \"noise_floor_after_db\": " + fJsonNumber(channel.NoiseFloorAfterDb) +
            ", \"noise_change_db\": " + fJsonNumber(channel.NoiseChangeDb) +
            ", \"level_change_db\": " + fJsonNumber(channel.LevelChangeDb) + "}";
  }
  return json + "], \"tags\": {\"carried\": " + fJsonList(result.Tags.Carried) +
         ", \"left_out\": " + fJsonList(result.Tags.LeftOut) + "}}\n";
}

}  // namespace osdenoise
