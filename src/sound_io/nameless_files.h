#pragma once

#include <cerrno>

namespace osdenoise {

// The file systems that cannot hold a file without a name (O_TMPFILE) say so
// in one of these ways (an old kernel takes the request for a folder).
inline bool fRefusesNamelessFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace osdenoise
