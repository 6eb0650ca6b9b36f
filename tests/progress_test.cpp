/*
 * Checks when ProgressDisplay writes, erases or stays silent, and the text that fProgressText
 * makes. The fixture gives the display an in-memory stream and a clock that reads now_, so nothing
 * sleeps. An update moves now_, calls the display and returns the bytes added since the previous
 * read. Reads share the seen_ mark, so even a read whose result is ignored consumes the output up
 * to that point.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/progress.h"

namespace osdenoise {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// A display drawing into memory, timed by a clock that the test moves.
class ProgressDisplayTest : public ::testing::Test {
 protected:
  ProgressDisplayTest() : stream_(open_memstream(&buffer_, &size_)) {}
  ~ProgressDisplayTest() override {
    // Closing comes first: it flushes and may still update buffer_, which stays the caller's to
    // free.
    std::fclose(stream_);
    std::free(buffer_);
  }

  // The clock captures this, so the display must not outlive the fixture.
  ProgressDisplay fDisplay(bool isTerminal) {
    return ProgressDisplay(stream_, isTerminal, [this] { return now_; });
  }
  // Moves the clock to `sinceStart` and updates; returns what was written.
  std::string fUpdateAt(ProgressDisplay& display, Seconds sinceStart, int pass, std::int64_t done,
                        std::int64_t total) {
    // The time counts from start_, not from the previous update. The cast is needed because
    // fractional seconds don't convert implicitly to the clock's integer ticks.
    now_ = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(sinceStart);
    display.fUpdate(pass, done, total);
    return fWritten();
  }
  // What has been written since the last look.
  std::string fWritten() {
    // buffer_ and size_ are only valid after a flush, and a later write may move the buffer, hence
    // the copy.
    std::fflush(stream_);
    std::string all(buffer_, size_);
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

  const std::chrono::steady_clock::time_point start_{std::chrono::hours(1000)};
  std::chrono::steady_clock::time_point now_ = start_;

 private:
  // buffer_ and size_ must stay declared before stream_: members initialise in this order, and
  // open_memstream takes their addresses.
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::size_t seen_ = 0;
  std::FILE* stream_;
};

TEST_F(ProgressDisplayTest, WritesNothingWhenNotATerminal) {
  {
    ProgressDisplay display = fDisplay(false);
    // Runs to 10 s through both passes, so the silence can't come from the one-second delay.
    for (int step = 1; step <= 50; ++step) {
      EXPECT_EQ(fUpdateAt(display, step * 0.2s, step <= 25 ? 1 : 2, step % 25, 25), "");
    }
    display.fClear();
    display.fFinish();
  }
  EXPECT_EQ(fWritten(), "");
}

TEST_F(ProgressDisplayTest, ARunShorterThanASecondShowsNothing) {
  {
    ProgressDisplay display = fDisplay(true);
    EXPECT_EQ(fUpdateAt(display, 0.5s, 1, 10, 100), "");
    EXPECT_EQ(fUpdateAt(display, 0.99s, 2, 90, 100), "");
    display.fFinish();
  }
  EXPECT_EQ(fWritten(), "");
}

TEST_F(ProgressDisplayTest, DrawsTheLineInPlaceAfterASecond) {
  ProgressDisplay display = fDisplay(true);
  // Half of pass 1 is a quarter of the run: 1 s · 0.75 / 0.25 leaves 3 s.
  EXPECT_EQ(fUpdateAt(display, 1s, 1, 50, 100),
            "\rosdenoise: pass 1 of 2, 25 %, about 3 s left\033[K");
  EXPECT_EQ(fUpdateAt(display, 3s, 2, 50, 100),
            "\rosdenoise: pass 2 of 2, 75 %, about 1 s left\033[K");
}

TEST_F(ProgressDisplayTest, RedrawsAtMostTenTimesASecond) {
  ProgressDisplay display = fDisplay(true);
  EXPECT_NE(fUpdateAt(display, 1s, 1, 1, 100), "");
  EXPECT_EQ(fUpdateAt(display, 1.05s, 1, 2, 100), "");
  // Drawn 0.1 s after the last drawing; the skipped update at 1.05 s doesn't restart the wait.
  EXPECT_NE(fUpdateAt(display, 1.1s, 1, 3, 100), "");
}

TEST_F(ProgressDisplayTest, FinishErasesTheLineOnceAndStopsDrawing) {
  {
    ProgressDisplay display = fDisplay(true);
    fUpdateAt(display, 2s, 2, 0, 100);
    display.fFinish();
    EXPECT_EQ(fWritten(), "\r\033[K");
    EXPECT_EQ(fUpdateAt(display, 5s, 2, 50, 100), "");
  }
  // The destructor has run by now and must not erase a second time.
  EXPECT_EQ(fWritten(), "");
}

// A run that fails unwinds through the display without calling fFinish.
TEST_F(ProgressDisplayTest, DestructionErasesAShownLine) {
  {
    ProgressDisplay display = fDisplay(true);
    fUpdateAt(display, 2s, 1, 10, 100);
  }
  EXPECT_EQ(fWritten(), "\r\033[K");
}

TEST_F(ProgressDisplayTest, ClearErasesAndTheNextUpdateDrawsAtOnce) {
  ProgressDisplay display = fDisplay(true);
  fUpdateAt(display, 2s, 1, 100, 100);
  display.fClear();
  EXPECT_EQ(fWritten(), "\r\033[K");
  display.fClear();
  EXPECT_EQ(fWritten(), "");
  // Only 10 ms after the last drawing, so clearing must also lift the redraw limit.
  EXPECT_EQ(fUpdateAt(display, 2.01s, 2, 0, 100),
            "\rosdenoise: pass 2 of 2, 50 %, about 2 s left\033[K");
}

struct TextCase {
  const char* Name;
  int Pass;
  double Fraction;
  double Elapsed;  // seconds
  const char* Text;
};
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.Name; }

class ProgressText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressText, ShowsPassPercentAndTimeLeft) {
  const TextCase& c = GetParam();
  EXPECT_EQ(fProgressText(c.Pass, c.Fraction, Seconds(c.Elapsed)), c.Text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressText,
    ::testing::Values(
        TextCase{"NothingDoneYetGivesNoTimeLeft", 1, 0.0, 1.5, "osdenoise: pass 1 of 2, 0 %"},
        TextCase{"AllDoneGivesNoTimeLeft", 2, 1.0, 8.0, "osdenoise: pass 2 of 2, 100 %"},
        TextCase{"PercentIsRoundedDown", 1, 0.379, 3.79,
                 "osdenoise: pass 1 of 2, 37 %, about 6 s left"},
        TextCase{"WholePercentStaysWhole", 1, 0.29, 2.9,
                 "osdenoise: pass 1 of 2, 29 %, about 7 s left"},
        TextCase{"NearlyDoneIsNot100", 2, 0.9999, 20.0, "osdenoise: pass 2 of 2, 99 %, about 1 s left"},
        TextCase{"SecondsAreRounded", 1, 0.25, 4.1, "osdenoise: pass 1 of 2, 25 %, about 12 s left"},
        TextCase{"UpTo89SecondsInSeconds", 1, 0.1, 9.9,
                 "osdenoise: pass 1 of 2, 10 %, about 89 s left"},
        TextCase{"LongerInMinutes", 1, 0.1, 10.0, "osdenoise: pass 1 of 2, 10 %, about 2 min left"},
        TextCase{"HoursInMinutes", 1, 0.01, 60.0, "osdenoise: pass 1 of 2, 1 %, about 99 min left"}),
    [](const ::testing::TestParamInfo<TextCase>& test) { return test.param.Name; });

}  // namespace
}  // namespace osdenoise
