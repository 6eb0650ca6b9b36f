/*
 * Builds the pieces of wording that messages share: numbers, counts with their noun, and advice
 * for when file handles run out.
 */
#include "common/message_text.h"

#include <sys/resource.h>

#include <cerrno>
#include <charconv>

namespace osdenoise {

std::string fNumberText(double value) {
  // Enough for the longest shortest form, such as -2.2250738585072014e-308.
  char text[32];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no closing null, so the end it returns marks the length.
  return std::string(text, result.ptr);
}

std::string fCountText(std::int64_t count, std::string_view thing) {
  std::string text = std::to_string(count) + " ";
  text += thing;
  if (count != 1) text += 's';
  return text;
}

bool fIsOutOfFileHandles(int error) { return error == EMFILE || error == ENFILE; }

std::string fOutOfFileHandlesText(int error) {
  if (error == ENFILE) {
    return "the system has too many open files; run again once fewer are open";
  }
  // rlim_cur is the soft limit, the one that a failing open ran into. If it cannot be read or is
  // unlimited, the sentence says "no more" instead of a number.
  rlimit limit{};
  const std::string most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? "at most " + std::to_string(limit.rlim_cur)
                               : "no more";
  return "too many open files (this process may hold " + most +
         " at once); raise the limit, as with ulimit -n, and run again";
}

}  // namespace osdenoise
