#include "common/message_text.h"

#include <charconv>

namespace osdenoise {

std::string fNumberText(double value) {
  // Enough for the longest shortest form, such as -2.2250738585072014e-308.
  char text[32];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string fCountText(std::int64_t count, std::string_view thing) {
  std::string text = std::to_string(count) + " ";
  text += thing;
  if (count != 1) text += 's';
  return text;
}

}  // namespace osdenoise
