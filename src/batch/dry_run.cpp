/*
 * Checks the queued recordings without cleaning them. Each header is opened and tested against the
 * command's values; those that pass are printed as osdenoise-clean commands on standard output,
 * while failures are counted and, apart from unreadable files found in folders, explained on the
 * console.
 */
#include "batch/dry_run.h"

#include <cstdio>
#include <exception>

#include "clean/run_messages.h"
#include "sound_io/sound_reader.h"

namespace osdenoise {
namespace {

std::string fCommandLine(const ListEntry& entry, const CleanCommand& command,
                         const std::vector<std::string>& valueArguments) {
  std::string line = "osdenoise-clean";
  for (const std::string& word : valueArguments) {
    line += ' ';
    line += fShellWord(word);
  }
  if (command.NoClobber) line += " --no-clobber";
  if (command.PreserveTimes) line += " --preserve";
  // The double dash keeps a recording whose name starts with a dash from being read as an option.
  line += " -- ";
  line += fShellWord(entry.Given);
  line += ' ';
  line += fShellWord(entry.Result);
  line += '\n';
  return line;
}

}  // namespace

DryRunCounts fDryRun(const std::vector<ListEntry>& entries, const std::vector<std::size_t>& queue,
                     const CleanCommand& command, const std::vector<std::string>& valueArguments,
                     Console& console) {
  DryRunCounts counts;
  for (const std::size_t index : queue) {
    const ListEntry& entry = entries[index];
    CleanCommand one = command;
    one.Input = entry.Given;
    one.Output = entry.Result;
    try {
      // A listed "-" is a file's name, so it is opened as ./-, as fCleanInBatch does.
      const SoundReader reader(entry.Given == "-" ? "./-" : entry.Given, entry.Given, true);
      fCheckRecording(one, reader.fInfo());
    } catch (const RecordingUnreadable& failure) {
      if (entry.FromFolder) {
        ++counts.NotSound;
      } else {
        ++counts.Failing;
        console.fSay(failure.what());
      }
      continue;
    } catch (const std::exception& failure) {
      ++counts.Failing;
      console.fSay(failure.what());
      continue;
    }
    ++counts.ToClean;
    std::fputs(fCommandLine(entry, command, valueArguments).c_str(), stdout);
  }
  // Flushed here so that the commands are out before the caller says its summary on standard
  // error.
  std::fflush(stdout);
  return counts;
}

}  // namespace osdenoise
