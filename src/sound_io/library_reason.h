#pragma once

#include <string>

namespace osdenoise {

// The library's reason, without the full stop it ends with, to go inside a sentence.
inline std::string fLibraryReason(const char* text) {
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
  return reason;
}

}  // namespace osdenoise
