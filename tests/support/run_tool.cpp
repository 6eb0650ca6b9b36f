#include "support/run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace osdenoise::testing {
namespace {

std::vector<char*> fArgumentVector(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

int fWaitForExit(pid_t child) {
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return -1;
}

std::string fSlurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ToolRun fRunTool(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 std::optional<long> fileSizeLimit) {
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
    std::vector<std::string> copies = {OSDENOISE_BINARY};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    execv(OSDENOISE_BINARY, fArgumentVector(copies).data());
    _exit(127);
  }
  ToolRun run;
  run.Status = fWaitForExit(child);
  run.Output = fSlurp(outPath);
  run.Errors = fSlurp(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return run;
}

int fRunProgram(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
        chdir(folder.c_str()) != 0) {
      _exit(127);
    }
    std::vector<std::string> copies = arguments;
    execv(copies[0].c_str(), fArgumentVector(copies).data());
    _exit(127);
  }
  return fWaitForExit(child);
}

}  // namespace osdenoise::testing
