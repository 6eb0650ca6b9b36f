// The batch's list building, report and shares, on plain data and on
// small trees of empty files made by the tests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_report.h"
#include "batch/recording_list.h"
#include "batch/shard.h"

namespace osdenoise {
namespace {

// A null `Below` means that no path for the result can be made from `Given`.
struct BelowCase {
  std::string Given;
  bool Relative;
  std::optional<std::string> Below;
};

// Without the relative flag the last component alone counts, so a ".." before it does no harm and
// a name that ends in a slash or in ".." gives nothing. With it the whole path stays, or the part
// after the first "/./": "/data/./b/./x.wav" gives "b/x.wav", the later "." and doubled or leading
// slashes being dropped. A ".." in the part that stays is refused, not resolved, even where
// "a/../x.wav" would end inside the tree.
TEST(ResultPath, FollowsTheRulesOfRsync) {
  const BelowCase cases[] = {
      {"a/b/x.wav", false, "x.wav"},
      {"a/b/x.wav", true, "a/b/x.wav"},
      {"/data/./b/x.wav", true, "b/x.wav"},
      {"/data/./b/./x.wav", true, "b/x.wav"},
      {"./day2//take.wav", true, "day2/take.wav"},
      {"/abs/x.wav", true, "abs/x.wav"},
      {"a/../x.wav", true, std::nullopt},
      {"/data/./../x.wav", true, std::nullopt},
      {"a/../x.wav", false, "x.wav"},
      {"dir/", false, std::nullopt},
      {"..", false, std::nullopt},
  };
  for (const BelowCase& c : cases) {
    EXPECT_EQ(fResultBelow(c.Given, c.Relative), c.Below) << c.Given << (c.Relative ? " -R" : "");
  }
}

// The mark is the "/./" that `fResultBelow` looks for under the relative flag, so the two
// functions undo one another, as the last check shows. The second argument must be the end of the
// first and start at a component: "a.wav" also ends "/data/xa.wav", but in the middle of a name,
// and the answer is the empty string.
TEST(MarkedName, PutsTheMarkWhereTheResultsPathBegins) {
  EXPECT_EQ(fMarkedName("/data/corpus/a.wav", "corpus/a.wav"), "/data/./corpus/a.wav");
  EXPECT_EQ(fMarkedName("/data/a.wav", "a.wav"), "/data/./a.wav");
  EXPECT_EQ(fMarkedName("/a.wav", "a.wav"), "/./a.wav");
  EXPECT_EQ(fMarkedName("/data/xa.wav", "a.wav"), "");
  EXPECT_EQ(fMarkedName("/data/a.wav", "b/a.wav"), "");
  EXPECT_EQ(fResultBelow(fMarkedName("/data/corpus/sub/a.wav", "sub/a.wav"), true), "sub/a.wav");
}

// Empty items are dropped and the last name needs no terminator.
TEST(ListText, SplitsLinesOrNulEndedNames) {
  EXPECT_EQ(fSplitList("a.wav\n\nb c.wav\nlast.wav", false),
            (std::vector<std::string>{"a.wav", "b c.wav", "last.wav"}));
  // The length is given because a plain literal would end at its first NUL: 14 bytes of name, two
  // NULs and 5 bytes of "b.wav" make 21. The newline stays part of the name in this mode.
  EXPECT_EQ(fSplitList(std::string("line\nbreak.wav\0\0b.wav", 21), true),
            (std::vector<std::string>{"line\nbreak.wav", "b.wav"}));
  EXPECT_TRUE(fSplitList("", false).empty());
}

// With no patterns the extension decides, whatever its case, and ".wav" alone does not count as
// one. A refusal there is not the user's, as it is for a name that misses every include or meets
// an exclude.
TEST(Filters, TakeSoundFilesUnlessTheUserChooses) {
  ListRules plain;
  ListRules chosen;
  chosen.Includes = {"*.wav", "keep/*"};
  // draft.wav meets "*.wav" as well, so the case shows that an exclude outweighs an include.
  chosen.Excludes = {"*draft*"};
  struct Case {
    const ListRules* Rules;
    std::string Name, Below;
    bool Passes, ExcludedByUser;
  };
  const Case cases[] = {
      {&plain, "a.WAV", "a.WAV", true, false},
      {&plain, "b.flac", "x/b.flac", true, false},
      {&plain, "notes.txt", "notes.txt", false, false},
      {&plain, ".wav", ".wav", false, false},
      {&chosen, "a.wav", "a.wav", true, false},
      {&chosen, "b.flac", "b.flac", false, true},
      {&chosen, "b.flac", "keep/b.flac", true, false},
      {&chosen, "draft.wav", "draft.wav", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fPassesFilters(*c.Rules, c.Name, c.Below), c.Passes) << c.Below;
    EXPECT_EQ(fExcludedByUser(*c.Rules, c.Name, c.Below), c.ExcludedByUser) << c.Below;
  }
}

TEST(SameResults, NamesEachPairOnceAndLeavesOthersAlone) {
  std::vector<ListEntry> entries(4);
  entries[0].Result = "o/x.wav";
  entries[1].Result = "o/y.wav";
  entries[2].Result = "o/x.wav";
  entries[3].Result = "o/x.wav";
  // A failed entry yields no file to collide with; without this kind, entry 3 would pair with the
  // others too.
  entries[3].Kind = EntryKind::Failed;
  const std::vector<SameResult> same = fSameResults(entries);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].First, 0u);
  EXPECT_EQ(same[0].Second, 2u);
}

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the name it chose over the X's, so this must be a modifiable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/osdenoise-list-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // B.wav and a.wav tell byte order from an order that ignores case: 'B' is 0x42 and 'a' is
    // 0x61.
    for (const char* path : {"c/B.wav", "c/a.wav", "c/sub/z.flac", "c/notes.txt", "other/x.wav"}) {
      std::filesystem::create_directories(std::filesystem::path(root_ + "/" + path).parent_path());
      std::ofstream(root_ + "/" + path) << "x";
    }
    // The link leads out of c, so x.wav turns up in a walk of c only if links are followed.
    std::filesystem::create_symlink(root_ + "/other", root_ + "/c/link");
  }
  // `remove_all` deletes a link itself and not what it leads to, so the order in which c and other
  // go does not matter.
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Puts results and their kind into one string, so that a single comparison checks order, paths
  // and which files were set aside.
  std::vector<std::string> fResults(const BuiltList& list) const {
    std::vector<std::string> results;
    for (const ListEntry& entry : list.Entries) {
      results.push_back(entry.Result + (entry.Kind == EntryKind::NotSound ? " (not sound)" : ""));
    }
    return results;
  }
  std::string root_;
};

// As with rsync, "c" keeps its own name in the result and "c/" gives just its contents.
TEST_F(TreeTest, WalksDepthFirstInByteOrderKeepingTheTree) {
  ListRules rules;
  rules.OutputDir = "out";
  EXPECT_EQ(fResults(fBuildList({root_ + "/c"}, rules)),
            (std::vector<std::string>{"out/c/B.wav", "out/c/a.wav", "out/c/notes.txt (not sound)",
                                      "out/c/sub/z.flac"}));
  EXPECT_EQ(fResults(fBuildList({root_ + "/c/"}, rules)),
            (std::vector<std::string>{"out/B.wav", "out/a.wav", "out/notes.txt (not sound)",
                                      "out/sub/z.flac"}));
  // The include pattern takes notes.txt out of the list altogether, where the plain rules kept it
  // as not sound. A file reached through the link is named by the link, not by its target.
  rules.FollowLinks = true;
  rules.Includes = {"*.wav"};
  EXPECT_EQ(fResults(fBuildList({root_ + "/c/"}, rules)),
            (std::vector<std::string>{"out/B.wav", "out/a.wav", "out/link/x.wav"}));
}

// An argument that climbs goes to `Climbing` as it was given and gets no entry, while a missing
// file keeps its place as a failed entry with a reason. The output folder "/" must not lead to a
// doubled slash.
TEST_F(TreeTest, KeepsThePathUnderRelativeAndRefusesOneThatClimbs) {
  ListRules rules;
  rules.OutputDir = "/";
  rules.Relative = true;
  const BuiltList list =
      fBuildList({root_ + "/./c/sub", root_ + "/c/../c/a.wav", root_ + "/nowhere.wav"}, rules);
  EXPECT_EQ(list.Climbing, (std::vector<std::string>{root_ + "/c/../c/a.wav"}));
  ASSERT_EQ(list.Entries.size(), 2u);
  EXPECT_EQ(list.Entries[0].Result, "/c/sub/z.flac");
  EXPECT_EQ(list.Entries[1].Kind, EntryKind::Failed);
  EXPECT_EQ(list.Entries[1].Reason, "no such file");
}

// Empty `frames` leaves the measured fields empty too, as for a recording that was not cleaned.
// Otherwise the lists hold one item per channel, split by semicolons: "-30.5;" has no value for
// the second channel, and "-1e-05" tries an exponent.
ReportRow fRow(std::string path, std::string status, std::string frames = "") {
  ReportRow row;
  row.Path = path;
  row.Result = "out/" + path;
  row.Status = std::move(status);
  row.Frames = std::move(frames);
  if (!row.Frames.empty()) {
    row.Channels = "2";
    row.FramesWithLevel = "3;4";
    row.NoiseFloorBeforeDb = "-30.5;";
    row.NoiseFloorAfterDb = "-44.25;-1e-05";
  }
  return row;
}

// The rows hold what either format must quote or escape: commas, quotes, line breaks, a backslash
// and a control byte. `fReadReport` is not told the format and has to find it from the text.
TEST(Report, ReadsBackWhatItWritesInEitherFormat) {
  std::vector<ReportRow> rows = {fRow("a, \"quoted\".wav", "cleaned", "16000"),
                                 fRow("b.wav", "failed")};
  rows[1].Message = "b.wav: cannot be read\nsecond line \x1b[31m, \\ \"";
  rows[1].Path = "line\nbreak.wav";
  for (const ReportFormat format : {ReportFormat::Csv, ReportFormat::JsonLines}) {
    const std::string text = fReportText(rows, format);
    EXPECT_EQ(fReadReport(text), rows) << text;
  }
  EXPECT_EQ(fReportText({}, ReportFormat::Csv),
            "path,result,status,frames,channels,frames_with_level,noise_floor_before_db,"
            "noise_floor_after_db,message\n");
  // An empty field is written as null in JSON, and by the round trip above null reads back as
  // empty.
  const std::string json = fReportText({fRow("b.wav", "failed")}, ReportFormat::JsonLines);
  EXPECT_NE(json.find("\"frames\": null"), std::string::npos) << json;
  EXPECT_TRUE(fReadReport("not a report\n1,2\n").empty());
}

TEST(Report, FormatFollowsTheName) {
  EXPECT_EQ(fFormatForName("r.json"), ReportFormat::JsonLines);
  EXPECT_EQ(fFormatForName("r.jsonl"), ReportFormat::JsonLines);
  EXPECT_EQ(fFormatForName("r.csv"), ReportFormat::Csv);
  // A name without a dot has no extension, so "json" falls back to CSV.
  EXPECT_EQ(fFormatForName("json"), ReportFormat::Csv);
}

// The current run sets the order, and earlier rows it does not mention follow at the end. A
// recording skipped now, with the same result path, keeps the figures measured when it was
// cleaned, here 100 frames.
TEST(ReportMerge, CompletesTheEarlierReport) {
  const std::vector<ReportRow> earlier = {fRow("a.wav", "cleaned", "100"),
                                          fRow("b.wav", "not started"),
                                          fRow("gone.wav", "cleaned", "5"),
                                          fRow("c.wav", "cleaned", "7")};
  ReportRow moved = fRow("c.wav", "skipped");
  // With another result path the earlier figures do not apply: the 7 frames are not taken over,
  // and the earlier c.wav row is dropped.
  moved.Result = "elsewhere/c.wav";
  const std::vector<ReportRow> current = {fRow("b.wav", "cleaned", "200"), fRow("a.wav", "skipped"),
                                          moved};
  const std::vector<ReportRow> merged = fMergeReport(earlier, current);
  ReportRow skipped = fRow("a.wav", "skipped", "100");
  EXPECT_EQ(merged, (std::vector<ReportRow>{fRow("b.wav", "cleaned", "200"), skipped, moved,
                                            fRow("gone.wav", "cleaned", "5")}));
}

// Shares count from 1. For a Slurm array the index is (id - min) / step + 1: id 4 with min 0 and
// step 4 gives 2 of 3. Without a step variable it is 1, so id 5 gives 6 of 15. In "slurm/4" the
// count is given and ids start at 0, so id 3 is share 4.
TEST(Shard, ReadsTheShareAndTheSlurmTask) {
  const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  struct Good {
    std::string Value;
    std::map<std::string, std::string> Environment;
    std::int64_t Index, Count;
  };
  const Good goods[] = {
      {"1/1", {}, 1, 1},
      {"3/4", {}, 3, 4},
      {"slurm",
       {{"SLURM_ARRAY_TASK_ID", "4"},
        {"SLURM_ARRAY_TASK_COUNT", "3"},
        {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "8"},
        {"SLURM_ARRAY_TASK_STEP", "4"}},
       2,
       3},
      {"slurm",
       {{"SLURM_ARRAY_TASK_ID", "5"},
        {"SLURM_ARRAY_TASK_COUNT", "15"},
        {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "14"}},
       6,
       15},
      {"slurm/4", {{"SLURM_ARRAY_TASK_ID", "3"}}, 4, 4},
  };
  for (const Good& good : goods) {
    const auto environment = [&](const char* name) -> std::optional<std::string> {
      const auto at = good.Environment.find(name);
      return at == good.Environment.end() ? std::nullopt : std::optional(at->second);
    };
    const Shard shard = fReadShard(good.Value, environment);
    EXPECT_EQ(shard.Index, good.Index) << good.Value;
    EXPECT_EQ(shard.Count, good.Count) << good.Value;
  }
  // Refused are an index outside 1 to the count, signs, blanks, leading zeros, extra parts and a
  // count that is too large, though 9999999999 would fit 64 bits.
  for (const char* bad : {"0/3", "4/3", "1/0", "3", "1/3/5", "a/b", "-1/2", " 1/2", "01/2",
                          "1/9999999999", "slurm/0", "slurm/", "slurm/x", "slurm"}) {
    EXPECT_THROW(fReadShard(bad, none), ShardRefused) << bad;
  }
  // Ids 1 to 8 in steps of 1 would be 8 tasks, but the count says 3, as for an array given as a
  // list. The id then does not tell the task's place, so the share is refused rather than guessed.
  const auto listed = [](const char* name) -> std::optional<std::string> {
    const std::map<std::string, std::string> values = {{"SLURM_ARRAY_TASK_ID", "3"},
                                                       {"SLURM_ARRAY_TASK_COUNT", "3"},
                                                       {"SLURM_ARRAY_TASK_MIN", "1"},
                                                       {"SLURM_ARRAY_TASK_MAX", "8"}};
    const auto at = values.find(name);
    return at == values.end() ? std::nullopt : std::optional(at->second);
  };
  EXPECT_THROW(fReadShard("slurm", listed), ShardRefused);
}

// Positions count from 0 and are dealt out in turn: with 3 shares, position 7 goes to share 7 % 3
// + 1 = 2. If two shares took a position it would be cleaned twice, and if none did it would be
// left out.
TEST(Shard, TheSharesTakeEveryPositionOnce) {
  for (std::int64_t count = 1; count <= 4; ++count) {
    for (std::int64_t position = 0; position < 11; ++position) {
      int takers = 0;
      for (std::int64_t index = 1; index <= count; ++index)
        takers += Shard{index, count}.fTakes(position) ? 1 : 0;
      EXPECT_EQ(takers, 1) << position << " of " << count;
      // The extra parentheses keep the macro from splitting its argument at the comma inside the
      // braces.
      EXPECT_TRUE((Shard{position % count + 1, count}.fTakes(position)));
    }
  }
}

}  // namespace
}  // namespace osdenoise
