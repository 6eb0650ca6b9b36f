#include "clean/command_line.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/failure.h"
#include "common/message_text.h"
#include "params/parameters.h"
#include "spectral/spectral_settings.h"
#include "suppression/analysis_settings.h"

namespace osdenoise {
namespace {

const char* const kSeeHelp = "; see osdenoise-clean --help";

// A number is the whole of its text, with nothing around it.
bool fStartsLikeANumber(const std::string& text) {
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
  if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw UsageError(source + ": does not fit a 32-bit integer" + example);
  }
  return static_cast<std::int32_t>(value);
}

double fReadNumber(const std::string& option, const std::string& text, const char* example) {
  char* end = nullptr;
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
  std::optional<std::string> Window, Confidence, SNR, Alpha, Beta;
  std::optional<std::string> ParamFile, Threads, Method;
};

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Takes the values the options did not give from the param file, read as
// osdenoise reads its param (the input line is not used).
void fApplyParamFile(const std::string& path, const GivenValues& given, CleanCommand& command) {
  const std::string source = "--param " + path;
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    throw UsageError(source + ": is a folder; name a param file");
  }
  const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "r"));
  if (!file) throw UsageError(source + ": cannot be read: " + std::strerror(errno));
  Parameters parameters;
  ParameterReading reading;
  try {
    reading = fReadParameters(file.get(), parameters);
  } catch (const Failure&) {
    throw UsageError(source +
                     ": its window value does not fit a 32-bit integer; give the window "
                     "in milliseconds, such as 'window = 20'");
  }
  std::string missing;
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
  if (!missing.empty()) {
    throw UsageError(source + ": no value for " + missing +
                     "; the file needs a line that begins with [source] and six lines of three "
                     "words each after it (input, window, confidence, snr, alpha, beta), or give "
                     "the values as options");
  }
  if (!given.Window) {
    command.WindowSource = ValueSource{"window", std::to_string(values.Window), path};
  }
  if (!given.Confidence) {
    command.ConfidenceSource = ValueSource{"confidence", fNumberText(values.Confidence), path};
  }
}

void fCheckConfidence(const CleanCommand& command) {
  const double confidence = command.Values.Confidence;
  if (confidence > 0.0 && confidence < 1.0) return;
  const std::string source =
      command.ConfidenceSource ? fSourceText(*command.ConfidenceSource) : "--confidence";
  const char* rule = confidence >= 1.0   ? "must be below 1"
                     : confidence <= 0.0 ? "must be above 0"
                                         : "must lie between 0 and 1";
  throw UsageError(source + ": " + rule +
                   "; the confidence of the bound on the start rank, such as 0.95");
}

// A window below 1 ms gives frames of fewer than 2 samples at every rate
// (the shortest window a rate takes is 1000 / rate ms rounded up, never
// below 1), so it is refused before the recording is opened. The other
// limits wait for the recording's rate.
void fCheckWindowAtAnyRate(const CleanCommand& command) {
  if (command.Values.Window >= 1) return;
  const std::string source = command.WindowSource ? fSourceText(*command.WindowSource)
                                                  : "--window " + std::to_string(command.Values.Window);
  throw UsageError(source + ": gives frames of fewer than 2 samples at every sample rate; give 1 ms or "
                            "more, such as --window 20");
}

CleaningMethod fReadMethod(const std::string& text) {
  if (text == "time") return CleaningMethod::Time;
  if (text == "spectral") return CleaningMethod::Spectral;
  throw UsageError("--method " + text + ": the method is time or spectral");
}

// The spectral method reads the confidence as the share of a band's history
// that lies above its noise level, 2·C − 1, and the snr as the most, 5·S dB,
// that a band is lowered by.
void fCheckSpectralValues(const CleanCommand& command) {
  if (command.Method != CleaningMethod::Spectral) return;
  if (!(command.Values.Confidence >= 0.5)) {
    const std::string source = command.ConfidenceSource ? fSourceText(*command.ConfidenceSource)
                                                        : "--confidence";
    throw UsageError(source + ": must be 0.5 or more for --method spectral, such as 0.95");
  }
  if (!(command.Values.SNR > 0.0)) {
    throw UsageError("--snr " + fNumberText(command.Values.SNR) +
                     ": must be above 0 for --method spectral, such as 5");
  }
}

}  // namespace

std::string fSourceText(const ValueSource& source) {
  if (source.File.empty()) return source.Option + " " + source.Text;
  return source.File + ": " + source.Option + " " + source.Text;
}

CleanCommand fReadCommandLine(const std::vector<std::string>& arguments) {
  CleanCommand command;
  GivenValues given;
  std::vector<std::string> operands;
  const auto flag = [&](char letter) {
    switch (letter) {
      case 'n':
        command.NoClobber = true;
        return;
      case 'p':
        command.PreserveTimes = true;
        return;
      case 'q':
        command.Quiet = true;
        return;
      case 'h':
        command.Help = true;
        return;
      case 'V':
        command.Version = true;
        return;
      default:
        throw UsageError(std::string("-") + letter + ": unknown option" + kSeeHelp);
    }
  };
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument[1] != '-') {
      for (std::size_t letter = 1; letter < argument.size(); ++letter) flag(argument[letter]);
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string name =
        argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const std::optional<std::string> attached =
        equals == std::string::npos ? std::nullopt : std::optional(argument.substr(equals + 1));
    if (name == "report") {
      command.Report = attached ? fReadReportForm(*attached) : ReportForm::Text;
      continue;
    }
    const std::pair<const char*, bool*> flags[] = {{"no-clobber", &command.NoClobber},
                                                   {"preserve", &command.PreserveTimes},
                                                   {"quiet", &command.Quiet},
                                                   {"help", &command.Help},
                                                   {"version", &command.Version}};
    const std::pair<const char*, std::optional<std::string>*> valued[] = {
        {"window", &given.Window},  {"confidence", &given.Confidence},
        {"snr", &given.SNR},        {"alpha", &given.Alpha},
        {"beta", &given.Beta},      {"param", &given.ParamFile},
        {"threads", &given.Threads}, {"method", &given.Method}};
    bool* flagSet = nullptr;
    for (const auto& [flagName, set] : flags) {
      if (name == flagName) flagSet = set;
    }
    if (flagSet != nullptr) {
      if (attached) throw UsageError("--" + name + ": takes no value" + kSeeHelp);
      *flagSet = true;
      continue;
    }
    std::optional<std::string>* valueSet = nullptr;
    for (const auto& [valueName, set] : valued) {
      if (name == valueName) valueSet = set;
    }
    if (valueSet == nullptr) throw UsageError("--" + name + ": unknown option" + kSeeHelp);
    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      throw UsageError("--" + name + ": needs a value" + kSeeHelp);
    }
    *valueSet = value;
  }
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
  if (given.ParamFile) fApplyParamFile(*given.ParamFile, given, command);
  fCheckWindowAtAnyRate(command);
  fCheckConfidence(command);
  fCheckSpectralValues(command);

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
  const WindowLimits limits = fWindowLimits(sampleRate);
  const std::int64_t window = command.Values.Window;
  if (window >= limits.Shortest && window <= limits.Longest) return;
  const std::string source = command.WindowSource ? fSourceText(*command.WindowSource)
                                                  : "--window " + std::to_string(window);
  const std::string where = " at the " + std::to_string(sampleRate) + " Hz of " + command.Input;
  if (limits.Longest < limits.Shortest) {
    throw UsageError(source + ": no window gives a frame of 2 samples or more" + where);
  }
  throw UsageError(source +
                   (window < limits.Shortest ? ": gives frames of fewer than 2 samples"
                                             : ": gives frames longer than the method takes") +
                   where + "; give " + std::to_string(limits.Shortest) + " to " +
                   std::to_string(limits.Longest) + " ms");
}

void fCheckSpectralRate(const CleanCommand& command, int sampleRate) {
  const std::int64_t highest = fHighestSpectralRate();
  if (sampleRate <= highest) return;
  throw UsageError("--method spectral: gives frames longer than the method takes at the " +
                   std::to_string(sampleRate) + " Hz of " + command.Input +
                   "; resample the recording to " + std::to_string(highest) + " Hz or less");
}

}  // namespace osdenoise
