/*
 * Turns the names a user gives into one ordered list of entries, each with the path its result
 * takes. fBuildList sends a folder into fWalkFolder and fAddFound, which call each other down the
 * tree, and anything else to fNamedEntry. A Walk carries the rules, the growing list and the set
 * of open folders through that recursion. Under Relative both routes take their result paths from
 * fResultBelow, and names it refuses go to Climbing instead. fSameResults is meant for the
 * finished list, since it reports indexes into it.
 */
#include "batch/recording_list.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <utility>

namespace osdenoise {
namespace {

// The extensions of the containers libsndfile reads, in lower case.
constexpr std::array<std::string_view, 22> kSoundExtensions = {"aif", "aifc", "aiff", "au",  "avr",
                                                               "caf", "flac", "htk",  "iff", "mat",
                                                               "mp3", "mpc",  "oga",  "ogg", "opus",
                                                               "paf", "pvf",  "rf64", "sd2", "sf",
                                                               "snd", "w64"};

std::string fLower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, which bytes above 127 become
  // where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool fMatches(const std::vector<std::string>& globs, const std::string& name,
              const std::string& below) {
  return std::any_of(globs.begin(), globs.end(), [&](const std::string& glob) {
    const bool onPath = glob.find('/') != std::string::npos;
    return fnmatch(glob.c_str(), (onPath ? below : name).c_str(), 0) == 0;
  });
}

std::string fJoin(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The part of a walked folder's name that its tree keeps below OUTDIR
// without -R: the folder itself, unless the name ends with a slash or is
// one of . and .. (rsync's rule for the contents).
std::string fKeptFolderName(const std::string& given) {
  if (given.empty() || given.back() == '/') return "";
  // Without a slash, npos + 1 wraps to 0 and the whole name is the base: takes/day1 and day1 both
  // give day1.
  const std::string base = given.substr(given.find_last_of('/') + 1);
  return base == "." || base == ".." ? "" : base;
}

struct Walk {
  const ListRules& Rules;
  BuiltList& List;
  std::set<std::pair<dev_t, ino_t>> Open;  // the folders being walked, against loops of links
};

void fWalkFolder(Walk& walk, const std::string& folder, const std::string& kept,
                 const std::string& below);

void fAddFound(Walk& walk, const std::string& path, const std::string& kept,
               const std::string& below, const std::string& name) {
  struct stat status {};
  // lstat sees the link itself; when links are followed, stat overwrites status, so the type tests
  // and the size below are the target's. A link whose target is gone leaves no entry.
  if (lstat(path.c_str(), &status) != 0) return;
  if (S_ISLNK(status.st_mode)) {
    if (!walk.Rules.FollowLinks || stat(path.c_str(), &status) != 0) return;
  }
  const std::string inside = below.empty() ? name : below + "/" + name;
  if (S_ISDIR(status.st_mode)) {
    fWalkFolder(walk, path, kept, inside);
    return;
  }
  if (!S_ISREG(status.st_mode)) return;
  // This comes before the entry is made, so a file the user filtered out leaves no trace. After
  // it, fPassesFilters can fail only for the extension, which is what NotSound records.
  if (fExcludedByUser(walk.Rules, name, inside)) return;
  ListEntry entry;
  entry.Given = path;
  entry.FromFolder = true;
  entry.Bytes = status.st_size;
  if (walk.Rules.Relative) {
    // fBuildList has already turned away folders that climb, and the walk adds no .. parts, so a
    // path is expected here.
    entry.Result = fJoin(walk.Rules.OutputDir, fResultBelow(path, true).value_or(""));
  } else {
    entry.Result = fJoin(walk.Rules.OutputDir, kept.empty() ? inside : kept + "/" + inside);
  }
  if (!fPassesFilters(walk.Rules, name, inside)) entry.Kind = EntryKind::NotSound;
  walk.List.Entries.push_back(std::move(entry));
}

void fWalkFolder(Walk& walk, const std::string& folder, const std::string& kept,
                 const std::string& below) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) return;
  const auto identity = std::make_pair(status.st_dev, status.st_ino);
  // Device and inode identify a folder whatever path leads to it, so a link back to a folder still
  // being walked ends here.
  if (!walk.Open.insert(identity).second) return;
  std::vector<std::string> names;
  // All names are read and the handle closed before descending, so a deep tree holds only one
  // directory open at a time.
  if (DIR* dir = opendir(folder.c_str()); dir != nullptr) {
    while (const dirent* item = readdir(dir)) {
      const std::string name = item->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  } else {
    ListEntry entry;
    entry.Given = folder;
    entry.Kind = EntryKind::Failed;
    entry.Reason = std::string("cannot be read: ") + std::strerror(errno);
    walk.List.Entries.push_back(std::move(entry));
  }
  // readdir promises no order; sorting keeps the list the same from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    fAddFound(walk, fJoin(folder, name), kept, below, name);
  }
  // Only the folders above the current one stay in the set, so a folder reached by two separate
  // links is walked both times.
  walk.Open.erase(identity);
}

// The filters are not consulted here: a file the user names is taken whatever its extension. When
// climbs comes back true, the caller drops the entry and keeps only the name.
ListEntry fNamedEntry(const std::string& given, const ListRules& rules, bool& climbs) {
  ListEntry entry;
  entry.Given = given;
  climbs = false;
  struct stat status {};
  if (stat(given.c_str(), &status) != 0) {
    entry.Kind = EntryKind::Failed;
    entry.Reason =
        errno == ENOENT ? "no such file" : std::string("cannot be read: ") + std::strerror(errno);
    return entry;
  }
  entry.Bytes = status.st_size;
  const std::optional<std::string> below = fResultBelow(given, rules.Relative);
  if (!below) {
    climbs = rules.Relative;
    entry.Kind = EntryKind::Failed;
    entry.Reason = "names no file";
    return entry;
  }
  entry.Result = fJoin(rules.OutputDir, *below);
  return entry;
}

}  // namespace

std::optional<std::string> fResultBelow(const std::string& given, bool relative) {
  if (!relative) {
    const std::string base = given.substr(given.find_last_of('/') + 1);
    if (base.empty() || base == "." || base == "..") return std::nullopt;
    return base;
  }
  std::string path = given;
  if (const std::size_t mark = path.find("/./"); mark != std::string::npos) {
    // Only the first mark counts, and a .. before it is cut away: /data/../x/./takes/a.wav gives
    // takes/a.wav.
    path = path.substr(mark + 3);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    // A missing slash becomes the end of the path, so the last part is taken too and start then
    // passes size(), ending the loop. /a//b yields two empty parts, which are dropped, and gives
    // a/b.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  if (parts.empty()) return std::nullopt;
  std::string below = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) below += "/" + parts[i];
  return below;
}

bool fHasSoundExtension(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  // A leading dot marks a hidden file, not an extension, so .wav alone does not count.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = fLower(name.substr(dot + 1));
  return std::find(kSoundExtensions.begin(), kSoundExtensions.end(), extension) !=
             kSoundExtensions.end() ||
         extension == "wav" || extension == "wave";
}

bool fExcludedByUser(const ListRules& rules, const std::string& name, const std::string& below) {
  if (fMatches(rules.Excludes, name, below)) return true;
  return !rules.Includes.empty() && !fMatches(rules.Includes, name, below);
}

bool fPassesFilters(const ListRules& rules, const std::string& name, const std::string& below) {
  if (fExcludedByUser(rules, name, below)) return false;
  // Once an include is given the extension no longer matters, so an include of *.raw takes raw
  // files.
  return !rules.Includes.empty() || fHasSoundExtension(name);
}

BuiltList fBuildList(const std::vector<std::string>& names, const ListRules& rules) {
  BuiltList list;
  Walk walk{rules, list, {}};
  for (const std::string& given : names) {
    struct stat status {};
    // stat follows links, so a link to a folder named directly is walked even without FollowLinks.
    // A failed stat falls through to fNamedEntry, which records the reason.
    if (stat(given.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      // The added /x stands for a file in the folder: . alone would give no path, though its files
      // have one, while .. is still refused.
      if (rules.Relative && !fResultBelow(given + "/x", true)) {
        list.Climbing.push_back(given);
        continue;
      }
      fWalkFolder(walk, given, fKeptFolderName(given), "");
      continue;
    }
    bool climbs = false;
    ListEntry entry = fNamedEntry(given, rules, climbs);
    if (climbs) {
      list.Climbing.push_back(given);
      continue;
    }
    list.Entries.push_back(std::move(entry));
  }
  return list;
}

std::vector<SameResult> fSameResults(const std::vector<ListEntry>& entries) {
  std::vector<SameResult> same;
  std::map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Kind != EntryKind::Recording) continue;
    // emplace keeps the earliest index, so entries 0, 2 and 5 with one result give the pairs 0,2
    // and 0,5.
    const auto [at, added] = first.emplace(entries[i].Result, i);
    if (!added) same.push_back({at->second, i});
  }
  return same;
}

std::string fMarkedName(const std::string& absolute, const std::string& below) {
  // The extra 1 guarantees a character before the match, which must be a slash so that b.wav does
  // not match /mnt/ab.wav. For /mnt/a/b.wav and a/b.wav, start is 5 and the result /mnt/./a/b.wav.
  if (below.empty() || absolute.size() < below.size() + 1) return "";
  const std::size_t start = absolute.size() - below.size();
  if (absolute.compare(start, below.size(), below) != 0 || absolute[start - 1] != '/') return "";
  return absolute.substr(0, start) + "./" + below;
}

std::vector<std::string> fSplitList(const std::string& text, bool nulls) {
  std::vector<std::string> names;
  const char end = nulls ? '\0' : '\n';
  std::size_t start = 0;
  while (start < text.size()) {
    // A last name without an end mark runs to the end of the text and is kept.
    const std::size_t stop = std::min(text.find(end, start), text.size());
    if (stop > start) names.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return names;
}

}  // namespace osdenoise
