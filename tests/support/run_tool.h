#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace osdenoise::testing {

struct ToolRun {
  int Status = -1;  // exit status, or -1 when the tool did not exit normally
  int Signal = 0;   // the signal that ended the tool, or 0
  std::string Output;
  std::string Errors;
  long PeakKilobytes = 0;  // the tool's largest resident set, as getrusage gives it
};

// The user the tool runs as with RunOptions::Unprivileged: nobody:nogroup
// when the tests run as root, else the tests' own user.
struct Identity {
  uid_t User;
  gid_t Group;
};
Identity fUnprivilegedIdentity();
// Makes `path` that user's, when the tests run as root.
void fGiveToTheUnprivileged(const std::filesystem::path& path);

struct RunOptions {
  // The program to run; the built osdenoise when empty.
  std::filesystem::path Program;
  std::vector<std::string> Arguments;
  // A file-size limit for the tool alone, with SIGXFSZ ignored so that
  // writes past it fail as on a full disk.
  std::optional<long> FileSizeLimit;
  // Runs the tool as nobody:nogroup when the tests run as root, so that the
  // file permissions apply to it as to an ordinary user.
  bool Unprivileged = false;
  std::optional<mode_t> Umask;
  // A limit on the tool's open files (as ulimit -n sets it), which then
  // starts with the standard streams alone open.
  std::optional<long> OpenFileLimit;
  // A limit on the tool's address space in bytes (as ulimit -v sets it),
  // where the tests run unsanitized (see fLimitsAddressSpace).
  std::optional<long> AddressSpaceLimit;
  // Lets the tool run on only that many of the CPUs the test may use.
  std::optional<int> CpuCount;
  // Standard output is a pipe whose reader has already gone away; Output
  // then stays empty.
  bool OutputToClosedPipe = false;
  // Called with the tool's process id once it has been started; the tool is
  // waited for when this returns.
  std::function<void(pid_t)> WhileRunning;
  // Standard error is a pipe that is full when the tool starts, so that the
  // tool's first message waits there until WhileRunning has returned; what
  // it writes is in Errors all the same.
  bool HoldFirstMessage = false;
};

// Runs the built tool, or the options' program, in `folder`.
ToolRun fRunTool(const std::filesystem::path& folder, const RunOptions& options);
ToolRun fRunTool(const std::filesystem::path& folder, const std::vector<std::string>& arguments = {},
                 std::optional<long> fileSizeLimit = std::nullopt,
                 std::optional<int> cpuCount = std::nullopt);

// Whether RunOptions::AddressSpaceLimit applies: not under the sanitizers,
// whose shadow memory takes terabytes of address space.
bool fLimitsAddressSpace();

// The CPUs this process may run on.
int fUsableCpuCount();

// Waits until the tool holds open a new file in `folder` that has no name of
// its own yet (or a hidden temporary one): its output is being written.
// Returns false when the tool ended first.
bool fAwaitOutputWrite(pid_t tool, const std::filesystem::path& folder);

// Waits until the tool sleeps in a system call, such as an open or a read
// that waits on a pipe; with `holding`, one made once it holds that file
// open. Returns false when it ended first.
bool fAwaitBlocked(pid_t tool, const std::filesystem::path& holding = {});

// Opens the FIFO at `path` for writing once the tool has opened it for
// reading. Returns the descriptor, or -1 when the tool ended first.
int fOpenOnceRead(pid_t tool, const std::filesystem::path& path);

// Waits until `signal` no longer waits to be delivered to the tool.
// Returns false when the tool ended first.
bool fAwaitDelivered(pid_t tool, int signal);

// Runs another program (the first argument is its path) in `folder`, with its
// output discarded. Returns its exit status, or -1 when it did not exit normally.
int fRunProgram(const std::filesystem::path& folder, const std::vector<std::string>& arguments);

}  // namespace osdenoise::testing
