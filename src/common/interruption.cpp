#include "common/interruption.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace osdenoise {
namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Shared with the handler, so only what it may touch: lock-free atomics
// (safe in a handler, and on whichever thread the signal lands) and paths
// it hands to unlink, each of which it reads only while its slot says it is
// whole. A slot a thread names its temporary file in: several recordings
// may be cleaned at once, each on a thread of its own.
enum SlotState : int { kFree, kWriting, kReady, kRemoving };
struct TemporarySlot {
  std::atomic<int> State{kFree};
  char Path[PATH_MAX];
};
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int kSlots = 64;
TemporarySlot gSlots[kSlots];
thread_local int tSlot = -1;
bool gHandled[NSIG] = {};

// The first signal is noted for the run to act on at its next check. A
// second means it did not get there (the library restarts a read that waits
// on a pipe, for one): the process then ends at once by the default action.
// Either way a temporary file that has a name goes first; one without a
// name goes with the process.
extern "C" void fNoteSignal(int signal) {
  const int saved = errno;
  for (TemporarySlot& slot : gSlots) {
    int ready = kReady;
    if (!slot.State.compare_exchange_strong(ready, kRemoving)) continue;
    unlink(slot.Path);
    slot.State.store(kFree);
  }
  int none = 0;
  if (!gSignal.compare_exchange_strong(none, signal)) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);  // blocked in here; it ends the process as the handler returns
  }
  errno = saved;
}

bool fIgnoredAtStart(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void fInstallInterruptionHandlers() {
  struct sigaction action {};
  action.sa_handler = fNoteSignal;
  action.sa_flags = 0;  // no SA_RESTART: a call that waits returns, and the run reaches a check
  sigemptyset(&action.sa_mask);
  for (const int signal : kHandledSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kHandledSignals) {
    if (fIgnoredAtStart(signal)) continue;
    gHandled[signal] = sigaction(signal, &action, nullptr) == 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
}

void fThrowIfInterrupted() {
  if (const int signal = gSignal.load(); signal != 0) throw Interrupted(signal);
}

int fInterruptionSignal() noexcept { return gSignal.load(); }

bool fRemoveOnInterruption(const char* path) noexcept {
  fKeepOnInterruption();
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return false;
  for (int i = 0; i < kSlots; ++i) {
    int free = kFree;
    if (!gSlots[i].State.compare_exchange_strong(free, kWriting)) continue;
    std::memcpy(gSlots[i].Path, path, length + 1);
    gSlots[i].State.store(kReady);  // after the whole path, for the handler
    tSlot = i;
    return true;
  }
  return false;
}

// The handler may be removing the file just now; it frees the slot itself.
void fKeepOnInterruption() noexcept {
  if (tSlot < 0) return;
  int ready = kReady;
  gSlots[tSlot].State.compare_exchange_strong(ready, kFree);
  tSlot = -1;
}

int fRestoreDefaultActions() noexcept {
  for (const int signal : kHandledSignals) {
    if (gHandled[signal]) std::signal(signal, SIG_DFL);
    gHandled[signal] = false;
  }
  return gSignal.load();
}

}  // namespace osdenoise
