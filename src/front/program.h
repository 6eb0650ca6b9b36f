#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/failure.h"

namespace osdenoise {

// A command line the program cannot run: the text names the option or the
// operand and says what is wrong. Ends the program with status 2.
class UsageError : public Failure {
 public:
  using Failure::Failure;
};

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// Says `text` on standard error after the program's name, once what the
// program printed on standard output has gone out before it.
void fSay(const char* program, const std::string& text);

// The whole of a front end's main: installs the handlers of the stopping
// signals and returns run's status. A Failure is said and gives status 1, a
// UsageError status 2, unless a signal arrived, which is then the one thing
// to report: the texts printed so far are kept and the process ends by that
// signal.
int fRunProgram(const char* program, const std::function<int()>& run);

}  // namespace osdenoise
