#pragma once

#include <string>

namespace osdenoise {

// The folder part of a path with its closing slash ("" for a bare name):
// what a name relative to the same folder is put after.
inline std::string fFolderPrefix(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The last part of a path, after its folder.
inline std::string fBaseName(const std::string& path) {
  return path.substr(fFolderPrefix(path).size());
}

// The folder a path stands in ("." for a bare name), where a file that
// belongs beside it is made.
inline std::string fFolderOf(const std::string& path) {
  const std::string prefix = fFolderPrefix(path);
  if (prefix.empty()) return ".";
  return prefix.size() == 1 ? prefix : prefix.substr(0, prefix.size() - 1);
}

}  // namespace osdenoise
