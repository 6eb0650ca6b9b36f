#pragma once

#include <exception>

namespace osdenoise {

// A run stopped from outside by SIGINT, SIGTERM or SIGHUP. It unwinds the run
// like a failure, so that every file the run was making is removed on the
// way, and the driver then ends the process by the same signal.
class Interrupted : public std::exception {
 public:
  explicit Interrupted(int signal) noexcept : signal_(signal) {}
  int fSignal() const noexcept { return signal_; }
  const char* what() const noexcept override { return "interrupted by a signal"; }

 private:
  int signal_;
};

// From now on the first SIGINT, SIGTERM or SIGHUP is only noted (and a file
// named with fRemoveOnInterruption removed) until the run reaches
// fThrowIfInterrupted; a second one ends the process at once. A signal that
// was ignored when the process started (nohup, a background job) stays
// ignored. The handlers do not restart system calls, so an open that waits
// on a pipe returns. SIGPIPE is ignored: a reader of standard output that
// went away costs the console text, not the result.
void fInstallInterruptionHandlers();

// Throws Interrupted when one of those signals has arrived.
void fThrowIfInterrupted();

// The first of those signals that arrived, or 0.
int fInterruptionSignal() noexcept;

// Names the file that the handler removes the moment a signal arrives, for
// a temporary file that has a name: one for each thread (several
// recordings may be cleaned at once), which replaces the thread's earlier
// one. Returns false, naming nothing, when the path is too long to keep or
// too many threads have one named.
bool fRemoveOnInterruption(const char* path) noexcept;

// The file this thread named last is no longer the run's to remove.
void fKeepOnInterruption() noexcept;

// Puts back the default actions of the three signals and returns the first
// that arrived while they were handled, or 0. Raising it then ends the process
// as the signal would have.
int fRestoreDefaultActions() noexcept;

}  // namespace osdenoise
