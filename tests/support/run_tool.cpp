#include "support/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/recording.h"

namespace osdenoise::testing {
namespace {

namespace fs = std::filesystem;

std::string fSlurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps the first `count` CPUs of the process's set.
void fKeepCpus(int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  int kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (kept < count) {
      ++kept;
    } else {
      CPU_CLR(cpu, &set);
    }
  }
  sched_setaffinity(0, sizeof set, &set);
}

// A program as another user runs it. The checkout, and with it the build,
// may lie in a folder that only its owner may enter (a home folder, a fresh
// mktemp -d): that user runs a copy in a folder every user may read, with
// the libraries our programs load from the build rather than the system
// (OSDENOISE_BINARY_LIBRARIES) beside it. One copy of each program serves
// every run of the test.
struct ToolCopy {
  TemporaryFolder Folder;
  fs::path Binary;
  fs::path Libraries;  // empty when the tool needs none of its own
};

const ToolCopy& fToolCopy(const fs::path& program) {
  static std::map<fs::path, std::unique_ptr<ToolCopy>> copies;
  std::unique_ptr<ToolCopy>& copy = copies[program];
  if (copy) return *copy;
  auto made = std::make_unique<ToolCopy>();
  const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(made->Folder.path(), readable);
  made->Binary = made->Folder / program.filename().string();
  fs::copy_file(program, made->Binary);
  fs::permissions(made->Binary, readable);
  std::istringstream libraries(OSDENOISE_BINARY_LIBRARIES);
  for (std::string library; std::getline(libraries, library, ';');) {
    if (library.empty()) continue;
    made->Libraries = made->Folder / "lib";
    fs::create_directories(made->Libraries);
    fs::permissions(made->Libraries, readable);
    const fs::path copied = made->Libraries / fs::path(library).filename();
    fs::copy_file(library, copied);
    fs::permissions(copied, readable);
  }
  copy = std::move(made);
  return *copy;
}

// This process's environment, with `libraries` first where the dynamic
// linker looks.
std::vector<std::string> fEnvironment(const fs::path& libraries) {
  std::vector<std::string> variables;
  std::string searched;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    if (text.starts_with("LD_LIBRARY_PATH=")) {
      searched = text.substr(16);
    } else {
      variables.push_back(text);
    }
  }
  if (!libraries.empty()) {
    searched = searched.empty() ? libraries.string() : libraries.string() + ":" + searched;
  }
  if (!searched.empty()) variables.push_back("LD_LIBRARY_PATH=" + searched);
  return variables;
}

// In the child, between fork and exec: only system calls, then the tool.
// The tool starts as from a shell: standard input empty, every signal at
// its default and none blocked, whatever the tests inherited (nohup ignores
// SIGHUP, a CI runner may give no standard input).
[[noreturn]] void fStartTool(const fs::path& folder, const RunOptions& options, int out, int err,
                             const Identity* identity, char** argv, char** envp) {
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0 || out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0 ||
      chdir(folder.c_str()) != 0) {
    _exit(127);
  }
  for (const int descriptor : {in, out, err}) {
    if (descriptor > 2) close(descriptor);
  }
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) signal(number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (options.FileSizeLimit) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(*options.FileSizeLimit),
                       static_cast<rlim_t>(*options.FileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.Umask) umask(*options.Umask);
  if (options.OpenFileLimit) {
    // Only the three standard streams count against it, whatever the tests inherited.
    close_range(3, ~0U, 0);
    const rlimit limit{static_cast<rlim_t>(*options.OpenFileLimit),
                       static_cast<rlim_t>(*options.OpenFileLimit)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (options.AddressSpaceLimit && fLimitsAddressSpace()) {
    const rlimit limit{static_cast<rlim_t>(*options.AddressSpaceLimit),
                       static_cast<rlim_t>(*options.AddressSpaceLimit)};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (options.CpuCount) fKeepCpus(*options.CpuCount);
  if (identity && (setgroups(0, nullptr) != 0 ||
                   setresgid(identity->Group, identity->Group, identity->Group) != 0 ||
                   setresuid(identity->User, identity->User, identity->User) != 0)) {
    _exit(127);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

bool fHasEnded(pid_t tool) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

// Checks `condition` every 50 µs until it holds or the tool has ended.
bool fPoll(pid_t tool, const std::function<bool()>& condition) {
  const timespec pause{0, 50'000};
  while (!fHasEnded(tool)) {
    if (condition()) return true;
    nanosleep(&pause, nullptr);
  }
  return false;
}

// Whether the tool holds open a file that `wanted` accepts. The tool opens
// and closes files meanwhile, and may end: errors only end the look.
bool fHoldsOpen(pid_t tool, const std::function<bool(const fs::path&)>& wanted) {
  const fs::path descriptors = "/proc/" + std::to_string(tool) + "/fd";
  std::error_code error;
  for (fs::directory_iterator entry(descriptors, error);
       !error && entry != fs::directory_iterator(); entry.increment(error)) {
    std::error_code unreadable;
    const fs::path file = fs::read_symlink(entry->path(), unreadable);
    if (!unreadable && wanted(file)) return true;
  }
  return false;
}

// A pipe whose write end takes no more bytes, for the tool's standard
// error; `filler` tells how many it holds. Both ends close on exec.
bool fFullPipe(int ends[2], std::size_t& filler) {
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  const std::string page(4096, '.');
  filler = 0;
  for (ssize_t wrote = 0; (wrote = write(ends[1], page.data(), page.size())) > 0;) {
    filler += static_cast<std::size_t>(wrote);
  }
  // The tool's write waits for room; the test's reads wait for data.
  return errno == EAGAIN && fcntl(ends[1], F_SETFL, 0) == 0 && fcntl(ends[0], F_SETFL, 0) == 0;
}

// What comes through `fd` after the first `skipped` bytes, to its end.
std::string fReadPast(int fd, std::size_t skipped) {
  std::string text;
  char buffer[4096];
  for (ssize_t got = 0; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(std::min(skipped, text.size()));
}

}  // namespace

bool fLimitsAddressSpace() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

int fUsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
}

Identity fUnprivilegedIdentity() {
  if (geteuid() != 0) return Identity{geteuid(), getegid()};
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return Identity{65534, 65534};
  return Identity{nobody->pw_uid, nobody->pw_gid};
}

void fGiveToTheUnprivileged(const fs::path& path) {
  const Identity identity = fUnprivilegedIdentity();
  if (geteuid() == 0 && lchown(path.c_str(), identity.User, identity.Group) != 0) {
    throw std::runtime_error("cannot give " + path.string() + " to the unprivileged user");
  }
}

ToolRun fRunTool(const fs::path& folder, const RunOptions& options) {
  // The captured streams live beside the folder, so the tool sees only what the test put there.
  const fs::path outPath = folder.string() + ".stdout";
  const fs::path errPath = folder.string() + ".stderr";
  // Only root changes who it is; any other user is unprivileged already.
  const Identity unprivileged = fUnprivilegedIdentity();
  const Identity* identity = options.Unprivileged && geteuid() == 0 ? &unprivileged : nullptr;
  const fs::path program = options.Program.empty() ? fs::path(OSDENOISE_BINARY) : options.Program;
  const ToolCopy* copy = identity != nullptr ? &fToolCopy(program) : nullptr;
  std::vector<std::string> words = {copy != nullptr ? copy->Binary.string() : program.string()};
  words.insert(words.end(), options.Arguments.begin(), options.Arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = fEnvironment(copy != nullptr ? copy->Libraries : fs::path());
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  int closedPipe[2] = {-1, -1};
  if (options.OutputToClosedPipe && pipe(closedPipe) != 0) return ToolRun{};
  int heldErrors[2] = {-1, -1};
  std::size_t filler = 0;
  if (options.HoldFirstMessage && !fFullPipe(heldErrors, filler)) return ToolRun{};

  const pid_t child = fork();
  if (child == 0) {
    const int out = options.OutputToClosedPipe
                        ? closedPipe[1]
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.OutputToClosedPipe) close(closedPipe[0]);
    const int err = options.HoldFirstMessage
                        ? heldErrors[1]
                        : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    fStartTool(folder, options, out, err, identity, argv.data(), envp.data());
  }
  if (options.OutputToClosedPipe) {
    close(closedPipe[0]);
    close(closedPipe[1]);
  }
  if (child > 0 && options.WhileRunning) options.WhileRunning(child);
  ToolRun run;
  if (options.HoldFirstMessage) {
    close(heldErrors[1]);
    run.Errors = fReadPast(heldErrors[0], filler);
    close(heldErrors[0]);
  }
  int status = 0;
  rusage usage{};
  if (child > 0 && wait4(child, &status, 0, &usage) == child) {
    if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
    run.PeakKilobytes = usage.ru_maxrss;
  }
  run.Output = fSlurp(outPath);
  if (!options.HoldFirstMessage) run.Errors = fSlurp(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  return run;
}

ToolRun fRunTool(const fs::path& folder, const std::vector<std::string>& arguments,
                 std::optional<long> fileSizeLimit, std::optional<int> cpuCount) {
  RunOptions options;
  options.Arguments = arguments;
  options.FileSizeLimit = fileSizeLimit;
  options.CpuCount = cpuCount;
  return fRunTool(folder, options);
}

bool fAwaitOutputWrite(pid_t tool, const fs::path& folder) {
  const fs::path where = fs::canonical(folder);
  return fPoll(tool, [&] {
    return fHoldsOpen(tool, [&](const fs::path& file) {
      const std::string name = file.filename().string();
      return file.parent_path() == where && (name.starts_with("#") || name.starts_with("."));
    });
  });
}

int fOpenOnceRead(pid_t tool, const fs::path& path) {
  int fd = -1;
  // Without a reader the open fails at once, with ENXIO.
  fPoll(tool, [&] { return (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; });
  if (fd >= 0 && fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool fAwaitDelivered(pid_t tool, int signal) {
  const std::string status = "/proc/" + std::to_string(tool) + "/status";
  const unsigned long long bit = 1ULL << (signal - 1);
  return fPoll(tool, [&] {
    std::istringstream lines(fSlurp(status));
    for (std::string line; std::getline(lines, line);) {
      if ((line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) &&
          (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
        return false;
      }
    }
    return true;
  });
}

bool fAwaitBlocked(pid_t tool, const fs::path& holding) {
  const std::string process = "/proc/" + std::to_string(tool);
  // Until its exec the child is still this test program.
  const fs::path tests = fs::read_symlink("/proc/self/exe");
  const fs::path held = holding.empty() ? fs::path() : fs::canonical(holding);
  return fPoll(tool, [&] {
    std::error_code error;
    const fs::path running = fs::read_symlink(process + "/exe", error);
    if (error || running == tests) return false;
    if (!held.empty() && !fHoldsOpen(tool, [&](const fs::path& file) { return file == held; })) {
      return false;
    }
    // The state follows the command name, which is in parentheses.
    const std::string stat = fSlurp(process + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'S';
  });
}

int fRunProgram(const fs::path& folder, const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
        chdir(folder.c_str()) != 0) {
      _exit(127);
    }
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return -1;
}

}  // namespace osdenoise::testing
