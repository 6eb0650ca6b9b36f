#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace osdenoise {

// A one-line account of how far a run of two passes has got, such as
// "osdenoise: pass 1 of 2, 37 %, about 12 s left", drawn on a terminal and
// rewritten in place. Short runs show nothing: the line appears only once the
// run has lasted a second, and is redrawn at most ten times a second. The
// percent is of the whole run, the two passes weighing the same (both read
// the whole recording); the time left follows from the rate so far.
//
// Not thread-safe: construct it and call every member from one thread (the
// one that reads and writes the recording). Anything else that thread prints
// to the same terminal, on standard output or standard error, goes after
// fClear(), or the text lands in the middle of the line. Keep the display in
// the scope that runs the passes, so that a failure unwinding out of it
// erases the line before the failure's message is printed.
class ProgressDisplay {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Draws on standard error if it is a terminal, else never writes anything.
  ProgressDisplay();
  // Draws on `stream` if `isTerminal`, timed by `clock`; the run starts now.
  ProgressDisplay(std::FILE* stream, bool isTerminal, Clock clock);
  // Erases the line if it is shown.
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Pass 1 or 2 has handled `done` of its `total` units (frames or values,
  // the same total in both passes); redraws the line if it is due.
  void fUpdate(int pass, std::int64_t done, std::int64_t total);
  // Erases the line for now; the next fUpdate draws it again at once.
  void fClear();
  // Erases the line for good: later updates draw nothing.
  void fFinish();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  bool fDue(TimePoint now) const;
  void fWrite(const std::string& text);

  std::FILE* stream_;
  bool active_;
  Clock clock_;
  TimePoint start_;
  TimePoint lastDrawn_{};
  bool shown_ = false;
};

// The line's text for a run that has done `fraction` (0 to 1) of its work in
// `elapsed`, now in the given pass of two.
std::string fProgressText(int pass, double fraction, std::chrono::duration<double> elapsed);

}  // namespace osdenoise
