#include "batch/remote_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>

#include "batch/atomic_file.h"
#include "batch/batch_report.h"
#include "common/interruption.h"

namespace osdenoise {
namespace {

// The recordings a chunk carries at most: enough that starting the far
// side costs little beside them, few enough that a lost machine's chunk is
// soon cleaned again elsewhere.
constexpr std::size_t kMostInChunk = 64;

std::string fWorkingFolder() {
  char here[PATH_MAX];
  return getcwd(here, sizeof here) != nullptr ? here : ".";
}

// The path from the root, its doubled slashes and ./ parts taken out.
std::string fAbsolute(const std::string& path) {
  std::string whole = path.empty() || path[0] != '/' ? fWorkingFolder() + "/" + path : path;
  std::string plain;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] == '/' && !plain.empty() && plain.back() == '/') continue;
    plain += whole[i];
    if (plain.size() >= 3 && plain.compare(plain.size() - 3, 3, "/./") == 0)
      plain.resize(plain.size() - 2);
  }
  return plain;
}

std::string fProgramFolder() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "";
  const std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.find_last_of('/'));
}

// The command each chunk runs on the far side: the recordings come after
// it, as GNU parallel quotes them. Its messages travel in its report's
// rows; a status of 1 (some recordings failed) is a chunk done, any other
// failure one that GNU parallel runs again elsewhere.
std::string fFarCommand(const BatchCommand& command, const std::string& outputDir) {
  std::string line = "osdenoise-batch -R --report - --report-format json";
  for (const std::string& word : command.ValueArguments) {
    line += ' ';
    line += fShellWord(word);
  }
  if (command.SkipExisting) line += " -n";
  if (command.PreserveTimes) line += " -p";
  if (command.Quiet) line += " -q";
  line += " -o ";
  line += fShellWord(outputDir);
  line += " -- {} 2>/dev/null || test $? -eq 1";
  return line;
}

std::vector<std::string> fParallelArguments(const BatchCommand& command, std::size_t chunk,
                                            int joblog, const std::string& farCommand) {
  std::vector<std::string> words = {"parallel",
                                    "--will-cite",
                                    "-0",
                                    "-N",
                                    std::to_string(chunk),
                                    "-j",
                                    "1",
                                    "--filter-hosts",
                                    "--retries",
                                    "3",
                                    "--tagstring",
                                    "{#}",
                                    "--joblog",
                                    "/dev/fd/" + std::to_string(joblog)};
  if (!command.LoginFile.empty()) words.insert(words.end(), {"--sshloginfile", command.LoginFile});
  for (const std::string& login : command.Logins) words.insert(words.end(), {"--sshlogin", login});
  words.push_back(farCommand);
  return words;
}

int fMemoryFile(const char* name, const std::string& text) {
  const int descriptor = memfd_create(name, 0);
  if (descriptor < 0) return -1;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  lseek(descriptor, 0, SEEK_SET);
  return descriptor;
}

struct Child {
  pid_t Pid = -1;
  int Output = -1;  // its standard output
  int Errors = -1;  // its standard error
};

// Starts GNU parallel with the names on its standard input. It ends with
// this process, even one killed outright.
Child fStartParallel(const std::vector<std::string>& words, int names, int joblog) {
  int output[2];
  int errors[2];
  if (pipe2(output, O_CLOEXEC) != 0) return {};
  if (pipe2(errors, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(143);
    dup2(names, STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    fcntl(joblog, F_SETFD, 0);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
    execvp("parallel", argv.data());
    _exit(127);
  }
  close(output[1]);
  close(errors[1]);
  return {pid, output[0], errors[0]};
}

// What comes back from GNU parallel, matched with the list.
struct HandOff {
  const std::vector<ListEntry>& Entries;
  std::vector<Outcome>& Outcomes;
  Console& Out;
  std::string FarOutputDir;
  std::map<std::string, std::size_t> ByName;  // the marked names
  std::map<std::size_t, std::string> Marked;
  std::map<std::size_t, std::string> ChunkOf;  // entry: its chunk's number in GNU parallel's log
};

std::string fReplaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A row "CHUNK<TAB>{json}" of a far side's report.
void fTakeRow(HandOff& hand, const std::string& line) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string::npos) return;
  const std::vector<ReportRow> rows = fReadReport(line.substr(tab + 1));
  if (rows.empty()) return;
  const auto at = hand.ByName.find(rows[0].Path);
  if (at == hand.ByName.end()) return;
  const std::size_t index = at->second;
  const ListEntry& entry = hand.Entries[index];
  Outcome& outcome = hand.Outcomes[index];
  outcome.Row = rows[0];
  const std::string farResult =
      hand.FarOutputDir + "/" + fResultBelow(hand.Marked[index], true).value_or("");
  outcome.Row.Message = fReplaced(fReplaced(outcome.Row.Message, hand.Marked[index], entry.Given),
                                  farResult, entry.Result);
  outcome.Ran = outcome.Row.Status != "skipped" && outcome.Row.Status != "not started";
  outcome.Start =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  hand.ChunkOf[index] = line.substr(0, tab);
  std::size_t start = 0;
  const std::string& message = outcome.Row.Message;
  while (start < message.size()) {
    const std::size_t end = std::min(message.find('\n', start), message.size());
    if (outcome.Row.Status != "not sound") hand.Out.fSay(message.substr(start, end - start));
    start = end + 1;
  }
}

// A line GNU parallel wrote on standard error: the machines it drops are
// named in this program's words, the rest passed on.
void fTakeError(HandOff& hand, const std::string& line) {
  const std::string removed = "parallel: Warning: Removed ";
  if (line.rfind(removed, 0) == 0) {
    std::string login = line.substr(removed.size());
    if (!login.empty() && login.back() == '.') login.pop_back();
    hand.Out.fSay("could not connect to " + login + "; its recordings go to the other machines");
    return;
  }
  hand.Out.fSay(line);
}

// Reads both pipes to their ends, a line at a time; stops GNU parallel (it
// waits for its jobs on a first SIGTERM and stops them on a second) once a
// signal has come.
void fReadBack(HandOff& hand, const Child& child) {
  std::string pending[2];
  pollfd fds[2] = {{child.Output, POLLIN, 0}, {child.Errors, POLLIN, 0}};
  int stops = 0;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (fInterruptionSignal() != 0 && stops < 3) {
      kill(child.Pid, stops < 2 ? SIGTERM : SIGKILL);
      ++stops;
    }
    if (poll(fds, 2, 200) <= 0) continue;
    for (int f = 0; f < 2; ++f) {
      if (fds[f].fd < 0 || fds[f].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(fds[f].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(fds[f].fd);
        fds[f].fd = -1;
        continue;
      }
      pending[f].append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end = pending[f].find('\n'); end != std::string::npos;
           end = pending[f].find('\n')) {
        const std::string line = pending[f].substr(0, end);
        pending[f].erase(0, end + 1);
        if (f == 0)
          fTakeRow(hand, line);
        else
          fTakeError(hand, line);
      }
    }
  }
}

// The machines of GNU parallel's log: each chunk's, and those whose
// connection failed on the way (ssh's status 255), named once each.
void fReadJoblog(HandOff& hand, const std::string& log) {
  std::map<std::string, std::string> hostOf;
  std::set<std::string> lost;
  std::size_t start = log.find('\n');
  while (start != std::string::npos && start + 1 < log.size()) {
    const std::size_t end = std::min(log.find('\n', start + 1), log.size());
    std::vector<std::string> fields;
    std::size_t field = start + 1;
    while (field <= end) {
      const std::size_t tab = std::min(log.find('\t', field), end);
      fields.push_back(log.substr(field, tab - field));
      field = tab + 1;
    }
    if (fields.size() >= 8) {
      if (fields[6] == "0") hostOf[fields[0]] = fields[1];
      if (fields[6] == "255") lost.insert(fields[1]);
    }
    start = end < log.size() ? end : std::string::npos;
  }
  for (const std::string& host : lost) {
    hand.Out.fSay("lost the connection to " + host + "; its recordings went to the other machines");
  }
  for (const auto& [index, chunk] : hand.ChunkOf) {
    if (const auto at = hostOf.find(chunk); at != hostOf.end())
      hand.Outcomes[index].Host = at->second;
  }
}

// The marked names of the recordings, NUL-ended, for GNU parallel's input;
// one whose name no far side can be given fails here.
std::string fMarkNames(HandOff& hand, const std::vector<std::size_t>& queue,
                       const std::string& outputDir) {
  std::string names;
  for (const std::size_t index : queue) {
    const ListEntry& entry = hand.Entries[index];
    const std::size_t skip = outputDir.size() + (outputDir.back() == '/' ? 0 : 1);
    const std::string marked = fMarkedName(fAbsolute(entry.Given), entry.Result.substr(skip));
    if (marked.empty()) {
      ReportRow& row = hand.Outcomes[index].Row;
      row.Status = "failed";
      row.Message = entry.Given +
                    ": its path cannot be given to another machine; clean it in a run of "
                    "its own on this one";
      hand.Out.fSay(row.Message);
      continue;
    }
    hand.ByName[marked] = index;
    hand.Marked[index] = marked;
    names += marked;
    names += '\0';
  }
  return names;
}

// Two chunks a machine where the list is short, at most kMostInChunk.
std::size_t fChunkSize(const BatchCommand& command, std::size_t recordings) {
  std::size_t logins = command.Logins.size();
  if (!command.LoginFile.empty()) {
    for (const std::string& line : fSplitList(fReadWholeFile(command.LoginFile), false)) {
      logins += line.find_first_not_of(" \t\r") != std::string::npos && line[0] != '#' ? 1 : 0;
    }
  }
  logins = std::max<std::size_t>(logins, 1);
  return std::clamp<std::size_t>((recordings + 2 * logins - 1) / (2 * logins), 1, kMostInChunk);
}

// The far side runs the osdenoise-batch on its PATH; on this machine (":"),
// this one. GNU parallel takes no settings from PARALLEL here, and keeps
// what it notes in a cache folder of this program's.
void fPrepareEnvironment() {
  const char* path = std::getenv("PATH");
  setenv("PATH", (fProgramFolder() + ":" + (path != nullptr ? path : "")).c_str(), 1);
  unsetenv("PARALLEL");
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache == nullptr && home == nullptr) return;
  const std::string base = cache != nullptr ? cache : std::string(home) + "/.cache";
  const std::string folder = base + "/osdenoise-batch";
  mkdir(base.c_str(), 0700);
  if ((mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && access(folder.c_str(), W_OK) == 0) {
    setenv("PARALLEL_HOME", folder.c_str(), 1);
  }
}

std::string fReadAll(int descriptor) {
  std::string text;
  char buffer[65536];
  lseek(descriptor, 0, SEEK_SET);
  for (ssize_t got = 0; (got = read(descriptor, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The recordings no row came back for: not started after a stop, else failed.
void fNameTheUnreported(HandOff& hand) {
  for (const auto& [name, index] : hand.ByName) {
    Outcome& outcome = hand.Outcomes[index];
    if (!outcome.Row.Status.empty()) continue;
    if (fInterruptionSignal() != 0) {
      outcome.Row.Status = "not started";
      continue;
    }
    outcome.Row.Status = "failed";
    outcome.Row.Message = hand.Entries[index].Given + ": not cleaned: no machine could take it";
    hand.Out.fSay(outcome.Row.Message);
  }
}

}  // namespace

bool fRunRemotely(const BatchCommand& command, const std::vector<ListEntry>& entries,
                  const std::vector<std::size_t>& queue, Console& console,
                  std::vector<Outcome>& outcomes) {
  std::string outputDir = command.OutputDir;
  while (outputDir.size() > 1 && outputDir.back() == '/') outputDir.pop_back();
  HandOff hand{entries, outcomes, console, fAbsolute(outputDir), {}, {}, {}};
  if (hand.FarOutputDir.size() > 1 && hand.FarOutputDir.back() == '/') hand.FarOutputDir.pop_back();
  const std::string names = fMarkNames(hand, queue, outputDir);
  const int input = fMemoryFile("osdenoise-batch-names", names);
  const int joblog = fMemoryFile("osdenoise-batch-joblog", "");
  if (input < 0 || joblog < 0) {
    console.fSay(std::string("cannot hand the recordings to GNU parallel: ") + std::strerror(errno));
    return false;
  }
  fPrepareEnvironment();
  const std::vector<std::string> words =
      fParallelArguments(command, fChunkSize(command, hand.ByName.size()), joblog,
                         fFarCommand(command, hand.FarOutputDir));
  const Child child = fStartParallel(words, input, joblog);
  close(input);
  if (child.Pid < 0) {
    console.fSay(std::string("cannot start GNU parallel: ") + std::strerror(errno));
    close(joblog);
    return false;
  }
  fReadBack(hand, child);
  int status = 0;
  while (waitpid(child.Pid, &status, 0) < 0 && errno == EINTR) {
  }
  fReadJoblog(hand, fReadAll(joblog));
  close(joblog);
  fNameTheUnreported(hand);
  return true;
}

}  // namespace osdenoise
