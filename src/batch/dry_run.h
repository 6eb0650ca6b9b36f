#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/console.h"
#include "batch/recording_list.h"
#include "clean/command_line.h"

namespace osdenoise {

struct DryRunCounts {
  std::int64_t ToClean = 0;
  std::int64_t Failing = 0;
  std::int64_t NotSound = 0;
};

// Opens the header of each recording of `queue` and checks it as the run
// would: prints on standard output, for each that would be cleaned, the
// osdenoise-clean command that cleans it alike (with the value options as
// given), and says on `console` why each other one would fail.
DryRunCounts fDryRun(const std::vector<ListEntry>& entries, const std::vector<std::size_t>& queue,
                     const CleanCommand& command, const std::vector<std::string>& valueArguments,
                     Console& console);

}  // namespace osdenoise
