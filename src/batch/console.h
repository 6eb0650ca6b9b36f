#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace osdenoise {

// Standard error, shared by the threads of a batch: each message goes out
// whole, as one write, prefixed with the program's name; on a terminal a
// line shows which recording started last and how far the run is, and
// each message first clears it. It writes through a copy of the descriptor
// taken when it is made, so that the moments in which the core sends
// descriptor 2 away (as a recording is opened) lose none of its messages.
class Console {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  // Says `text`, its control bytes shown as \ooo escapes (as ls -b shows
  // them), so that no name can drive the terminal.
  void fSay(const std::string& text);
  // Shows the progress line, on a terminal: `done` of `total`, and the name.
  void fShow(std::int64_t done, std::int64_t total, const std::string& name);
  // Clears the progress line for good.
  void fFinish();
  bool fIsTerminal() const { return terminal_; }

 private:
  void fWrite(const std::string& text);
  std::mutex mutex_;
  int descriptor_ = -1;
  bool terminal_ = false;
  bool shown_ = false;
};

// The program's one console, made on first use.
Console& fConsole();

// `text` with each control byte written as a backslash and three octal digits.
std::string fVisibleText(const std::string& text);

// `word` as a shell reads it back: bare where it holds only safe characters,
// else in single quotes, and as $'...' with octal escapes where it holds
// control bytes.
std::string fShellWord(const std::string& word);

}  // namespace osdenoise
