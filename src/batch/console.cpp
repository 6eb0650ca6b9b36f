/*
 * Writes messages and the progress line to a private copy of standard error, and makes names fit
 * to show or to paste into a shell. fSay and fShow build their whole text first and send it
 * through fWrite under one mutex, so lines from different threads do not mix.
 */
#include "batch/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace osdenoise {

// The copy gets a number of at least 3 and is closed on exec, so started programs do not inherit
// it.
Console::Console() : descriptor_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {
  if (descriptor_ < 0) descriptor_ = STDERR_FILENO;
  terminal_ = isatty(descriptor_) == 1;
}

Console::~Console() {
  if (descriptor_ != STDERR_FILENO) close(descriptor_);
}

Console& fConsole() {
  static Console console;
  return console;
}

void Console::fWrite(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(descriptor_, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // On other errors the rest of the message is dropped; there is no further place to report it.
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

void Console::fSay(const std::string& text) {
  const std::lock_guard lock(mutex_);
  // Carriage return and ESC [ K wipe the progress line before the message takes its place.
  fWrite(std::string(terminal_ ? "\r\x1b[K" : "") + "osdenoise-batch: " + fVisibleText(text) + "\n");
  shown_ = false;
}

void Console::fShow(std::int64_t done, std::int64_t total, const std::string& name) {
  if (!terminal_) return;
  const std::lock_guard lock(mutex_);
  fWrite("\r\x1b[K" + std::to_string(done) + " of " + std::to_string(total) + ": " +
         fVisibleText(name));
  shown_ = true;
}

void Console::fFinish() {
  const std::lock_guard lock(mutex_);
  if (shown_) fWrite("\r\x1b[K");
  shown_ = false;
  // From here on fShow does nothing and fSay writes no control sequences.
  terminal_ = false;
}

std::string fVisibleText(const std::string& text) {
  std::string visible;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 on are kept, so UTF-8 stays readable; a line break becomes \012.
    if (byte >= 0x20 && byte != 0x7f) {
      visible += c;
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\%03o", byte);
    visible += escape;
  }
  return visible;
}

std::string fShellWord(const std::string& word) {
  // An empty word counts as not plain and comes out as '', since a bare one would vanish.
  bool plain = !word.empty();
  bool control = false;
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("_./=+,:@%-").find(c) != std::string_view::npos;
    plain = plain && safe;
    control = control || byte < 0x20 || byte == 0x7f;
  }
  if (plain) return word;
  if (!control) {
    std::string quoted = "'";
    // A single quote closes the quoting, stands escaped and opens it again: it's becomes
    // 'it'\''s'.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  std::string quoted = "$'";
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace osdenoise
