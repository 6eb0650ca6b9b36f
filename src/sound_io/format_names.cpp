/*
 * Looks up names and extensions in libsndfile's own format tables, and checks a path's extension
 * against them. The lookups first mask the format down to its container or encoding bits, since
 * the library lists the two separately. No open file is needed, so the commands get a null handle.
 */
#include "sound_io/format_names.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "common/paths.h"

namespace osdenoise {
namespace {

std::string fInfoName(int format, bool extension) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0) return "";
  const char* text = extension ? info.extension : info.name;
  return text == nullptr ? "" : text;
}

// Other extensions in common use for the library's containers, and the
// extension the library gives each.
constexpr std::pair<const char*, const char*> kAliases[] = {
    {"aif", "aiff"}, {"aifc", "aiff"}, {"snd", "au"},  {"ogg", "oga"},
    {"opus", "oga"}, {"mp3", "m1a"},   {"mp2", "m1a"}, {"svx", "iff"},
};

std::string fLowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string fContainerName(int format) { return fInfoName(format & SF_FORMAT_TYPEMASK, false); }
std::string fEncodingName(int format) { return fInfoName(format & SF_FORMAT_SUBMASK, false); }
std::string fContainerExtension(int format) { return fInfoName(format & SF_FORMAT_TYPEMASK, true); }

bool fExtensionNamesOtherContainer(const std::string& path, int format) {
  const std::string name = fBaseName(path);
  const std::size_t dot = name.find_last_of('.');
  // A leading dot marks a hidden file, so ".wav" alone has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = fLowerCase(name.substr(dot + 1));
  // "x.OGG" gives "ogg" and then "oga", the spelling that the comparison below expects.
  for (const auto& [alias, canonical] : kAliases) {
    if (extension == alias) extension = canonical;
  }
  // RF64 is WAV grown past 4 GiB, and its files are named .wav as often.
  if (extension == "wav" && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) return false;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  bool named = false;
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    // The index goes in through this field, and the call replaces it with the container's code.
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
    if (info.extension == nullptr || extension != info.extension) continue;
    if (info.format == (format & SF_FORMAT_TYPEMASK)) return false;
    // Containers can share an extension, so a mismatch is only noted here and a later match can
    // still return false.
    named = true;
  }
  return named;
}

}  // namespace osdenoise
