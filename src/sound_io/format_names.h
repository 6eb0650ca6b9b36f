#pragma once

#include <string>

namespace osdenoise {

// libsndfile's names for the container and the encoding of `format` (as in
// SF_INFO), such as "WAV (Microsoft)" and "Signed 16 bit PCM"; "" where it
// has none.
std::string fContainerName(int format);
std::string fEncodingName(int format);
// The file name extension the library gives the container, such as "flac".
std::string fContainerExtension(int format);

// Whether the extension of the file name `path` names a container, and one
// other than that of `format`. A name without an extension, or with one
// that names no container, names none.
bool fExtensionNamesOtherContainer(const std::string& path, int format);

}  // namespace osdenoise
