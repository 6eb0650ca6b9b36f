/*
 * Turns the words of a command line into a BatchCommand. fReadBatchCommand walks the words once
 * and hands each option to the long or short reader, which looks it up in kOptions, finds its
 * value and passes both to fApply. The readers share the walk's index and advance it when a value
 * is a word of its own. The cleaning parameters are only collected on the way, then parsed
 * together by fReadCommandLine at the end. Bad input throws UsageError.
 */
#include "batch/batch_options.h"

#include <cerrno>
#include <cstdlib>

namespace osdenoise {
namespace {

const char* const kSeeHelp = "; see osdenoise-batch --help";

enum class Takes { Nothing, Value };

// Long names, their one-letter forms, and whether they take a value.
struct OptionName {
  // Long is also the key fApply compares with; Short is 0 for a name that has only the long form.
  const char* Long;
  char Short;
  Takes Value;
};
// A new entry also needs its line in fApply: without one the option is accepted and does nothing.
const OptionName kOptions[] = {
    {"help", 'h', Takes::Nothing},
    {"version", 'V', Takes::Nothing},
    {"output-dir", 'o', Takes::Value},
    {"jobs", 'j', Takes::Value},
    {"skip-existing", 'n', Takes::Nothing},
    {"relative", 'R', Takes::Nothing},
    {"preserve", 'p', Takes::Nothing},
    {"follow-links", 'L', Takes::Nothing},
    {"null", '0', Takes::Nothing},
    {"quiet", 'q', Takes::Nothing},
    {"include", 0, Takes::Value},
    {"exclude", 0, Takes::Value},
    {"files-from", 0, Takes::Value},
    {"report", 0, Takes::Value},
    {"report-format", 0, Takes::Value},
    {"joblog", 0, Takes::Value},
    {"dry-run", 0, Takes::Nothing},
    {"shard", 0, Takes::Value},
    {"sshlogin", 'S', Takes::Value},
    {"sshloginfile", 0, Takes::Value},
    {"window", 0, Takes::Value},
    {"confidence", 0, Takes::Value},
    {"snr", 0, Takes::Value},
    {"alpha", 0, Takes::Value},
    {"beta", 0, Takes::Value},
    {"param", 0, Takes::Value},
    {"method", 0, Takes::Value},
};

const OptionName* fFindLong(const std::string& name) {
  for (const OptionName& option : kOptions) {
    if (name == option.Long) return &option;
  }
  return nullptr;
}

const OptionName* fFindShort(char letter) {
  for (const OptionName& option : kOptions) {
    if (letter == option.Short) return &option;
  }
  return nullptr;
}

int fReadJobs(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // strtoll alone would accept leading spaces and a sign, so the first character must be a digit.
  // "+4" fails on that test, "8x" because `end` stops at the x, and "0" on the range.
  if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno == ERANGE ||
      value < 1 || value > 4096) {
    throw UsageError("--jobs " + text + ": give a whole number of recordings at once, 1 to 4096");
  }
  return static_cast<int>(value);
}

ReportFormat fReadFormat(const std::string& text) {
  if (text == "csv") return ReportFormat::Csv;
  if (text == "json" || text == "jsonl") return ReportFormat::JsonLines;
  throw UsageError("--report-format " + text + ": the format is csv or json");
}

// Switches get an empty `value`, which their lines ignore. When an option is repeated, a single
// field keeps the last value, while the include, exclude and sshlogin lists grow.
void fApply(BatchCommand& command, const OptionName& option, const std::string& value) {
  const std::string name = option.Long;
  if (name == "help") command.Help = true;
  if (name == "version") command.Version = true;
  if (name == "output-dir") command.OutputDir = value;
  if (name == "jobs") command.Jobs = fReadJobs(value);
  if (name == "skip-existing") command.SkipExisting = true;
  if (name == "preserve") command.PreserveTimes = true;
  if (name == "relative") command.Relative = true;
  if (name == "follow-links") command.FollowLinks = true;
  if (name == "null") command.Nulls = true;
  if (name == "quiet") command.Quiet = true;
  if (name == "include") command.Includes.push_back(value);
  if (name == "exclude") command.Excludes.push_back(value);
  if (name == "files-from") command.FilesFrom = value;
  if (name == "report") command.Report = value;
  if (name == "report-format") command.Format = fReadFormat(value);
  if (name == "joblog") command.Joblog = value;
  if (name == "dry-run") command.DryRun = true;
  if (name == "shard") command.Shard = value;
  if (name == "sshlogin") command.Logins.push_back(value);
  if (name == "sshloginfile") command.LoginFile = value;
  const char* const values[] = {"window", "confidence", "snr", "alpha", "beta", "param", "method"};
  for (const char* valueName : values) {
    if (name == valueName) {
      // Name and value go in as two separate words whichever way they were typed: "--snr=2" and
      // "--snr 2" both become "--snr", "2".
      command.ValueArguments.push_back("--" + name);
      command.ValueArguments.push_back(value);
    }
  }
}

// Reads "-abc" and "-oDIR": letters, the last of which may take the rest
// of the word or the next argument as its value.
void fReadShortOptions(BatchCommand& command, const std::vector<std::string>& arguments,
                       std::size_t& i) {
  // `word` stays bound to this argument even after `i` moves on to the value below.
  const std::string& word = arguments[i];
  for (std::size_t at = 1; at < word.size(); ++at) {
    const OptionName* option = fFindShort(word[at]);
    if (option == nullptr)
      throw UsageError(std::string("-") + word[at] + ": unknown option" + kSeeHelp);
    if (option->Value == Takes::Nothing) {
      fApply(command, *option, "");
      continue;
    }
    // In "-qj4", q is applied as a switch and j takes the rest, "4". An equals sign is not skipped
    // here: "-j=4" passes "=4", which fReadJobs refuses.
    if (at + 1 < word.size()) {
      fApply(command, *option, word.substr(at + 1));
    } else if (i + 1 < arguments.size()) {
      // Moving the caller's index keeps the value from being read again as a name or option. The
      // next word is taken even if it starts with a dash.
      fApply(command, *option, arguments[++i]);
    } else {
      throw UsageError(std::string("-") + word[at] + ": needs a value" + kSeeHelp);
    }
    // Whatever followed the letter was its value, so no more letters are left to read.
    return;
  }
}

void fReadLongOption(BatchCommand& command, const std::vector<std::string>& arguments,
                     std::size_t& i) {
  const std::string& word = arguments[i];
  const std::size_t equals = word.find('=');
  // The count leaves out the two dashes: in "--jobs=4" the equals sign is at 6, so 4 characters
  // from position 2 give "jobs".
  const std::string name =
      word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  const OptionName* option = fFindLong(name);
  if (option == nullptr) throw UsageError("--" + name + ": unknown option" + kSeeHelp);
  if (option->Value == Takes::Nothing) {
    if (equals != std::string::npos) throw UsageError("--" + name + ": takes no value" + kSeeHelp);
    fApply(command, *option, "");
  } else if (equals != std::string::npos) {
    // Only the first equals sign splits the word, so a value may contain others, and "--report="
    // passes an empty value.
    fApply(command, *option, word.substr(equals + 1));
  } else if (i + 1 < arguments.size()) {
    fApply(command, *option, arguments[++i]);
  } else {
    throw UsageError("--" + name + ": needs a value" + kSeeHelp);
  }
}

}  // namespace

BatchCommand fReadBatchCommand(const std::vector<std::string>& arguments) {
  BatchCommand command;
  bool ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // A lone "-" or an empty word is too short to be an option and counts as a name, as does
    // everything after "--".
    if (ended || word.size() < 2 || word[0] != '-') {
      command.Names.push_back(word);
    } else if (word == "--") {
      ended = true;
    } else if (word[1] == '-') {
      fReadLongOption(command, arguments, i);
    } else {
      fReadShortOptions(command, arguments, i);
    }
  }
  // Help and version need no valid parameters, so Values keeps its defaults here. Errors found
  // during the walk, such as an unknown option, have already been thrown.
  if (command.Help || command.Version) return command;
  // The values are read and checked as osdenoise-clean reads them, with
  // two names that stand in for its recording and result.
  std::vector<std::string> clean = command.ValueArguments;
  // The "--" ends the options, so the two words after it are read as names.
  clean.insert(clean.end(), {"--", "recording", "result"});
  command.Values = fReadCommandLine(clean);
  // These fields must be set after the assignment above, which replaces the whole of Values.
  command.Values.Quiet = command.Quiet;
  command.Values.NoClobber = command.SkipExisting;
  command.Values.PreserveTimes = command.PreserveTimes;
  return command;
}

}  // namespace osdenoise
