#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace osdenoise::testing {

struct ToolRun {
  int Status = -1;  // exit status, or -1 when the tool did not exit normally
  std::string Output;
  std::string Errors;
};

// Runs the built tool in `folder` with `arguments`. A file-size limit, when
// given, applies to the tool alone, with SIGXFSZ ignored so that writes past
// it fail as on a full disk.
ToolRun fRunTool(const std::filesystem::path& folder, const std::vector<std::string>& arguments = {},
                 std::optional<long> fileSizeLimit = std::nullopt);

// Runs another program (the first argument is its path) in `folder`, with its
// output discarded. Returns its exit status, or -1 when it did not exit normally.
int fRunProgram(const std::filesystem::path& folder, const std::vector<std::string>& arguments);

}  // namespace osdenoise::testing
