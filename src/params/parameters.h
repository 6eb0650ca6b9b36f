#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/failure.h"
#include "common/setting_refused.h"

namespace osdenoise {

// The six values of the parameter file.
struct Parameters {
  std::string Input;        // path of the recording, at most 255 bytes, no white space
  double Confidence = 0.0;  // confidence level of the bound on the start rank
  double SNR = 0.0;         // expected signal-to-noise amplitude ratio
  double Alpha = 0.0;       // over-subtraction factor
  double Beta = 0.0;        // floor factor for samples driven below zero
  std::int32_t Window = 0;  // analysis frame length in milliseconds
};

// The fields in the order of their value lines in the file.
enum class ParameterField { Input, Window, Confidence, SNR, Alpha, Beta };
inline constexpr std::size_t kParameterFieldCount = 6;
inline constexpr std::array<const char*, kParameterFieldCount> kParameterFieldNames = {
    "Input", "Window", "Confidence", "SNR", "Alpha", "Beta"};

// Which fields some section of the file assigned, indexed by ParameterField.
using AssignedFields = std::array<bool, kParameterFieldCount>;

// What the reader found besides the values.
struct ParameterReading {
  AssignedFields Assigned{};
  // The first line began with a UTF-8 byte-order mark (EF BB BF) and would
  // have been a section header without it. Editors add the mark unseen.
  bool HeaderBehindByteOrderMark = false;
};

// A window value of the file that does not fit a 32-bit integer, as the
// file gives it; each front end words it.
class WindowBeyond32Bits : public Failure {
 public:
  explicit WindowBeyond32Bits(const std::string& word)
      : Failure("a window value beyond 32 bits"), word_(word) {}
  const std::string& fWord() const { return word_; }

 private:
  std::string word_;
};

// Reads the parameter stream to its end. A line is a section header when its
// first byte is '[' and "source" stands anywhere after it; the six lines after
// a header set Input, Window, Confidence, SNR, Alpha and Beta by position from
// their third word. Lines are read 255 bytes at a time at most, so a longer
// line counts as several. Every section is read; for each field the last
// value that converts wins, and a field that no line sets keeps its value.
// Throws WindowBeyond32Bits when a Window value does not fit a 32-bit integer.
ParameterReading fReadParameters(std::FILE* stream, Parameters& parameters);

// Throws Failure naming every field that no section assigned, and the
// byte-order mark when one stood in front of a header.
void fRequireAllFields(const ParameterReading& reading);

// A value of the param file that the method refuses, in the file's terms:
// what it gives, and how to set it.
std::string fParamRefusalText(const SettingRefused::Fact& fact);
std::string fParamRefusalText(const WindowBeyond32Bits& refused);

}  // namespace osdenoise
