// osdenoise-batch: cleans many recordings, and the recordings in folders,
// in one process, several at once; writes each result below one folder.

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/atomic_file.h"
#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "batch/batch_run.h"
#include "batch/console.h"
#include "batch/dry_run.h"
#include "batch/recording_list.h"
#include "batch/remote_run.h"
#include "batch/shard.h"
#include "common/failure.h"
#include "common/interruption.h"
#include "run/block_pipeline.h"

namespace {

using namespace osdenoise;

// Defaults and exit statuses stand here as plain text, so a change to them elsewhere has to be
// repeated here.
const char* const kHelp =
    "Usage: osdenoise-batch [OPTIONS] -o OUTDIR [RECORDING|FOLDER...]\n"
    "Cleans every RECORDING, every sound file in each FOLDER (and those of\n"
    "--files-from) and writes the results below OUTDIR, each in its own format.\n"
    "The recordings are left as they are.\n"
    "\n"
    "  -o, --output-dir DIR    where the results go (created if missing; required)\n"
    "      --window MS         analysis window in milliseconds (default 20)\n"
    "      --confidence C      confidence of the start rank, below 1 (default 0.95)\n"
    "      --snr S             expected signal-to-noise ratio (default 5)\n"
    "      --alpha A           over-subtraction factor (default 1.5)\n"
    "      --beta B            floor factor (default 0.1)\n"
    "      --param FILE        take the values from a param file (its input line\n"
    "                          is ignored); the options above, where given, win\n"
    "      --method M          time (default), or spectral: band by band, which\n"
    "                          keeps speech at its level (see osdenoise-clean)\n"
    "  -n, --skip-existing     leave a recording whose result exists as it is\n"
    "                          (counted as skipped): a second run finishes the first\n"
    "  -p, --preserve          give each result its recording's times of access and\n"
    "                          modification, as cp -p does\n"
    "  -R, --relative          keep each recording's path as given below OUTDIR\n"
    "                          (a/b/x.wav to OUTDIR/a/b/x.wav; a/./b/x.wav to\n"
    "                          OUTDIR/b/x.wav)\n"
    "  -L, --follow-links      follow symbolic links found in folders\n"
    "      --include GLOB      in folders, clean the files whose name matches GLOB\n"
    "                          (repeatable; default: the sound files' extensions)\n"
    "      --exclude GLOB      in folders, leave out the files that match GLOB\n"
    "      --files-from FILE   clean the recordings listed in FILE, one a line\n"
    "                          (- for standard input), besides those named\n"
    "  -0, --null              the names in the --files-from list end with a NUL\n"
    "                          byte, not a newline\n"
    "      --report FILE       write a row per recording to FILE: CSV, or JSON\n"
    "                          lines for a name ending in .json or .jsonl; with -n,\n"
    "                          an earlier report of that name is kept and completed\n"
    "      --report-format F   csv or json, whatever the name\n"
    "      --joblog FILE       write a log of the recordings cleaned, in GNU\n"
    "                          parallel's format, to FILE\n"
    "      --dry-run           open each recording's header, show what would run\n"
    "                          and what would fail, and do nothing\n"
    "  -j, --jobs N            recordings cleaned at once (default: one per CPU\n"
    "                          this process may use; large ones take every CPU)\n"
    "      --shard K/N         clean only every N-th recording of the list, from the\n"
    "                          K-th on (K counts from 1); N runs with K = 1..N\n"
    "                          together clean every recording once\n"
    "      --shard slurm       K and N from the task of a Slurm array job: its\n"
    "                          place among the array's task ids, and their count\n"
    "      --shard slurm/N     K from the task id of a Slurm array job (counted\n"
    "                          from 0: K = id + 1), of N in all\n"
    "  -S, --sshlogin LOGIN    spread the recordings over machines through GNU\n"
    "                          parallel's --sshlogin (repeatable; : is this one)\n"
    "      --sshloginfile FILE the same, with the machines listed in FILE\n"
    "  -q, --quiet             print no warnings\n"
    "  -h, --help              show this help and stop\n"
    "  -V, --version           show the version and stop\n"
    "\n"
    "Failures and warnings are named on standard error; the others go on. A last\n"
    "line counts the cleaned, the unchanged (no level found: try a larger --snr),\n"
    "the failed and, with -n, the skipped ones.\n"
    "Exit status: 0 none failed, 1 some failed, 2 usage error (nothing was done),\n"
    "128+N stopped by signal N (129 SIGHUP, 130 SIGINT, 143 SIGTERM).\n";

// A refusal before any work: status 2.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Does not return: callers go on as if the refused case were ruled out. The text reaches the user
// through main, which ends with status 2.
void fRefuse(const std::string& text) { throw Refusal(text); }

// Names from the command line come first and those of the list after them; this order also decides
// which shard a recording falls into.
std::vector<std::string> fReadNames(const BatchCommand& command) {
  std::vector<std::string> names = command.Names;
  if (!command.FilesFrom) return names;
  const std::string& from = *command.FilesFrom;
  std::string text;
  if (from == "-") {
    char buffer[65536];
    ssize_t got = 0;
    while ((got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
      // Appended by length, not as a C string, because under -0 the text holds NUL bytes between
      // the names.
      text.append(buffer, static_cast<std::size_t>(got));
    }
  } else {
    struct stat status {};
    if (stat(from.c_str(), &status) != 0 || S_ISDIR(status.st_mode) ||
        access(from.c_str(), R_OK) != 0) {
      fRefuse("--files-from " + from +
              ": cannot be read; give a file with a recording a line, or - for standard input");
    }
    text = fReadWholeFile(from);
  }
  // The setting of -0 chooses the separator, so with it a name may contain line breaks.
  for (std::string& name : fSplitList(text, command.Nulls)) names.push_back(std::move(name));
  return names;
}

// Tests what can be judged from the options alone, before the list is read or a folder is
// searched.
void fCheckOptions(const BatchCommand& command) {
  if (command.OutputDir.empty()) fRefuse("give the folder for the results with -o OUTDIR");
  if (command.Nulls && !command.FilesFrom) {
    fRefuse("-0 is for the list of --files-from; give both or neither");
  }
  if (!command.LoginFile.empty() && access(command.LoginFile.c_str(), R_OK) != 0) {
    fRefuse("--sshloginfile " + command.LoginFile +
            ": cannot be read; give a file with one machine a line");
  }
}

// Drops trailing slashes, so out// becomes out, while a lone / stays. fPlan and fRun both use it,
// so list and folder creation start from the same name.
std::string fOutputDir(const std::string& given) {
  std::string folder = given;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

namespace {

using Identity = std::pair<dev_t, ino_t>;

// Device and inode tell whether two names lead to one existing file. As stat follows symbolic
// links, a link and its target have the same identity; a name that leads nowhere gives none.
std::optional<Identity> fIdentityOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return Identity{status.st_dev, status.st_ino};
}

// The absolute path, its . and .. parts and doubled slashes resolved by
// their text, for telling whether two names name one file yet to be made.
std::string fPlainPath(const std::string& path) {
  // Read once, at the first call; a later change of the working directory would not be noticed.
  static const std::string here = [] {
    char folder[4096];
    return std::string(getcwd(folder, sizeof folder) != nullptr ? folder : ".");
  }();
  const std::string whole = path.empty() || path[0] != '/' ? here + "/" + path : path;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The loop also runs for the piece after the last slash: there slash equals the size, and start
  // then passes it.
  while (start <= whole.size()) {
    const std::size_t slash = std::min(whole.find('/', start), whole.size());
    const std::string part = whole.substr(start, slash - start);
    if (part == "..") {
      // At the root there is nothing to drop, so /../a is /a. Likewise /a/./b//../c becomes /a/c.
      // Symbolic links are not looked at, so the text alone decides.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string plain;
  for (const std::string& part : parts) plain += "/" + part;
  return plain.empty() ? "/" : plain;
}

// Says every fault of the list before it refuses, so the user can mend them in one go.
void fRefuseListFaults(const BuiltList& list, const BatchCommand& command) {
  bool refused = false;
  for (const std::string& given : list.Climbing) {
    fConsole().fSay(given + ": its result would lie outside " + command.OutputDir +
                    " (-R keeps the path, and it climbs with ..); give it from a folder above, or "
                    "mark the part to keep with /./");
    refused = true;
  }
  for (const SameResult& same : fSameResults(list.Entries)) {
    const std::string hint = command.Relative
                                 ? "rename one of them or clean them in separate runs"
                                 : "keep their folders with -R, rename one of them or clean them "
                                   "in separate runs";
    fConsole().fSay(list.Entries[same.First].Given + " and " + list.Entries[same.Second].Given +
                    " would both be written to " + list.Entries[same.Second].Result + "; " + hint);
    refused = true;
  }
  // The text is empty because the reasons are already on the console; main prints nothing for it
  // and still returns 2.
  if (refused) throw Refusal("");
}

// A result must not replace a recording of the run, nor the report or the
// log a recording or a result.
void fRefuseOverwrites(const std::vector<ListEntry>& entries, const BatchCommand& command) {
  // Two ways of comparing are needed: recordings exist and are known by identity, whatever their
  // spelling, while results may not exist yet and can be compared by path text alone.
  std::map<Identity, const ListEntry*> inputs;
  std::map<std::string, const ListEntry*> results;
  for (const ListEntry& entry : entries) {
    if (entry.Kind == EntryKind::Failed) continue;
    // Emplace keeps the first entry when one file is listed under several names; the message then
    // names that one. The map points into entries, which must outlive it.
    if (const auto identity = fIdentityOf(entry.Given)) inputs.emplace(*identity, &entry);
    results.emplace(fPlainPath(entry.Result), &entry);
  }
  // A second pass, since a result may hit a recording that comes later in the list.
  for (const ListEntry& entry : entries) {
    if (entry.Kind == EntryKind::Failed) continue;
    const auto identity = fIdentityOf(entry.Result);
    // A result that does not exist yet cannot replace a recording.
    if (!identity) continue;
    if (const auto at = inputs.find(*identity); at != inputs.end()) {
      fRefuse("the result of " + entry.Given + " would replace the recording " + at->second->Given +
              "; choose another output folder");
    }
  }
  const std::pair<const char*, const std::string*> files[] = {{"--report", &command.Report},
                                                              {"--joblog", &command.Joblog}};
  for (const auto& [option, file] : files) {
    // An option not given, or given as "-", names no file to compare.
    if (file->empty() || *file == "-") continue;
    const auto identity = fIdentityOf(*file);
    const auto input = identity ? inputs.find(*identity) : inputs.end();
    const auto result = results.find(fPlainPath(*file));
    if (input != inputs.end() || result != results.end()) {
      const ListEntry& entry = input != inputs.end() ? *input->second : *result->second;
      // The third character tells the options apart: r in --report, j in --joblog.
      fRefuse(std::string(option) + " " + *file + ": is " +
              (input != inputs.end() ? "the recording " + entry.Given
                                     : "the result of " + entry.Given) +
              "; name another file for the " + (option[2] == 'r' ? "report" : "log"));
    }
  }
}

// Keeps the entries that fall to this shard. Places are counted in the full list, before results
// that exist are skipped, so separate runs divide the work alike as long as they see the same list
// in the same order.
std::vector<ListEntry> fSelectShard(const std::vector<ListEntry>& entries,
                                    const BatchCommand& command) {
  if (!command.Shard) return entries;
  // The environment is passed in as a function that gives nothing for an unset variable, which
  // keeps unset and empty apart. A shard that cannot be read throws, even when there are no
  // entries.
  const Shard shard = fReadShard(*command.Shard, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
  std::vector<ListEntry> kept;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (shard.fTakes(static_cast<std::int64_t>(i))) kept.push_back(entries[i]);
  }
  return kept;
}

}  // namespace

namespace {

struct Tally {
  std::map<std::string, std::int64_t> Count;
  std::int64_t fOf(const std::string& status) const {
    // Looked up with find, as the subscript operator would add the missing status and cannot be
    // used on a const map.
    const auto at = Count.find(status);
    return at == Count.end() ? 0 : at->second;
  }
};

// Makes OUTDIR and the folders of the results in it.
void fPrepareOutput(const std::vector<ListEntry>& entries, const std::vector<std::size_t>& queue,
                    const std::string& outputDir) {
  // A set, so a folder shared by many results is made and tested once.
  std::set<std::string> folders{outputDir};
  for (const std::size_t index : queue)
    folders.insert(entries[index].Result.substr(0, entries[index].Result.find_last_of('/')));
  for (const std::string& folder : folders) {
    std::string made;
    std::size_t at = 0;
    // Makes the folders from the top down: for out/a/b it tries out, out/a and out/a/b, the last
    // when find returns npos. The search starts behind the first character, so the leading slash
    // of an absolute path is no folder of its own.
    while (at != std::string::npos) {
      at = folder.find('/', at + 1);
      made = folder.substr(0, at);
      // EEXIST is the usual case on a second run, or when another run makes the same folder at
      // this moment.
      if (made.empty() || mkdir(made.c_str(), 0777) == 0 || errno == EEXIST) continue;
      fRefuse("-o " + outputDir + ": the folder " + made +
              " cannot be made: " + std::strerror(errno) + "; give a folder you can write");
    }
    // Tested before cleaning starts, so missing rights stop the run here and not at the first
    // result.
    if (access(folder.c_str(), W_OK) != 0) {
      fRefuse("-o " + outputDir + ": cannot be created or written; give a folder you can write");
    }
  }
}

// Gives the row an entry has before the run. A recording's status stays empty, to be set by fPlan
// when it is skipped or by the run; failures of the list keep their reason as the message.
ReportRow fRowOf(const ListEntry& entry) {
  ReportRow row;
  row.Path = entry.Given;
  row.Result = entry.Result;
  if (entry.Kind == EntryKind::Failed) {
    row.Status = "failed";
    row.Message = entry.Given + ": " + entry.Reason;
  } else if (entry.Kind == EntryKind::NotSound) {
    row.Status = "not sound";
  }
  return row;
}

std::string fJoblogText(const std::vector<ListEntry>& entries, const std::vector<std::size_t>& queue,
                        const std::vector<Outcome>& outcomes) {
  std::string text = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
  std::int64_t seq = 0;
  for (const std::size_t index : queue) {
    // Counted before the test below, so the number is the place in the queue and has gaps where
    // recordings were not run.
    ++seq;
    const Outcome& outcome = outcomes[index];
    if (!outcome.Ran) continue;
    char line[128];
    // The buffer takes numbers alone; host and names, whose length is open, are joined as strings.
    // A recording dropped because its result appeared meanwhile is logged with exit value 0.
    std::snprintf(line, sizeof line, "\t%.3f\t%10.3f\t0\t0\t%d\t0\t", outcome.Start,
                  outcome.Seconds, outcome.Row.Status == "failed" ? 1 : 0);
    text += std::to_string(seq) + "\t" + outcome.Host + line + fShellWord(entries[index].Given) +
            " " + fShellWord(entries[index].Result) + "\n";
  }
  return text;
}

// Writes the files at the end of the run; a failure is thrown to fRun, which still gives its
// summary.
void fWriteReports(const BatchCommand& command, const std::vector<ReportRow>& rows,
                   const std::string& joblog) {
  if (!command.Report.empty()) {
    // --report-format wins over the file name's ending.
    const ReportFormat format = command.Format.value_or(fFormatForName(command.Report));
    std::vector<ReportRow> all = rows;
    struct stat status {};
    // Merging is for -n and a regular file: reading back standard output or a pipe would block or
    // give nothing of use. Without -n the report holds this run's rows alone.
    if (command.SkipExisting && command.Report != "-" &&
        stat(command.Report.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      // The earlier text is read before the new one is written to the same name. Its format is
      // told from its own first byte, so an earlier CSV report can go on as JSON lines.
      all = fMergeReport(fReadReport(fReadWholeFile(command.Report)), rows);
    }
    fWriteWholeFile("--report", command.Report, fReportText(all, format));
  }
  if (!command.Joblog.empty()) fWriteWholeFile("--joblog", command.Joblog, joblog);
}

// A run with -n may give: 3 cleaned, 0 unchanged, 1 failed, 5 skipped. Recordings not started are
// named when there are some.
std::string fSummary(const Tally& tally, bool skipping) {
  std::string text = std::to_string(tally.fOf("cleaned")) + " cleaned, " +
                     std::to_string(tally.fOf("unchanged")) + " unchanged, " +
                     std::to_string(tally.fOf("failed")) + " failed";
  if (skipping) text += ", " + std::to_string(tally.fOf("skipped")) + " skipped";
  if (const std::int64_t left = tally.fOf("not started"); left > 0) {
    text += ", " + std::to_string(left) + " not started";
  }
  return text;
}

}  // namespace

namespace {

// Entries and Outcomes run in step, one outcome per entry, and Queue holds indices into both.
// Removing or reordering entries after fPlan would break this link.
struct Plan {
  std::vector<ListEntry> Entries;
  std::vector<std::size_t> Queue;  // the entries to clean
  std::vector<Outcome> Outcomes;
};

// Builds the list, refuses its faults, takes the shard and sorts out what is left to do. It
// creates no files or folders, so a refusal here leaves the disk as it was.
Plan fPlan(const BatchCommand& command) {
  const std::vector<std::string> names = fReadNames(command);
  if (names.empty()) fRefuse("name at least one recording to clean");
  ListRules rules;
  rules.OutputDir = fOutputDir(command.OutputDir);
  rules.Relative = command.Relative;
  rules.FollowLinks = command.FollowLinks;
  rules.Includes = command.Includes;
  rules.Excludes = command.Excludes;
  const BuiltList list = fBuildList(names, rules);
  // Faults are looked for in the whole list before the shard is taken, so two shards cannot go on
  // to write one result unnoticed.
  fRefuseListFaults(list, command);
  fRefuseOverwrites(list.Entries, command);
  Plan plan;
  plan.Entries = fSelectShard(list.Entries, command);
  plan.Outcomes.resize(plan.Entries.size());
  for (std::size_t i = 0; i < plan.Entries.size(); ++i) {
    const ListEntry& entry = plan.Entries[i];
    plan.Outcomes[i].Row = fRowOf(entry);
    if (entry.Kind != EntryKind::Recording) continue;
    struct stat status {};
    // With lstat a symbolic link counts as an existing result even when its target is missing, and
    // its recording is skipped.
    if (command.SkipExisting && lstat(entry.Result.c_str(), &status) == 0) {
      plan.Outcomes[i].Row.Status = "skipped";
    } else {
      // Reached by recordings alone; entries that failed in the list or are not sound files keep
      // the status from fRowOf and stay out of the queue.
      plan.Queue.push_back(i);
    }
  }
  return plan;
}

bool fOverMachines(const BatchCommand& command) {
  return !command.Logins.empty() || !command.LoginFile.empty();
}

bool fOnPath(const std::string& program) {
  const char* variable = std::getenv("PATH");
  const std::string path = variable != nullptr ? variable : "";
  // Runs up to and including the size, so an empty piece at the end is seen too. In /bin: the
  // second piece is empty and stands for the current folder, as in a shell's search.
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t colon = std::min(path.find(':', start), path.size());
    const std::string folder = colon > start ? path.substr(start, colon - start) : ".";
    if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

// GNU parallel reads the machines; a login that starts with a dash would
// reach ssh as one of its options.
void fCheckMachines(const BatchCommand& command) {
  // Without other machines neither the logins nor GNU parallel matter.
  if (!fOverMachines(command)) return;
  std::vector<std::string> logins = command.Logins;
  if (!command.LoginFile.empty()) {
    for (std::string& line : fSplitList(fReadWholeFile(command.LoginFile), false))
      logins.push_back(line);
  }
  for (const std::string& login : logins) {
    const std::size_t start = login.find_first_not_of(" \t");
    const std::size_t slash = login.find('/');
    // Skips the leading count of parallel's N/host form: in 4/-x the tested character is the dash
    // behind the slash. A slash after a blank belongs to an ssh command's arguments and is passed
    // over. For a blank login the position is npos, and the size test below lets it go.
    const std::size_t word =
        slash != std::string::npos && slash < login.find(' ') ? slash + 1 : start;
    if (word < login.size() && login[word] == '-') {
      fRefuse("the machine '" + login +
              "' starts with a dash, which ssh would take as an option; give the "
              "ssh command and its options before the host, as in: ssh -p 2222 host");
    }
  }
  if (!fOnPath("parallel")) {
    fRefuse(
        "GNU parallel is not installed, and takes the recordings to the other machines; install it "
        "(apt-get install parallel), or clean on this machine alone");
  }
}

// Gives the number of threads too, since fRunBatch uses this one number for both of its parts.
int fJobs(const BatchCommand& command) { return command.Jobs > 0 ? command.Jobs : fUsableCpus(); }

int fDryRunOf(const BatchCommand& command, const Plan& plan, Console& console) {
  const DryRunCounts counts =
      fDryRun(plan.Entries, plan.Queue, command.Values, command.ValueArguments, console);
  std::int64_t failing = counts.Failing;
  std::int64_t skipped = 0;
  std::int64_t notSound = counts.NotSound;
  // Adds the entries settled while planning. Those in the queue still have an empty status here,
  // so fDryRun's counts are not added twice.
  for (const Outcome& outcome : plan.Outcomes) {
    failing += outcome.Row.Status == "failed" ? 1 : 0;
    skipped += outcome.Row.Status == "skipped" ? 1 : 0;
    notSound += outcome.Row.Status == "not sound" ? 1 : 0;
  }
  for (const ListEntry& entry : plan.Entries) {
    if (entry.Kind == EntryKind::Failed) console.fSay(entry.Given + ": " + entry.Reason);
  }
  std::string summary = "dry run: " + std::to_string(counts.ToClean) + " to clean, " +
                        std::to_string(failing) + " cannot be cleaned";
  if (command.SkipExisting) summary += ", " + std::to_string(skipped) + " skipped";
  if (notSound > 0) summary += ", " + std::to_string(notSound) + " not sound files skipped";
  console.fSay(summary);
  // Skipped files and files that are not sound do not make a dry run fail.
  return failing == 0 ? 0 : 1;
}

// Carries a run from plan to summary. The steps before the cleaning are ordered so that refusals
// come first, then the folders are made, then the report and log are tested; the results of the
// run are gathered from plan.Outcomes afterwards.
int fRun(const BatchCommand& command) {
  // Called with no entries just to read the option, so a wrong shard is refused before standard
  // input is read and folders are searched.
  if (command.Shard) fSelectShard({}, command);
  Plan plan = fPlan(command);
  Console& console = fConsole();
  // Leaves before the folders are made, so a dry run writes nothing to the output folder.
  if (command.DryRun) return fDryRunOf(command, plan, console);
  fCheckMachines(command);
  fPrepareOutput(plan.Entries, plan.Queue, fOutputDir(command.OutputDir));
  // Tested ahead of the cleaning, since a report that cannot be written would otherwise show up
  // after the work is done.
  if (!command.Report.empty()) fCheckWholeFileWritable("--report", command.Report);
  if (!command.Joblog.empty()) fCheckWholeFileWritable("--joblog", command.Joblog);
  for (const ListEntry& entry : plan.Entries) {
    if (entry.Kind == EntryKind::Failed) console.fSay(entry.Given + ": " + entry.Reason);
  }
  if (fOverMachines(command)) {
    // When this returns false the run ends with status 1, and neither reports nor a summary are
    // written.
    if (!fRunRemotely(command, plan.Entries, plan.Queue, console, plan.Outcomes)) return 1;
  } else {
    // One pool of worker threads for the whole batch, which ends with it.
    const WorkerThreads workers;
    fRunBatch(plan.Entries, plan.Queue, command.Values, fJobs(command), console, plan.Outcomes);
  }
  // The cleaning is over, so the progress line goes before the closing messages.
  console.fFinish();
  Tally tally;
  std::vector<ReportRow> rows;
  for (std::size_t i = 0; i < plan.Entries.size(); ++i) {
    ReportRow row = plan.Outcomes[i].Row;
    // Path and result are set again from the entry, as an Outcome leaves these two to its caller.
    row.Path = plan.Entries[i].Given;
    row.Result = plan.Entries[i].Result;
    ++tally.Count[row.Status];
    rows.push_back(std::move(row));
  }
  int status = tally.fOf("failed") == 0 ? 0 : 1;
  // A report or log that cannot be written changes the status to 1, but the recordings are cleaned
  // by now and the summary below must still come.
  try {
    fWriteReports(command, rows, fJoblogText(plan.Entries, plan.Queue, plan.Outcomes));
  } catch (const Failure& failure) {
    console.fSay(failure.what());
    status = 1;
  }
  if (fInterruptionSignal() != 0) {
    console.fSay("stopped; the results in " + command.OutputDir +
                 " are complete, the others were not written");
    // The status returned here is replaced in main, which ends the process by the signal.
    return status;
  }
  if (const std::int64_t notSound = tally.fOf("not sound"); notSound > 0) {
    console.fSay(std::to_string(notSound) + " not sound " + (notSound == 1 ? "file" : "files") +
                 " skipped");
  }
  console.fSay(fSummary(tally, command.SkipExisting));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A recording's buffers are a few MiB, made and freed once per recording
  // on each thread. Left to its defaults the allocator maps each afresh and
  // gives it back at once, and the next recording faults every page of it
  // in again; kept in the threads' heaps, they are reused.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // The top of a heap goes back to the system once more than 64 MiB of it lie free, which is above
  // the 32 MiB up to which blocks are taken from the heaps.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  fInstallInterruptionHandlers();
  // Made now, while descriptor 2 is still the real standard error; a first use in the middle of
  // the cleaning could copy a redirected one.
  fConsole();
  // Leaves out the program's name, and copes with an argc of 0, where there is none.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The value that stays when an exception of no special kind arrives; the other handlers set 2.
  int status = 1;
  try {
    const BatchCommand command = fReadBatchCommand(arguments);
    if (command.Help) {
      std::fputs(kHelp, stdout);
      status = 0;
    } else if (command.Version) {
      std::printf("osdenoise-batch %s\n", OSDENOISE_VERSION);
      status = 0;
    } else {
      fCheckOptions(command);
      status = fRun(command);
    }
  } catch (const Refusal& refusal) {
    // Empty for faults of the list, whose reasons are already said.
    if (*refusal.what() != '\0') fConsole().fSay(refusal.what());
    status = 2;
  } catch (const UsageError& error) {
    fConsole().fSay(error.what());
    status = 2;
  } catch (const ShardRefused& error) {
    fConsole().fSay(error.what());
    status = 2;
  } catch (const std::exception& error) {
    fConsole().fSay(std::string("unexpected failure: ") + error.what());
  }
  // Needed before the raise below, because a process ended by a signal does not flush its stdio
  // buffers.
  std::fflush(stdout);
  if (const int signal = fRestoreDefaultActions(); signal != 0) {
    // With the default action restored, the signal ends the process, so the calling shell sees a
    // death by signal. The return behind it serves a signal whose default action does not end the
    // process at once.
    std::raise(signal);
    return 128 + signal;
  }
  return status;
}
