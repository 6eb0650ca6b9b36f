#pragma once

#include <optional>
#include <string>
#include <vector>

#include "front/program.h"
#include "run/cleaning_run.h"

namespace osdenoise {

enum class ReportForm { None, Text, Json };

// One of the five values: where it came from, for the messages.
struct ValueSource {
  std::string Option;  // "--window"
  std::string Text;    // as given, "20"
  std::string File;    // the param file it was read from; "" when given as an option
};

// What the command line asks for.
struct CleanCommand {
  bool Help = false;
  bool Version = false;
  std::string Input;
  std::string Output;
  CleaningValues Values;
  CleaningMethod Method = CleaningMethod::Time;
  // Where the window and the confidence came from; none for the defaults.
  std::optional<ValueSource> WindowSource;
  std::optional<ValueSource> ConfidenceSource;
  bool NoClobber = false;
  bool PreserveTimes = false;  // the recording's times of access and modification onto OUTPUT
  bool Quiet = false;
  int Threads = 0;  // 0: every CPU of the affinity mask
  ReportForm Report = ReportForm::None;
};

// Reads the command line (`arguments` without the program's name) and the
// param file it names, and checks every value that can be checked without
// the recording. Throws UsageError.
CleanCommand fReadCommandLine(const std::vector<std::string>& arguments);

// The text of a value's source for a message: "--window 0", or
// "p: window 0" for a value read from the param file p.
std::string fSourceText(const ValueSource& source);

// Checks the window against the recording's rate; throws UsageError.
void fCheckWindow(const CleanCommand& command, int sampleRate);
// Checks that the spectral method's frames at the recording's rate are
// frames it takes; throws UsageError.
void fCheckSpectralRate(const CleanCommand& command, int sampleRate);

}  // namespace osdenoise
