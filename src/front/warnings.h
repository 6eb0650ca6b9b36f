#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/cleaning_run.h"

namespace osdenoise {

// How a front end names, in its warnings, the file it writes and the values
// its user gives: "output.wav" and "snr" for a param file, the OUTPUT named
// and "--snr" on a command line.
struct Spelling {
  std::string Output;
  std::string Window;
  std::string SNR;
  std::string Alpha;
};

// What the analysis of the recording at `input` found that its user should
// know before the output is written, one sentence for each warning, each
// starting with the recording's name: a header that claims more than its
// file holds, a recording cut off, one too short for a frame, and for each
// channel concerned no noise level found, or only late.
std::vector<std::string> fAnalysisWarnings(const std::string& input, const CleaningValues& values,
                                           const CleaningResult& result, const Spelling& spelling);

// The warning about values of the recording that are not finite, which come
// out as they went in, and which the figures of the report leave out; none
// when every value is finite. osdenoise, whose texts are fixed, gives none.
std::optional<std::string> fNonFiniteWarning(const std::string& input, const CleaningResult& result,
                                             const Spelling& spelling);

// Seconds with one decimal, "12.5".
std::string fSecondsText(double seconds);

}  // namespace osdenoise
