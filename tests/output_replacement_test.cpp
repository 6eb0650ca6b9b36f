#include "sound_io/output_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <cerrno>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/interruption.h"
#include "support/recording.h"

namespace osdenoise {
namespace {

using testing::fFolderContents;
using testing::fHoldsNamelessFiles;
using testing::fReadText;
using testing::fWriteText;
using testing::TemporaryFolder;

void fWriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct KindCase {
  const char* Name;
  TemporaryFile Kind;
};
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.Name; }

// Both ways of holding the new file: the nameless one, and the named one
// that a file system without O_TMPFILE falls back to.
class Replacement : public ::testing::TestWithParam<KindCase> {
 protected:
  void SetUp() override {
    fWriteText(folder_ / "output.wav", "earlier");
    named_ = GetParam().Kind == TemporaryFile::Named || !fHoldsNamelessFiles(folder_.path());
  }
  // What the folder shows while the new file is unfinished.
  std::vector<std::string> fWhileWriting() const {
    if (!named_) return {"output.wav"};
    return {".output.wav." + std::to_string(getpid()) + ".0.tmp", "output.wav"};
  }

  TemporaryFolder folder_;
  bool named_ = false;
};

TEST_P(Replacement, CommitPutsTheCompleteFileInPlace) {
  OutputReplacement output((folder_ / "output.wav").string(), GetParam().Kind);
  EXPECT_EQ(output.fIsNameless(), !named_);
  fWriteAll(output.fDescriptor(), "the new content");
  EXPECT_EQ(fFolderContents(folder_.path()), fWhileWriting());
  EXPECT_EQ(fReadText(folder_ / "output.wav"), "earlier");
  output.fCommit();
  EXPECT_EQ(fReadText(folder_ / "output.wav"), "the new content");
  EXPECT_EQ(fFolderContents(folder_.path()), std::vector<std::string>{"output.wav"});
}

TEST_P(Replacement, UncommittedFileGoesAwayAndTheEarlierOneStays) {
  {
    OutputReplacement output((folder_ / "output.wav").string(), GetParam().Kind);
    fWriteAll(output.fDescriptor(), "half of it");
  }
  EXPECT_EQ(fReadText(folder_ / "output.wav"), "earlier");
  EXPECT_EQ(fFolderContents(folder_.path()), std::vector<std::string>{"output.wav"});
}

// A failure an earlier sync of the data met is not reported again by the
// system: the commit refuses the new file on its word, as on its own sync.
TEST_P(Replacement, FailureOfAnEarlierSyncKeepsTheEarlierFile) {
  const std::string path = (folder_ / "output.wav").string();
  OutputReplacement output(path, GetParam().Kind);
  fWriteAll(output.fDescriptor(), "the new content");
  try {
    output.fCommit(EIO);
    ADD_FAILURE() << "the commit went through";
  } catch (const Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), path + ": cannot be saved to disk: Input/output error");
  }
  EXPECT_EQ(fReadText(folder_ / "output.wav"), "earlier");
  EXPECT_EQ(fFolderContents(folder_.path()), std::vector<std::string>{"output.wav"});
}

// The handler removes a named temporary file the moment the first signal
// arrives, and a second signal ends the process at once: so even a process
// that never gets to clean up leaves nothing.
TEST_P(Replacement, SignalsLeaveNoTemporaryFile) {
  const std::string path = (folder_ / "output.wav").string();
  EXPECT_EXIT(
      {
        fInstallInterruptionHandlers();
        OutputReplacement output(path, GetParam().Kind);
        fWriteAll(output.fDescriptor(), "half of it");
        raise(SIGTERM);
        if (fFolderContents(folder_.path()) != std::vector<std::string>{"output.wav"}) _exit(1);
        try {
          fThrowIfInterrupted();
          _exit(2);
        } catch (const Interrupted& interrupted) {
          if (interrupted.fSignal() != SIGTERM) _exit(3);
        }
        raise(SIGINT);
        _exit(4);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(fReadText(folder_ / "output.wav"), "earlier");
  EXPECT_EQ(fFolderContents(folder_.path()), std::vector<std::string>{"output.wav"});
}

TEST_P(Replacement, FileToBeKeptStopsTheNewOneBeforeItIsMade) {
  try {
    OutputReplacement output((folder_ / "output.wav").string(), GetParam().Kind, EarlierFile::Kept);
    ADD_FAILURE() << "no failure";
  } catch (const NameTaken&) {
  }
  EXPECT_EQ(fReadText(folder_ / "output.wav"), "earlier");
  EXPECT_EQ(fFolderContents(folder_.path()), std::vector<std::string>{"output.wav"});
}

// What comes under the name while the new file is made stays, a link that
// leads nowhere too (a rename through it would create its target), and the
// new file goes.
TEST_P(Replacement, FileToBeKeptThatComesMeanwhileStaysAndTheNewOneGoes) {
  const std::filesystem::path name = folder_ / "new.wav";
  const struct {
    const char* What;
    void (*Come)(const std::filesystem::path&);
  } cases[] = {
      {"nothing", [](const std::filesystem::path&) {}},
      {"a file", [](const std::filesystem::path& at) { fWriteText(at, "came meanwhile"); }},
      {"a link",
       [](const std::filesystem::path& at) { std::filesystem::create_symlink("nowhere", at); }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(name);
    OutputReplacement output(name.string(), GetParam().Kind, EarlierFile::Kept);
    fWriteAll(output.fDescriptor(), "the new content");
    c.Come(name);
    bool taken = false;
    try {
      output.fCommit();
    } catch (const NameTaken&) {
      taken = true;
    }
    EXPECT_EQ(taken, std::string(c.What) != "nothing") << c.What;
    if (std::string(c.What) == "a link") {
      EXPECT_EQ(std::filesystem::read_symlink(name), "nowhere");
    } else {
      EXPECT_EQ(fReadText(name), taken ? "came meanwhile" : "the new content") << c.What;
    }
    EXPECT_EQ(fFolderContents(folder_.path()), (std::vector<std::string>{"new.wav", "output.wav"}))
        << c.What;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Replacement,
                         ::testing::Values(KindCase{"Nameless", TemporaryFile::NamelessWherePossible},
                                           KindCase{"Named", TemporaryFile::Named}),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST(LinkedOutput, LinkIsFollowedToTheFileItLeadsTo) {
  TemporaryFolder folder;
  std::filesystem::create_directory(folder / "elsewhere");
  std::filesystem::create_symlink("elsewhere/real.wav", folder / "output.wav");
  OutputReplacement output((folder / "output.wav").string());
  EXPECT_EQ(output.fTarget(), (folder / "elsewhere/real.wav").string());
  fWriteAll(output.fDescriptor(), "through the link");
  output.fCommit();
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "output.wav"));
  EXPECT_EQ(fReadText(folder / "elsewhere/real.wav"), "through the link");
}

TEST(LinkedOutput, LinkThatLeadsToItselfIsRefused) {
  TemporaryFolder folder;
  std::filesystem::create_symlink("output.wav", folder / "output.wav");
  try {
    OutputReplacement output((folder / "output.wav").string());
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("the link cannot be followed"), std::string::npos)
        << failure.what();
  }
  EXPECT_EQ(fFolderContents(folder.path()), std::vector<std::string>{"output.wav"});
}

// A process number that belonged to a process which has ended.
pid_t fEndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// Whether `text`, made of ASCII and "é", holds each "é" whole.
bool fWholeCharacters(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool lead = text[i] == '\xc3';
    const bool follows = i + 1 < text.size() && text[i + 1] == '\xa9';
    if (lead != follows) return false;
    if (lead) ++i;
  }
  return true;
}

// A name as long as the folder allows gets a hidden name that fits beside
// it, of whole characters, and a killed run's file under such a name is
// removed by the next run for that name, not by one for a name that starts
// the same way.
TEST(LongName, HiddenNameFitsAndOnlyTheNextRunForThatNameRemovesALeftOne) {
  TemporaryFolder folder;
  const auto longest = static_cast<std::size_t>(pathconf(folder.path().c_str(), _PC_NAME_MAX));
  std::string start = "x";
  while (start.size() + 2 <= longest - 6) start += "\xc3\xa9";
  start.resize(longest - 6, 'a');
  const std::string name = start + "aa.wav";
  const std::string alike = start + "zz.wav";
  const std::string pid = std::string(".").append(std::to_string(getpid())).append(".0.tmp");
  std::string left;
  {
    OutputReplacement output((folder / name).string(), TemporaryFile::Named);
    const std::vector<std::string> contents = fFolderContents(folder.path());
    ASSERT_EQ(contents.size(), 1u);
    const std::string& hidden = contents.front();
    EXPECT_LE(hidden.size(), longest);
    EXPECT_TRUE(hidden.starts_with(".x\xc3\xa9") && hidden.ends_with(pid)) << hidden;
    EXPECT_TRUE(fWholeCharacters(hidden)) << hidden;
    left = hidden.substr(0, hidden.size() - pid.size()) + "." + std::to_string(fEndedProcess()) +
           ".0.tmp";
    std::filesystem::create_hard_link(folder / hidden, folder / left);
  }
  { OutputReplacement output((folder / alike).string(), TemporaryFile::Named); }
  EXPECT_EQ(fFolderContents(folder.path()), std::vector<std::string>{left});
  OutputReplacement output((folder / name).string(), TemporaryFile::Named);
  fWriteAll(output.fDescriptor(), "the new content");
  output.fCommit();
  EXPECT_EQ(fFolderContents(folder.path()), std::vector<std::string>{name});
  EXPECT_EQ(fReadText(folder / name), "the new content");
}

}  // namespace
}  // namespace osdenoise
