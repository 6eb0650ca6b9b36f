#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/batch_report.h"
#include "clean/command_line.h"

namespace osdenoise {

// What osdenoise-batch's command line asks for. Wrong command lines throw
// UsageError, whose text names the option.
struct BatchCommand {
  bool Help = false;
  bool Version = false;
  std::string OutputDir;
  // The values and the method, read and checked by osdenoise-clean's own
  // reading of them; `ValueArguments` are those options as given, for the
  // commands the batch shows or hands on.
  CleanCommand Values;
  std::vector<std::string> ValueArguments;
  bool SkipExisting = false;
  bool PreserveTimes = false;  // -p: each result takes its recording's times
  bool Relative = false;
  bool FollowLinks = false;
  std::vector<std::string> Includes;
  std::vector<std::string> Excludes;
  std::optional<std::string> FilesFrom;
  bool Nulls = false;
  std::string Report;
  std::optional<ReportFormat> Format;  // as --report-format gives it
  std::string Joblog;
  bool DryRun = false;
  int Jobs = 0;  // 0: a recording per CPU this process may use
  std::optional<std::string> Shard;
  std::vector<std::string> Logins;  // --sshlogin, in order
  std::string LoginFile;            // --sshloginfile
  bool Quiet = false;
  std::vector<std::string> Names;  // recordings and folders as given
};

// Reads the command line (without the program's name). Options may come
// among the names, as GNU getopt takes them; "--" ends them.
BatchCommand fReadBatchCommand(const std::vector<std::string>& arguments);

}  // namespace osdenoise
