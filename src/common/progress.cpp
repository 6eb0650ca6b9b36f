#include "common/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace osdenoise {

namespace {

using namespace std::chrono_literals;

constexpr auto kQuietStart = 1s;
constexpr auto kRedrawInterval = 100ms;
// Back to the start of the line, and erase from there to its end.
constexpr const char* kErase = "\r\033[K";

std::string fTimeLeft(double seconds) {
  if (seconds < 90.0) return std::to_string(std::max(1L, std::lround(seconds))) + " s";
  return std::to_string(std::lround(seconds / 60.0)) + " min";
}

double fRunFraction(int pass, std::int64_t done, std::int64_t total) {
  const double passFraction = total > 0
                                  ? static_cast<double>(std::clamp<std::int64_t>(done, 0, total)) /
                                        static_cast<double>(total)
                                  : 1.0;
  return std::clamp((pass - 1 + passFraction) / 2.0, 0.0, 1.0);
}

}  // namespace

std::string fProgressText(int pass, double fraction, std::chrono::duration<double> elapsed) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Rounded down, so that 100 % means done; the margin keeps 0.29 at 29 %
  // although 0.29 × 100 falls just below 29 in doubles.
  const int percent = static_cast<int>(std::floor(fraction * 100.0 + 1e-9));
  std::string text =
      "osdenoise: pass " + std::to_string(pass) + " of 2, " + std::to_string(percent) + " %";
  // Nothing done yet gives no rate to go by; all done leaves nothing to wait for.
  if (fraction > 0.0 && fraction < 1.0) {
    text += ", about " + fTimeLeft(elapsed.count() * (1.0 - fraction) / fraction) + " left";
  }
  return text;
}

ProgressDisplay::ProgressDisplay()
    : ProgressDisplay(stderr, isatty(STDERR_FILENO) == 1, std::chrono::steady_clock::now) {}

ProgressDisplay::ProgressDisplay(std::FILE* stream, bool isTerminal, Clock clock)
    : stream_(stream), active_(isTerminal), clock_(std::move(clock)), start_(clock_()) {}

ProgressDisplay::~ProgressDisplay() { fFinish(); }

void ProgressDisplay::fUpdate(int pass, std::int64_t done, std::int64_t total) {
  if (!active_) return;
  const TimePoint now = clock_();
  if (!fDue(now)) return;
  std::string line = "\r";
  line += fProgressText(pass, fRunFraction(pass, done, total), now - start_);
  line += "\033[K";
  fWrite(line);
  lastDrawn_ = now;
  shown_ = true;
}

void ProgressDisplay::fClear() {
  if (!shown_) return;
  fWrite(kErase);
  shown_ = false;
}

void ProgressDisplay::fFinish() {
  fClear();
  active_ = false;
}

bool ProgressDisplay::fDue(TimePoint now) const {
  return now - start_ >= kQuietStart && (!shown_ || now - lastDrawn_ >= kRedrawInterval);
}

// The display must never stop a run: a failed write to the terminal is let go.
void ProgressDisplay::fWrite(const std::string& text) {
  std::fputs(text.c_str(), stream_);
  std::fflush(stream_);
}

}  // namespace osdenoise
