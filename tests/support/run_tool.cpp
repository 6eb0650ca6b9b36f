#include "support/run_tool.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace osdenoise::testing {
namespace {

std::string fSlurp(const std::filesystem::path& path) {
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

}  // namespace

int fUsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
}

ToolRun fRunTool(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 std::optional<long> fileSizeLimit, std::optional<int> cpuCount) {
  // The captured streams live beside the folder, so the tool sees only what the test put there.
  const std::filesystem::path outPath = folder.string() + ".stdout";
  const std::filesystem::path errPath = folder.string() + ".stderr";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(folder.c_str()) != 0) {
      _exit(127);
    }
    if (fileSizeLimit) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(*fileSizeLimit), static_cast<rlim_t>(*fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (cpuCount) fKeepCpus(*cpuCount);
    std::vector<char*> argv;
    std::string binary = OSDENOISE_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.Status = WEXITSTATUS(status);
  }
  run.Output = fSlurp(outPath);
  run.Errors = fSlurp(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return run;
}

}  // namespace osdenoise::testing
