#pragma once

#include <cstdint>

#include "common/failure.h"

namespace osdenoise {

// A value for which a method has no defined result, given as facts: which
// value, what it was and the limit it passed. Each front end words it in its
// own terms, for its own way of giving the value (a line of the param file,
// an option); what() is only a fallback for a caller that does not.
class SettingRefused : public Failure {
 public:
  // Method: the method chosen, at the recording's rate.
  enum class Setting { Window, Confidence, SNR, Method };
  // The rule the value breaks: the window gives no frame of 2 samples or
  // more, or too long a one, at SampleRate (FrameAtRate) or frames of fewer
  // than 2 samples at every rate (FrameAtAnyRate); the value must lie below
  // Limit, be Limit or more, or lie above it.
  enum class Rule { FrameAtRate, FrameAtAnyRate, Below, AtLeast, Above };
  struct Fact {
    Setting Which = Setting::Window;
    Rule Broken = Rule::Below;
    double Value = 0.0;
    double Limit = 0.0;
    // For a window: the rate in Hz (FrameAtRate), and the windows in whole
    // milliseconds that give a frame there, Shortest to Longest (none when
    // Longest < Shortest), or at some rate (FrameAtAnyRate). For the
    // method: the rate, and the rates in Hz that give it a frame.
    std::int64_t SampleRate = 0;
    std::int64_t Shortest = 0;
    std::int64_t Longest = 0;
  };

  explicit SettingRefused(const Fact& fact)
      : Failure("a value without a defined result for the method"), fact_(fact) {}
  const Fact& fFact() const { return fact_; }
  Setting fSetting() const { return fact_.Which; }

 private:
  Fact fact_;
};

}  // namespace osdenoise
