/*
 * Turns the words after the program name into a checked CleanCommand; refusals leave as
 * UsageError. Option texts are first collected as they stand and converted afterwards, then a
 * param file fills only the values no option gave, and the merged values are checked before the
 * operands are counted. The origin of the window and the confidence is kept beside them, so that a
 * refusal can quote the option or the file. The checks that need a sample rate are separate entry
 * points, called with a command already read once the rate is known, and they word their refusals
 * through the same functions.
 */
#include "clean/command_line.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "common/failure.h"
#include "common/message_text.h"
#include "params/parameters.h"
#include "run/spectral_run.h"
#include "suppression/analysis_settings.h"

namespace osdenoise {
namespace {

const char* const kSeeHelp = "; see osdenoise-clean --help";

// A number is the whole of its text, with nothing around it.
bool fStartsLikeANumber(const std::string& text) {
  // strtoll and strtod skip leading blanks, so a test of the end pointer alone would accept " 20".
  // It would accept empty text too, since the end pointer then stands on the terminating NUL.
  return !text.empty() && std::isspace(static_cast<unsigned char>(text[0])) == 0;
}

std::int32_t fReadWindow(const std::string& text) {
  const std::string source = "--window " + text;
  const std::string example = "; give the analysis window in milliseconds, such as --window 20";
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (!fStartsLikeANumber(text) || *end != '\0') {
    throw UsageError(source + ": not a whole number" + example);
  }
  // ERANGE catches what strtoll had to clamp, and the comparisons catch what fits 64 bits but not
  // 32, such as 3000000000. Zero and negative windows pass here and meet the window rules in
  // fCheckValues.
  if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw UsageError(source + ": does not fit a 32-bit integer" + example);
  }
  return static_cast<std::int32_t>(value);
}

double fReadNumber(const std::string& option, const std::string& text, const char* example) {
  char* end = nullptr;
  // strtod also reads "nan" and "inf" as whole numbers of text, and no range is tested here, so
  // the checks on the value must cope with both.
  const double value = std::strtod(text.c_str(), &end);
  if (!fStartsLikeANumber(text) || *end != '\0') {
    throw UsageError(option + " " + text + ": not a number; give one such as " + option + " " +
                     example);
  }
  return value;
}

int fReadThreads(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Zero is refused and does not mean a default; the command keeps its default count only when the
  // option is left out.
  if (!fStartsLikeANumber(text) || *end != '\0' || errno == ERANGE || value < 1 ||
      value > std::numeric_limits<int>::max()) {
    throw UsageError("--threads " + text + ": give a whole number of threads, 1 or more");
  }
  return static_cast<int>(value);
}

ReportForm fReadReportForm(const std::string& text) {
  if (text == "text") return ReportForm::Text;
  if (text == "json") return ReportForm::Json;
  throw UsageError("--report=" + text + ": the report is text or json");
}

// The values given as options, before the param file's fill the others.
struct GivenValues {
  // Kept as text so that an option left out differs from one given as empty. An option given twice
  // keeps its last text, and only that one is converted.
  std::optional<std::string> Window, Confidence, SNR, Alpha, Beta;
  std::optional<std::string> ParamFile, Threads, Method;
};

// Takes the values the options did not give from the param file, read as
// osdenoise reads its param (the input line is not used).
void fApplyParamFile(const std::string& path, const GivenValues& given, CleanCommand& command) {
  const std::string source = "--param " + path;
  struct stat status {};
  // Opening a folder for reading succeeds on Linux and fails only at the first read, which would
  // look like a file without values. When stat itself fails nothing is said here, as fopen then
  // fails too and supplies the reason.
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    throw UsageError(source + ": is a folder; name a param file");
  }
  const File file(std::fopen(path.c_str(), "r"));
  if (!file) throw UsageError(source + ": cannot be read: " + std::strerror(errno));
  Parameters parameters;
  ParameterReading reading;
  try {
    // The whole file is read before any value is chosen, so a window that is too large in the file
    // is refused even when --window is given.
    reading = fReadParameters(file.get(), parameters);
  } catch (const WindowBeyond32Bits&) {
    throw UsageError(source +
                     ": its window value does not fit a 32-bit integer; give the window "
                     "in milliseconds, such as 'window = 20'");
  }
  std::string missing;
  // The option is looked at first, so a field the file lacks counts as missing only when no option
  // gave it. With alpha and beta absent from the file and --alpha 1.5 given, only beta is named.
  // The names are gathered so that one message lists them all.
  const auto take = [&](ParameterField field, const char* name,
                        const std::optional<std::string>& option, auto& value, auto fileValue) {
    if (option) return;
    if (!reading.Assigned[static_cast<std::size_t>(field)]) {
      missing += (missing.empty() ? "" : ", ") + std::string(name);
      return;
    }
    value = fileValue;
  };
  CleaningValues& values = command.Values;
  take(ParameterField::Window, "window", given.Window, values.Window, parameters.Window);
  take(ParameterField::Confidence, "confidence", given.Confidence, values.Confidence,
       parameters.Confidence);
  take(ParameterField::SNR, "snr", given.SNR, values.SNR, parameters.SNR);
  take(ParameterField::Alpha, "alpha", given.Alpha, values.Alpha, parameters.Alpha);
  take(ParameterField::Beta, "beta", given.Beta, values.Beta, parameters.Beta);
  // With a param file all five values must come from the file or an option, whatever the method;
  // without one, the values not given keep the command's defaults.
  if (!missing.empty()) {
    throw UsageError(source + ": no value for " + missing +
                     "; the file needs a line that begins with [source] and six lines of three "
                     "words each after it (input, window, confidence, snr, alpha, beta), or give "
                     "the values as options");
  }
  // The text is made from the converted number, so a message may spell it otherwise than the file
  // does. An option's own source is left in place, as its value was not taken from the file.
  if (!given.Window) {
    command.WindowSource = ValueSource{"window", std::to_string(values.Window), path};
  }
  if (!given.Confidence) {
    command.ConfidenceSource = ValueSource{"confidence", fNumberText(values.Confidence), path};
  }
}

CleaningMethod fReadMethod(const std::string& text) {
  if (text == "time") return CleaningMethod::Time;
  if (text == "spectral") return CleaningMethod::Spectral;
  throw UsageError("--method " + text + ": the method is time or spectral");
}

std::string fWindowSource(const CleanCommand& command) {
  // No source is recorded when the window is the default; the number in force is then shown as the
  // option that would give it.
  return command.WindowSource ? fSourceText(*command.WindowSource)
                              : "--window " + std::to_string(command.Values.Window);
}

std::string fConfidenceSource(const CleanCommand& command) {
  return command.ConfidenceSource ? fSourceText(*command.ConfidenceSource) : "--confidence";
}

std::string fWindowRefusalText(const CleanCommand& command, const SettingRefused::Fact& fact) {
  const std::string source = fWindowSource(command);
  const std::string shortest = std::to_string(fact.Shortest);
  // fReadCommandLine checks the values before it fills in Input, so this rule has to be worded
  // without the recording or its rate.
  if (fact.Broken == SettingRefused::Rule::FrameAtAnyRate) {
    return source + ": gives frames of fewer than 2 samples at every sample rate; give " +
           shortest + " ms or more, such as --window 20";
  }
  const std::string where = " at the " + std::to_string(fact.SampleRate) + " Hz of " + command.Input;
  // The range can be empty at a low rate, and then there is no window to suggest.
  if (fact.Longest < fact.Shortest) {
    return source + ": no window gives a frame of 2 samples or more" + where;
  }
  // The value lies outside the range, so not being below its lower end means being above its upper
  // one. For a range of 1 to 50 ms, 0 is too short and 60 is too long.
  const bool tooShort = fact.Value < static_cast<double>(fact.Shortest);
  return source +
         (tooShort ? ": gives frames of fewer than 2 samples"
                   : ": gives frames longer than the method takes") +
         where + "; give " + shortest + " to " + std::to_string(fact.Longest) + " ms";
}

// The rates the spectral method takes.
std::string fMethodRefusalText(const CleanCommand& command, const SettingRefused::Fact& fact) {
  const std::string where = " at the " + std::to_string(fact.SampleRate) + " Hz of " + command.Input;
  // Shortest and Longest are sample rates in Hz here, not milliseconds as in the window's refusal.
  // A rate that is not above the upper end is worded as too low.
  if (fact.SampleRate > fact.Longest) {
    return "--method spectral: gives frames longer than the method takes" + where +
           "; resample the recording to " + std::to_string(fact.Longest) + " Hz or less";
  }
  return "--method spectral: gives no frame" + where + "; resample the recording to " +
         std::to_string(fact.Shortest) + " to " + std::to_string(fact.Longest) + " Hz";
}

// A value the core refuses, named as the command line or the param file
// gave it.
std::string fRefusalText(const CleanCommand& command, const SettingRefused::Fact& fact) {
  using Refused = SettingRefused;
  if (fact.Which == Refused::Setting::Window) return fWindowRefusalText(command, fact);
  if (fact.Which == Refused::Setting::Method) return fMethodRefusalText(command, fact);
  // Whatever is not the window, the method or the confidence is worded as --snr, so a further
  // setting would need a branch of its own above.
  const bool confidence = fact.Which == Refused::Setting::Confidence;
  const std::string source =
      confidence ? fConfidenceSource(command) : "--snr " + fNumberText(fact.Value);
  const std::string limit = fNumberText(fact.Limit);
  const std::string example = confidence ? "0.95" : "5";
  if (fact.Broken == Refused::Rule::Below) {
    // A confidence that is no number lies on neither side of the limit.
    const std::string rule =
        std::isnan(fact.Value) ? ": must lie between 0 and 1" : ": must be below " + limit;
    return source + rule + "; the confidence of the bound on the start rank, such as " + example;
  }
  // AtLeast admits the limit itself. A rule that is neither this nor Below falls through to the
  // last text, which excludes the limit.
  if (fact.Broken == Refused::Rule::AtLeast) {
    return source + ": must be " + limit + " or more for --method spectral, such as " + example;
  }
  return source + ": must be above " + limit + " for --method spectral, such as " + example;
}

// The codes getopt_long gives the options that have no letter.
enum OptionCode : int {
  // Starting at 256 keeps these codes clear of all characters, so none can be mistaken for a
  // letter such as 'n' or for the 1, '?' and ':' that getopt_long returns with a meaning of its
  // own.
  kWindow = 256,
  kConfidence,
  kSNR,
  kAlpha,
  kBeta,
  kParam,
  kThreads,
  kMethod,
  kReport,
};

// A long name that has a letter returns that letter, so --quiet and -q take the same path. The
// last entry ends the table for getopt_long, and the loops over the table meet it too, which is
// why they test the name for null. A new entry also needs a case in fValueOf or fFlagOf.
const option kOptions[] = {
    {"window", required_argument, nullptr, kWindow},
    {"confidence", required_argument, nullptr, kConfidence},
    {"snr", required_argument, nullptr, kSNR},
    {"alpha", required_argument, nullptr, kAlpha},
    {"beta", required_argument, nullptr, kBeta},
    {"param", required_argument, nullptr, kParam},
    {"threads", required_argument, nullptr, kThreads},
    {"method", required_argument, nullptr, kMethod},
    {"report", optional_argument, nullptr, kReport},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"preserve", no_argument, nullptr, 'p'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// Every argument that is no option comes back in its place ('-'), and the
// parser says nothing itself (':').
const char* const kLetters = "-:npqhV";

// "--window" for an option's code, by its long name where it has one.
std::string fOptionName(int code) {
  // The long name wins where there is one: 'n' gives --no-clobber. A letter the table does not
  // hold, such as 'x', gives -x.
  for (const option& entry : kOptions) {
    if (entry.name != nullptr && entry.val == code) return std::string("--") + entry.name;
  }
  return std::string("-") + static_cast<char>(code);
}

// What getopt_long refused: `code` is the option it found (0 for a long one
// it does not know), `argument` the argument it stopped at.
// The long options whose names start as `name` ("--p") does, and how many.
std::pair<std::string, int> fOptionsStartingAs(const std::string& name) {
  std::string matches;
  int count = 0;
  for (const option& entry : kOptions) {
    const std::string full = entry.name != nullptr ? std::string("--") + entry.name : "";
    // A bare "--" would match all the names, hence the test of the length. "--p" matches two and
    // gives "--param or --preserve" with a count of 2.
    if (name.size() <= 2 || full.empty() || !full.starts_with(name)) continue;
    matches += (count++ == 0 ? "" : " or ") + full;
  }
  return {matches, count};
}

[[noreturn]] void fRefuseOption(char result, int code, const std::string& argument) {
  // getopt_long returns ':' for a missing value and '?' for the other refusals, which are told
  // apart by the code: 0 is a long name that is unknown or fits several options, a code in the
  // table is an option given a value it does not take (--quiet=1), and the rest are unknown
  // letters.
  if (result == ':') throw UsageError(fOptionName(code) + ": needs a value" + kSeeHelp);
  if (code == 0) {
    // Cutting at '=' leaves the name alone, so --p=3 is looked up as --p.
    const std::string name = argument.substr(0, argument.find('='));
    const auto [matches, count] = fOptionsStartingAs(name);
    if (count > 1) throw UsageError(name + ": could be " + matches + "; give more of its name");
    throw UsageError(name + ": unknown option" + kSeeHelp);
  }
  for (const option& entry : kOptions) {
    if (entry.val == code) throw UsageError(fOptionName(code) + ": takes no value" + kSeeHelp);
  }
  throw UsageError(fOptionName(code) + ": unknown option" + kSeeHelp);
}

// A report's form after a blank would be taken for a file name.
void fCheckBareReport(const std::vector<std::string>& texts, int next) {
  // getopt_long takes an optional value only when it is joined by '=', so the word after a bare
  // --report is still unread and `next` is its index, or the size of the list when --report came
  // last. A file that is really called json can be given as ./json.
  if (next >= static_cast<int>(texts.size())) return;
  const std::string& following = texts[static_cast<std::size_t>(next)];
  if (following != "text" && following != "json") return;
  throw UsageError("--report " + following + ": write --report=" + following + "; after a blank, " +
                   following + " would be a file name");
}

// Null means that the option takes no value, and sends fReadOptions on to fFlagOf. An option with
// a value that is left out here would end there, where nothing matches it.
std::optional<std::string>* fValueOf(int code, GivenValues& given) {
  switch (code) {
    case kWindow:
      return &given.Window;
    case kConfidence:
      return &given.Confidence;
    case kSNR:
      return &given.SNR;
    case kAlpha:
      return &given.Alpha;
    case kBeta:
      return &given.Beta;
    case kParam:
      return &given.ParamFile;
    case kThreads:
      return &given.Threads;
    case kMethod:
      return &given.Method;
    default:
      return nullptr;
  }
}

// fReadOptions writes through the result without testing it, so each flag in kOptions must have a
// case here.
bool* fFlagOf(int code, CleanCommand& command) {
  switch (code) {
    case 'n':
      return &command.NoClobber;
    case 'p':
      return &command.PreserveTimes;
    case 'q':
      return &command.Quiet;
    case 'h':
      return &command.Help;
    case 'V':
      return &command.Version;
    default:
      return nullptr;
  }
}

// Reads the options in their order, and the operands wherever they stand.
void fReadOptions(const std::vector<std::string>& arguments, CleanCommand& command,
                  GivenValues& given, std::vector<std::string>& operands) {
  // getopt_long skips the first word as the program's name. Having it in the list also makes
  // optind an index into `texts`.
  std::vector<std::string> texts = {"osdenoise-clean"};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `texts`, so the list must not grow or change from here
  // until the options are read.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(texts.size());
  opterr = 0;
  // Zero, unlike 1, makes GNU getopt drop what it kept from an earlier call, so this can run more
  // than once in a process. That state is global, so two threads must not read options at the same
  // time.
  optind = 0;  // starts afresh
  for (int code = 0; (code = getopt_long(argc, argv.data(), kLetters, kOptions, nullptr)) != -1;) {
    if (code == 1) {
      operands.emplace_back(optarg);
    } else if (code == '?' || code == ':') {
      // By now optind has moved past a refused long option, so the word before it is the one to
      // quote. A refused letter is named from optopt alone.
      fRefuseOption(static_cast<char>(code), optopt, texts[static_cast<std::size_t>(optind - 1)]);
    } else if (code == kReport) {
      if (optarg == nullptr) fCheckBareReport(texts, optind);
      command.Report = optarg != nullptr ? fReadReportForm(optarg) : ReportForm::Text;
    } else if (std::optional<std::string>* value = fValueOf(code, given)) {
      *value = optarg;
    } else {
      *fFlagOf(code, command) = true;
    }
  }
  // Those after "--".
  operands.insert(operands.end(), texts.begin() + optind, texts.end());
}

// The values are checked by the method's own rules before the recording is
// opened, and the confidence, a probability, is refused at 0 or below too.
void fCheckValues(const CleanCommand& command) {
  try {
    fCheckWindowAtAnyRate(command.Values.Window);
    fCheckConfidence(command.Values.Confidence);
    // Written as a negation so that a NaN, for which any comparison is false, could not pass.
    if (!(command.Values.Confidence > 0.0)) {
      throw UsageError(fConfidenceSource(command) +
                       ": must be above 0; the confidence of the bound on the start rank, such as "
                       "0.95");
    }
    // Under the time method the SNR, alpha and beta are not checked, so --snr -1 is let through
    // there.
    if (command.Method == CleaningMethod::Spectral) fCheckSpectralValues(command.Values);
  } catch (const SettingRefused& refused) {
    throw UsageError(fRefusalText(command, refused.fFact()));
  }
}

}  // namespace

// "--window", "20" and no file give "--window 20"; "window", "20" and the file noise.par give
// "noise.par: window 20".
std::string fSourceText(const ValueSource& source) {
  if (source.File.empty()) return source.Option + " " + source.Text;
  return source.File + ": " + source.Option + " " + source.Text;
}

CleanCommand fReadCommandLine(const std::vector<std::string>& arguments) {
  CleanCommand command;
  GivenValues given;
  std::vector<std::string> operands;
  fReadOptions(arguments, command, given, operands);
  // Returning here lets --help work beside a malformed value or missing file names, though an
  // unknown option has already been refused. The values and names are not filled in, so a caller
  // must look at these two flags first.
  if (command.Help || command.Version) return command;
  if (given.Threads) command.Threads = fReadThreads(*given.Threads);
  if (given.Method) command.Method = fReadMethod(*given.Method);

  CleaningValues& values = command.Values;
  if (given.Window) {
    values.Window = fReadWindow(*given.Window);
    command.WindowSource = ValueSource{"--window", *given.Window, ""};
  }
  if (given.Confidence) {
    values.Confidence = fReadNumber("--confidence", *given.Confidence, "0.95");
    command.ConfidenceSource = ValueSource{"--confidence", *given.Confidence, ""};
  }
  if (given.SNR) values.SNR = fReadNumber("--snr", *given.SNR, "5");
  if (given.Alpha) values.Alpha = fReadNumber("--alpha", *given.Alpha, "1.5");
  if (given.Beta) values.Beta = fReadNumber("--beta", *given.Beta, "0.1");
  // This has to come before fCheckValues, so that values from the file are held to the same rules
  // as those from options.
  if (given.ParamFile) fApplyParamFile(*given.ParamFile, given, command);
  fCheckValues(command);

  // The operands are counted last, so a bad value is reported ahead of a missing file name.
  if (operands.size() != 2) {
    const char* what = operands.empty()       ? "INPUT and OUTPUT are missing"
                       : operands.size() == 1 ? "OUTPUT is missing"
                                              : "give one INPUT and one OUTPUT";
    throw UsageError(std::string(what) + kSeeHelp);
  }
  command.Input = operands[0];
  command.Output = operands[1];
  for (const std::string* operand : {&command.Input, &command.Output}) {
    if (operand->empty()) throw UsageError(std::string("an empty file name") + kSeeHelp);
  }
  return command;
}

void fCheckWindow(const CleanCommand& command, int sampleRate) {
  try {
    // The overload chosen is the one that takes the window as a number, not this function, which
    // takes the command. The refusal names command.Input, so the command must have been read in
    // full.
    osdenoise::fCheckWindow(command.Values.Window, sampleRate);
  } catch (const SettingRefused& refused) {
    throw UsageError(fRefusalText(command, refused.fFact()));
  }
}

void fCheckSpectralRate(const CleanCommand& command, int sampleRate) {
  try {
    osdenoise::fCheckSpectralRate(sampleRate);
  } catch (const SettingRefused& refused) {
    throw UsageError(fRefusalText(command, refused.fFact()));
  }
}

}  // namespace osdenoise
