#include "params/parameters.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/failure.h"
#include "common/message_text.h"

namespace osdenoise {
namespace {

// One line buffer: a read takes at most 255 bytes and a terminating zero.
constexpr int kLineBufferSize = 256;
using LineBuffer = char[kLineBufferSize];

bool fIsHeader(const LineBuffer line) {
  return line[0] == '[' && std::strstr(line + 1, "source") != nullptr;
}

// A header but for the byte-order mark in front of it: the mark's three
// bytes take the place of the bracket as the line's first byte.
bool fIsHeaderBehindByteOrderMark(const LineBuffer line) {
  return std::strncmp(line, "\xEF\xBB\xBF", 3) == 0 && fIsHeader(line + 3);
}

// The third white-space separated word of the line, if it has one.
bool fThirdWord(const LineBuffer line, LineBuffer word) {
  return std::sscanf(line, "%*s %*s %255s", word) == 1;
}

// A decimal integer read from the start of the word, taken where "%d"
// takes one and as far as it reads; a value beyond the 32-bit range is
// refused rather than left undefined.
bool fConvertWindow(const LineBuffer word, std::int32_t& window) {
  int ignored = 0;
  if (std::sscanf(word, "%d", &ignored) != 1) return false;
  errno = 0;
  const long long value = std::strtoll(word, nullptr, 10);
  if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw WindowBeyond32Bits(word);
  }
  window = static_cast<std::int32_t>(value);
  return true;
}

// Formatted input gives up on a word that only begins like a number ("0x",
// "infin", "."), where strtod would take the part that is one ("0", "inf").
bool fConvertDouble(const LineBuffer word, double& value) {
  double converted = 0.0;
  if (std::sscanf(word, "%lf", &converted) != 1) return false;
  value = converted;
  return true;
}

bool fConvertValueLine(const LineBuffer line, ParameterField field, Parameters& parameters) {
  LineBuffer word;
  if (!fThirdWord(line, word)) return false;
  switch (field) {
    case ParameterField::Input:
      parameters.Input = word;
      return true;
    case ParameterField::Window:
      return fConvertWindow(word, parameters.Window);
    case ParameterField::Confidence:
      return fConvertDouble(word, parameters.Confidence);
    case ParameterField::SNR:
      return fConvertDouble(word, parameters.SNR);
    case ParameterField::Alpha:
      return fConvertDouble(word, parameters.Alpha);
    case ParameterField::Beta:
      return fConvertDouble(word, parameters.Beta);
  }
  return false;
}

}  // namespace

ParameterReading fReadParameters(std::FILE* stream, Parameters& parameters) {
  ParameterReading reading;
  LineBuffer line;
  if (std::fgets(line, kLineBufferSize, stream) == nullptr) return reading;
  reading.HeaderBehindByteOrderMark = fIsHeaderBehindByteOrderMark(line);
  do {
    if (!fIsHeader(line)) continue;
    for (std::size_t index = 0; index < kParameterFieldCount; ++index) {
      // A stream that ends among the value lines leaves the rest unassigned.
      if (std::fgets(line, kLineBufferSize, stream) == nullptr) return reading;
      if (fConvertValueLine(line, static_cast<ParameterField>(index), parameters)) {
        reading.Assigned[index] = true;
      }
    }
  } while (std::fgets(line, kLineBufferSize, stream) != nullptr);
  return reading;
}

void fRequireAllFields(const ParameterReading& reading) {
  std::string missing;
  for (std::size_t index = 0; index < kParameterFieldCount; ++index) {
    if (reading.Assigned[index]) continue;
    if (!missing.empty()) missing += ", ";
    missing += kParameterFieldNames[index];
  }
  if (missing.empty()) return;
  const std::string mark =
      reading.HeaderBehindByteOrderMark
          ? "the file begins with a UTF-8 byte-order mark (the bytes EF BB BF), so its first "
            "line is no section header: save it as UTF-8 without a byte-order mark. The file"
          : "the file";
  throw Failure("param: no value for " + missing + "; " + mark +
                " needs a line that begins with [source], followed by six lines "
                "of three words each, for example:\n"
                "[source]\n"
                "input = speech.wav\n"
                "window = 20\n"
                "confidence = 0.95\n"
                "snr = 5\n"
                "alpha = 1.5\n"
                "beta = 0.1");
}

std::string fParamRefusalText(const SettingRefused::Fact& fact) {
  const std::string value = fNumberText(fact.Value);
  switch (fact.Which) {
    case SettingRefused::Setting::Window:
      return "param: a window of " + value + " ms at the recording's " +
             std::to_string(fact.SampleRate) +
             " Hz does not give a frame of 2 to 2147484 samples; set window so that window × "
             "sample rate / 1000 is 1 to 2147483 (raised to an even count)";
    case SettingRefused::Setting::Confidence:
      return "param: a confidence of " + value +
             " leaves the bound on the start rank without a finite value; set confidence below " +
             fNumberText(fact.Limit) + ", such as 'confidence = 0.95'";
    case SettingRefused::Setting::SNR:
    case SettingRefused::Setting::Method:
      break;  // the time-domain method, osdenoise's, refuses neither
  }
  return "param: the values give the method no defined result";
}

std::string fParamRefusalText(const WindowBeyond32Bits& refused) {
  return "param: the window value " + refused.fWord() +
         " does not fit a 32-bit integer; give the analysis window in milliseconds, such as "
         "'window = 20'";
}

}  // namespace osdenoise
