#pragma once

#include <string>

#include "run/cleaning_run.h"

namespace osdenoise {

// The summary of a run for standard output: a few aligned lines, or one
// JSON object whose `channels` array holds an object per channel.
std::string fReportText(const std::string& input, const std::string& output,
                        const CleaningResult& result);
std::string fReportJson(const std::string& input, const std::string& output,
                        const CleaningResult& result);

}  // namespace osdenoise
