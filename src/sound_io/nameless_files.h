#pragma once

#include <cerrno>
#include <string>

namespace osdenoise {

// The folder a path stands in ("." for a bare name), where a file that
// belongs beside it is made.
inline std::string fFolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file systems that cannot hold a file without a name (O_TMPFILE) say so
// in one of these ways (an old kernel takes the request for a folder).
inline bool fRefusesNamelessFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace osdenoise
