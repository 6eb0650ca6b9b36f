#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace osdenoise {

// What a name of the list turned out to be before any cleaning.
enum class EntryKind {
  Recording,  // a file to clean
  Failed,     // named by the user, but no file to clean (the reason says why)
  NotSound,   // found in a folder, and not a sound file by its name
};

// One line of the batch's list: a recording as the user named it (or as the
// walk of a named folder found it), and where its result goes.
struct ListEntry {
  std::string Given;
  std::string Result;  // "" where it has none
  EntryKind Kind = EntryKind::Recording;
  std::string Reason;       // for Failed
  bool FromFolder = false;  // found by walking a folder
  std::int64_t Bytes = 0;   // the file's size, for scheduling
};

// How names become entries.
struct ListRules {
  std::string OutputDir;  // without a closing slash, "/" for the root
  bool Relative = false;  // -R: the path as given, from a /./ on, below OUTDIR
  bool FollowLinks = false;
  // Globs on a walked file's name (or on its path below the walked folder,
  // for a glob with a slash). A file is taken when it matches an include
  // (the sound files' extensions where none is given) and no exclude.
  std::vector<std::string> Includes;
  std::vector<std::string> Excludes;
};

// The path below OUTDIR that a recording's result takes: its file name, or
// with `relative` the path as given from a /./ in it on, without leading
// slashes, ./ parts or doubled slashes, as rsync -R keeps it. None for a
// path that climbs with .. (under `relative`) or that names no file.
std::optional<std::string> fResultBelow(const std::string& given, bool relative);

// Whether a file name ends in an extension of a format libsndfile reads.
bool fHasSoundExtension(const std::string& name);

// Whether `name` (a file's name) or `below` (its path below the walked
// folder) passes the rules' filters: matched by an include (or, with none
// given, a sound file's extension) and by no exclude.
bool fPassesFilters(const ListRules& rules, const std::string& name, const std::string& below);
// Whether the rules exclude the file outright (an exclude matches, or an
// include given does not), as opposed to a file kept out only for want of a
// sound file's extension.
bool fExcludedByUser(const ListRules& rules, const std::string& name, const std::string& below);

// The entries for the names in order: a folder is walked depth first, its
// names sorted bytewise, symbolic links in it left alone unless the rules
// follow them, its tree kept below OUTDIR as rsync -r keeps it (a name with
// a closing slash puts what the folder holds there; one without, the folder
// itself). Names whose result would leave OUTDIR under -R come back apart.
struct BuiltList {
  std::vector<ListEntry> Entries;
  std::vector<std::string> Climbing;  // given names whose result would leave OUTDIR
};
BuiltList fBuildList(const std::vector<std::string>& names, const ListRules& rules);

// Two entries that would write one result: the first's and the second's
// index into the entries.
struct SameResult {
  std::size_t First = 0;
  std::size_t Second = 0;
};
std::vector<SameResult> fSameResults(const std::vector<ListEntry>& entries);

// The name under which a machine that sees the same files (storage every
// machine mounts at the same place) reaches the recording, marked with /./
// so that osdenoise-batch -R there puts its result at the same path below
// OUTDIR: the recording's absolute path with the mark where the result's
// path below OUTDIR begins. "" where the two paths do not end alike.
std::string fMarkedName(const std::string& absolute, const std::string& below);

// Splits a --files-from text into names: lines (a closing \r kept, as part
// of the name), or with `nulls` NUL-ended names; empty names are dropped.
std::vector<std::string> fSplitList(const std::string& text, bool nulls);

}  // namespace osdenoise
