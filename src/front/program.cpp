#include "front/program.h"

#include <csignal>
#include <exception>

#include "common/interruption.h"

namespace osdenoise {
namespace {

// A failure while a signal is pending is most likely the signal's doing (a
// read cut short).
void fSayUnlessInterrupted(const char* program, const std::string& text) {
  if (fInterruptionSignal() == 0) fSay(program, text);
}

}  // namespace

void fSay(const char* program, const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program, text.c_str());
}

int fRunProgram(const char* program, const std::function<int()>& run) {
  fInstallInterruptionHandlers();
  int status = 1;
  try {
    status = run();
  } catch (const Interrupted&) {
    // The files the run was making went away with the unwinding.
  } catch (const UsageError& error) {
    fSayUnlessInterrupted(program, error.what());
    status = 2;
  } catch (const Failure& failure) {
    fSayUnlessInterrupted(program, failure.what());
  } catch (const std::exception& error) {
    fSayUnlessInterrupted(program, std::string("unexpected failure: ") + error.what());
  }
  std::fflush(stdout);
  // A signal that arrived ends the process by its default action, so that
  // the parent sees what stopped it.
  if (const int signal = fRestoreDefaultActions(); signal != 0) {
    std::raise(signal);
    return 128 + signal;
  }
  return status;
}

}  // namespace osdenoise
