// What the tool may replace: an earlier "output.wav" only as far as the user
// lets it (its protection, its mode and owner, where its link points), and
// never the recording itself when it is named like the side file "saida".
// Where permissions matter the tool runs as an ordinary user (nobody:nogroup
// when the tests run as root).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/recording.h"
#include "support/run_tool.h"

namespace osdenoise {
namespace {

namespace fs = std::filesystem;
using namespace osdenoise::testing;

constexpr int kPcm16Wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
// Plain text and no sound, so a comparison shows whether a file was left alone or replaced by a
// real result.
const std::string kEarlier = "the result of an earlier run";

// fCleanOutput and the fixture both write their recording through this function. The tests compare
// outputs byte for byte, so the two must keep sharing one signal and one format.
void fWriteInput(const fs::path& path) {
  fWriteRecording(path, kPcm16Wav, 8000, 1, fNoisySignal(8000, 0.05, 31));
}

// The bytes that an unhindered run writes for the recording above.
const std::string& fCleanOutput() {
  // The tool runs once, at the first call, in a folder of its own; later calls return the stored
  // bytes. The param values must stay equal to those in SetUp, or every comparison with this
  // output fails. EXPECT is used since ASSERT cannot return from a function that has a value to
  // give.
  static const std::string output = [] {
    TemporaryFolder folder;
    fWriteInput(folder / "in.wav");
    fWriteText(folder / "param", fParamText("in.wav", 20, 0.95, 2, 1.5, 0.1));
    EXPECT_EQ(fRunTool(folder.path()).Status, 0);
    return fReadText(folder / "output.wav");
  }();
  return output;
}

// Uses lstat, so a symbolic link is reported as a link and not as the file it leads to. After a
// failure the test is marked as failed and the caller gets a zeroed status.
struct stat fStatus(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// The mask drops the file type but keeps set-user-ID, set-group-ID and the sticky bit beside the
// nine permission bits.
mode_t fMode(const fs::path& path) { return fStatus(path).st_mode & 07777; }

// Each test starts with a fresh folder that holds only in.wav and param, adds whatever stands in
// the way of output.wav or saida, and then calls fRun. Tests may overwrite param before the run.
class OutputRules : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(folder_.path(), fs::perms::all);  // the unprivileged user works in it too
    fWriteInput(folder_ / "in.wav");
    fWriteText(folder_ / "param", fParamText("in.wav", 20, 0.95, 2, 1.5, 0.1));
  }
  // False does not make the tool root by itself: the cases that depend on root check geteuid first
  // and skip when the tests run as somebody else.
  ToolRun fRun(bool unprivileged, std::optional<mode_t> umask = std::nullopt) {
    RunOptions options;
    options.Unprivileged = unprivileged;
    options.Umask = umask;
    return fRunTool(folder_.path(), options);
  }
  // A folder beside this one for the targets of links.
  fs::path fElsewhere() {
    // Every call opens the folder to all again, so a test that narrows its permissions must do so
    // after its last call and use elsewhere_ directly from then on.
    fs::permissions(elsewhere_.path(), fs::perms::all);
    return elsewhere_.path();
  }
  // Looks for the message anywhere in the standard error, so a test may pass just the beginning of
  // what the tool says after the file name.
  void fExpectStop(const ToolRun& run, const std::string& message) {
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Errors.find("osdenoise: output.wav: " + message), std::string::npos) << run.Errors;
  }

  TemporaryFolder folder_;
  TemporaryFolder elsewhere_;
};

// An earlier output.wav, owned by the user who runs the tool or by another.
struct EarlierFileCase {
  const char* Name;
  bool AsRoot;         // the tool runs as root; otherwise as an ordinary user
  bool OwnedByRunner;  // else by the other of root and that user
  mode_t Mode;
  int Status;    // 1: the file may not be written and is left as it was
  mode_t After;  // its mode after the run: set-user-ID and set-group-ID do not pass
};
// GoogleTest finds this by its argument type and prints the case's name in place of the raw bytes
// of the struct. The other case types below have one for the same reason.
void PrintTo(const EarlierFileCase& c, std::ostream* out) { *out << c.Name; }

// WithParamInterface adds only the parameter, since OutputRules already derives from
// ::testing::Test and a second such base would clash.
class EarlierFile : public OutputRules, public ::testing::WithParamInterface<EarlierFileCase> {};

TEST_P(EarlierFile, IsReplacedOnlyWhereTheUserMayWriteItAndKeepsItsModeAndOwner) {
  const EarlierFileCase& c = GetParam();
  // An ordinary user with a file of its own is the one combination that needs no root; the others
  // need it to run the tool as root or to have files of two users.
  if ((c.AsRoot || !c.OwnedByRunner) && geteuid() != 0) GTEST_SKIP() << "needs root";
  const fs::path output = folder_ / "output.wav";
  fWriteText(output, kEarlier);
  // The file starts out owned by the user who runs the tests. It changes hands when the runner is
  // ordinary and owns it, or when the runner is root and does not. With both false it stays root's
  // and the tool runs as the ordinary user.
  if (c.AsRoot != c.OwnedByRunner) fGiveToTheUnprivileged(output);
  // Comes after the change of owner, which may clear the set-user-ID and set-group-ID bits. Unlike
  // the mode given when a file is created, chmod is not cut down by the umask.
  ASSERT_EQ(chmod(output.c_str(), c.Mode), 0);
  const struct stat before = fStatus(output);

  const ToolRun run = fRun(!c.AsRoot);
  const struct stat after = fStatus(output);
  EXPECT_EQ(after.st_mode & 07777, c.After);
  if (c.Status == 1) {
    fExpectStop(run, "may not be written (Permission denied), so it is left as it was");
    EXPECT_EQ(fReadText(output), kEarlier);
    // The same inode shows that the file was not swapped for a copy with equal content.
    EXPECT_EQ(after.st_ino, before.st_ino);
  } else {
    EXPECT_EQ(run.Status, 0) << run.Errors;
    EXPECT_EQ(fReadText(output), fCleanOutput());
    // Root keeps the owner; an ordinary user becomes the owner of what it wrote.
    EXPECT_EQ(after.st_uid, c.AsRoot ? before.st_uid : fUnprivilegedIdentity().User);
    EXPECT_EQ(after.st_gid, c.AsRoot ? before.st_gid : fUnprivilegedIdentity().Group);
  }
  // The exact list shows that no temporary file stays behind. It holds saida in the refused cases
  // too, so the side file already exists when the tool stops.
  EXPECT_EQ(fFolderContents(folder_.path()),
            (std::vector<std::string>{"in.wav", "output.wav", "param", "saida"}));
}

// Under a umask of 022 a new file would get 0644, so 0666 staying 0666 shows that the mode comes
// from the earlier file. In the last case root runs the tool, the file belongs to the ordinary
// user with 02775, and it ends as 0775 with the same owner and group.
INSTANTIATE_TEST_SUITE_P(
    Cases, EarlierFile,
    ::testing::Values(
        EarlierFileCase{"OwnReadOnlyFileIsKept", false, true, 0444, 1, 0444},
        EarlierFileCase{"OwnPrivateFile", false, true, 0600, 0, 0600},
        EarlierFileCase{"OwnGroupReadableFile", false, true, 0640, 0, 0640},
        EarlierFileCase{"OwnFileThatOnlyOthersMayRead", false, true, 0604, 0, 0604},
        EarlierFileCase{"OtherUsersFileThatAllMayWrite", false, false, 0666, 0, 0666},
        EarlierFileCase{"OtherUsersProtectedFileIsKept", false, false, 0644, 1, 0644},
        EarlierFileCase{"RootReplacesAReadOnlyFile", true, true, 0444, 0, 0444},
        EarlierFileCase{"RootKeepsTheOwnerOfAnotherUsersFile", true, false, 0640, 0, 0640},
        EarlierFileCase{"RootDropsSetUserIdOfItsOwnFile", true, true, 04755, 0, 0755},
        EarlierFileCase{"RootDropsSetGroupIdOfAnotherUsersFile", true, false, 02775, 0, 0775}),
    [](const auto& test) { return std::string(test.param.Name); });

struct UmaskCase {
  const char* Name;
  mode_t Umask;
  mode_t Mode;
};
void PrintTo(const UmaskCase& c, std::ostream* out) { *out << c.Name; }

class NewFile : public OutputRules, public ::testing::WithParamInterface<UmaskCase> {};

// There is no earlier output.wav here, so the umask alone decides the mode.
TEST_P(NewFile, TakesTheModeThatTheUmaskGives) {
  ASSERT_EQ(fRun(true, GetParam().Umask).Status, 0);
  EXPECT_EQ(fMode(folder_ / "output.wav"), GetParam().Mode);
}

// The expected mode is 0666 without the bits of the umask: 027 takes write from the group and
// everything from the others, which leaves 0640. The umask of 0 shows that the tool starts from
// 0666 and nothing narrower.
INSTANTIATE_TEST_SUITE_P(Umasks, NewFile,
                         ::testing::Values(UmaskCase{"Umask022", 022, 0644},
                                           UmaskCase{"Umask027", 027, 0640},
                                           UmaskCase{"Umask000", 0, 0666}),
                         [](const auto& test) { return std::string(test.param.Name); });

// Both names share one inode, so writing into the file in place would change kept.wav as well. The
// test passes only if output.wav becomes a new file.
TEST_F(OutputRules, OtherNamesOfAHardLinkedFileKeepTheOldContent) {
  fWriteText(folder_ / "output.wav", kEarlier);
  fs::create_hard_link(folder_ / "output.wav", folder_ / "kept.wav");
  ASSERT_EQ(fRun(false).Status, 0);
  EXPECT_EQ(fReadText(folder_ / "output.wav"), fCleanOutput());
  EXPECT_EQ(fReadText(folder_ / "kept.wav"), kEarlier);
}

// A symbolic link named output.wav, and where it leads.
struct LinkCase {
  const char* Name;
  // Makes output.wav in `here` lead to a file in `elsewhere`; returns that file.
  fs::path (*Make)(const fs::path& here, const fs::path& elsewhere);
};
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.Name; }

fs::path fLinkAbsolute(const fs::path& here, const fs::path& elsewhere) {
  fWriteText(elsewhere / "real.wav", kEarlier);
  // LinkedOutput runs the tool as the ordinary user, who must be allowed to write the target.
  fGiveToTheUnprivileged(elsewhere / "real.wav");
  fs::create_symlink(elsewhere / "real.wav", here / "output.wav");
  return elsewhere / "real.wav";
}

fs::path fLinkRelative(const fs::path& here, const fs::path& elsewhere) {
  fWriteText(elsewhere / "real.wav", kEarlier);
  fGiveToTheUnprivileged(elsewhere / "real.wav");
  // A relative link is resolved from the folder that holds it, so this path works only while both
  // temporary folders have the same parent.
  fs::create_symlink(".." / elsewhere.filename() / "real.wav", here / "output.wav");
  return elsewhere / "real.wav";
}

fs::path fLinkThroughAnotherLink(const fs::path& here, const fs::path& elsewhere) {
  const fs::path target = fLinkAbsolute(here, elsewhere);
  // Renaming moves the link itself and not its target. The chain is then output.wav, middle.wav,
  // real.wav, and the tool has to follow it to the end.
  fs::rename(here / "output.wav", here / "middle.wav");
  fs::create_symlink("middle.wav", here / "output.wav");
  return target;
}

// The returned file does not exist yet; the run has to create it at the far end of the link.
fs::path fLinkToNothingYet(const fs::path& here, const fs::path& elsewhere) {
  fs::create_symlink(elsewhere / "new.wav", here / "output.wav");
  return elsewhere / "new.wav";
}

class LinkedOutput : public OutputRules, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedOutput, IsWrittenWhereTheLinkLeadsAndTheLinkStays) {
  const fs::path target = GetParam().Make(folder_.path(), fElsewhere());
  const fs::path link = fs::read_symlink(folder_ / "output.wav");
  // Taken before the run, when output.wav is already present as a link, and middle.wav too in the
  // chained case. The side file is thus the one name that the run may add.
  std::vector<std::string> here = fFolderContents(folder_.path());
  here.push_back("saida");
  std::sort(here.begin(), here.end());

  const ToolRun run = fRun(true);
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(fs::read_symlink(folder_ / "output.wav"), link);
  EXPECT_EQ(fReadText(target), fCleanOutput());
  EXPECT_EQ(fFolderContents(folder_.path()), here);
  // Nothing but the target may be there, so a temporary file left beside it would fail the test.
  EXPECT_EQ(fFolderContents(elsewhere_.path()), std::vector<std::string>{target.filename().string()});
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedOutput,
                         ::testing::Values(LinkCase{"AbsoluteLinkToAnotherFolder", fLinkAbsolute},
                                           LinkCase{"RelativeLinkToAnotherFolder", fLinkRelative},
                                           LinkCase{"LinkToALink", fLinkThroughAnotherLink},
                                           LinkCase{"LinkToNothingYet", fLinkToNothingYet}),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST_F(OutputRules, LinkIntoAFolderThatMayNotBeWrittenStops) {
  const fs::path target = fLinkToNothingYet(folder_.path(), fElsewhere());
  // Mode 0555 lets the user enter and list the folder but create nothing in it. The run below is
  // unprivileged because root is not held back by such bits.
  fs::permissions(elsewhere_.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  fExpectStop(fRun(true), "cannot create a file beside " + target.string() +
                              ", where the link points: Permission denied");
  // Asks elsewhere_ for the path, since fElsewhere() would change the permissions again.
  EXPECT_TRUE(fFolderContents(elsewhere_.path()).empty());
  EXPECT_EQ(fs::read_symlink(folder_ / "output.wav"), target);
}

TEST_F(OutputRules, LinkIntoAMissingFolderStops) {
  // A missing file at the end of a link is created, as LinkToNothingYet shows, but a missing
  // folder on the way is not.
  fs::create_symlink(fElsewhere() / "gone" / "new.wav", folder_ / "output.wav");
  fExpectStop(fRun(true), "cannot create a file beside " + (elsewhere_ / "gone/new.wav").string() +
                              ", where the link points: No such file or directory");
}

TEST_F(OutputRules, LinkToAFileThatMayNotBeWrittenStops) {
  const fs::path target = fLinkAbsolute(folder_.path(), fElsewhere());
  // The folder around the target stays open to all, so a rename over the file would succeed. The
  // stop must therefore come from the mode of the file itself.
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  fExpectStop(fRun(true), target.string() + ", where the link points, may not be written");
  EXPECT_EQ(fReadText(target), kEarlier);
}

// An output.wav that is no regular file, itself or where its link leads.
struct SpecialFileCase {
  const char* Name;
  // Makes the special file at `at`; false when it cannot be made here.
  bool (*Make)(const fs::path& at);
  // When set, the node is named "node" in the other folder, and the message has to give its path
  // as the place where the link points.
  bool Linked;  // output.wav is a link to it, in another folder
  // The words that the tool's message must use for this type, article included; they are compared
  // literally.
  const char* Kind;
  // The file type bits expected from lstat after the run.
  mode_t Type;
};
void PrintTo(const SpecialFileCase& c, std::ostream* out) { *out << c.Name; }

// A plain open for writing waits until a reader comes, so a tool that opened the pipe before
// looking at its type would hang here.
bool fMakeFifo(const fs::path& at) { return mkfifo(at.c_str(), 0666) == 0; }

bool fMakeSocket(const fs::path& at) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the closing null, so a path exactly as long as the array is refused as
  // well. The strcpy below relies on this test.
  if (fd < 0 || at.string().size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, at.c_str());
  // Binding is what creates the socket's file. Closing the descriptor does not remove it, so the
  // node is still there when the tool runs.
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// The same device as /dev/null, as a node of the test's own.
bool fMakeNullDevice(const fs::path& at) {
  // Making a device node needs root; for others the result is false and the test is skipped.
  // Having its own node keeps the test away from the system's /dev/null.
  return geteuid() == 0 && mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

class SpecialOutput : public OutputRules, public ::testing::WithParamInterface<SpecialFileCase> {};

TEST_P(SpecialOutput, StopsBeforeAnyWorkAndLeavesItAsItWas) {
  const SpecialFileCase& c = GetParam();
  const fs::path special =
      (c.Linked ? fElsewhere() : folder_.path()) / (c.Linked ? "node" : "output.wav");
  if (!c.Make(special)) GTEST_SKIP() << "cannot make " << c.Kind << " here (needs root)";
  if (c.Linked) fs::create_symlink(special, folder_ / "output.wav");
  // Runs as the user who runs the tests, who also made the node, so the stop is due to the type of
  // the file and not to missing permission.
  const ToolRun run = fRun(false);
  EXPECT_EQ(run.Status, 1);
  // The message for a socket named output.wav itself reads "osdenoise: output.wav: is a socket,
  // not a sound file, ..."; with a link, the path of the node comes before "is".
  const std::string where = c.Linked ? special.string() + ", where the link points, is " : "is ";
  EXPECT_NE(run.Errors.find("osdenoise: output.wav: " + where + c.Kind +
                            ", not a sound file, so it is left as it was; "),
            std::string::npos)
      << run.Errors;
  // The test takes the absence of this text from the standard output as the sign that the tool
  // stopped before its work began.
  EXPECT_EQ(run.Output.find("itens lidos"), std::string::npos) << run.Output;
  EXPECT_EQ(fStatus(special).st_mode & S_IFMT, c.Type);
  if (c.Linked) {
    EXPECT_EQ(fs::read_symlink(folder_ / "output.wav"), special);
  }
  EXPECT_EQ(fFolderContents(folder_.path()),
            (std::vector<std::string>{"in.wav", "output.wav", "param", "saida"}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialOutput,
    ::testing::Values(
        SpecialFileCase{"NamedPipe", fMakeFifo, false, "a named pipe (FIFO)", S_IFIFO},
        SpecialFileCase{"Socket", fMakeSocket, false, "a socket", S_IFSOCK},
        SpecialFileCase{"LinkToANamedPipe", fMakeFifo, true, "a named pipe (FIFO)", S_IFIFO},
        SpecialFileCase{"LinkToADeviceNode", fMakeNullDevice, true, "a character device", S_IFCHR}),
    [](const auto& test) { return std::string(test.param.Name); });

// In a folder with the sticky bit, only a file's owner may rename over it.
TEST_F(OutputRules, AnotherUsersFileInAStickyFolderStopsBeforeAnyWork) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for a file of another user";
  ASSERT_EQ(chmod(folder_.path().c_str(), 01777), 0);
  fWriteText(folder_ / "output.wav", kEarlier);
  // Anyone may write the file and the folder, so the sticky bit is the only obstacle left and the
  // message has to name that one.
  ASSERT_EQ(chmod((folder_ / "output.wav").c_str(), 0666), 0);
  const ToolRun run = fRun(true);
  fExpectStop(run, "belongs to another user in a folder where only a file's owner may replace it");
  EXPECT_EQ(run.Output.find("itens lidos"), std::string::npos) << run.Output;
  EXPECT_EQ(fReadText(folder_ / "output.wav"), kEarlier);

  // Only the owner changes between the two runs. The second succeeds, which shows that ownership
  // alone caused the first to stop.
  fGiveToTheUnprivileged(folder_ / "output.wav");
  EXPECT_EQ(fRun(true).Status, 0);
  EXPECT_EQ(fReadText(folder_ / "output.wav"), fCleanOutput());
}

// A process number that belonged to a process which has ended.
pid_t fEndedProcess() {
  const pid_t child = fork();
  // _exit skips the exit handlers and buffered output that the child shares with the test program.
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is waited for, an ended child keeps its process number and would still look alive to
  // a check by number.
  waitpid(child, &status, 0);
  return child;
}

TEST_F(OutputRules, HiddenFilesThatAKilledRunLeftAreRemoved) {
  const std::string ended = std::to_string(fEndedProcess());
  // The test program's own number, which is certain to be in use while the tool runs.
  const std::string alive = std::to_string(getpid());
  // The last entry must stay the locked one, because kept.back() picks the file to lock; put new
  // names before it.
  const std::vector<std::string> kept = {
      ".output.wav." + alive + ".0.tmp",      // its run is still going
      ".output.wav." + ended + ".tmp",        // not the tool's pattern
      ".output.wav." + ended + ".1.tmp.old",  // likewise
      ".other.wav." + ended + ".0.tmp",       // beside another file
      ".output.wav." + ended + ".2.tmp",      // locked: a run elsewhere still writes it
  };
  // Same pattern, ended process, no lock and the runner as owner: the one file here that the tool
  // should delete.
  const std::string left = ".output.wav." + ended + ".0.tmp";
  for (const std::string& name : kept) fWriteText(folder_ / name, kEarlier);
  fWriteText(folder_ / left, kEarlier);
  // The lock lasts as long as this descriptor is open, so it is closed only after the run.
  // O_CLOEXEC keeps it from passing to the started program.
  const int locked = open((folder_ / kept.back()).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(locked, LOCK_EX), 0);
  std::vector<std::string> expected = kept;
  if (geteuid() == 0) {  // another user's file stays too
    const std::string others = ".output.wav." + ended + ".3.tmp";
    fWriteText(folder_ / others, kEarlier);
    // The tool runs as root in this branch and could delete the file, so it stays only if the tool
    // compares owners.
    fGiveToTheUnprivileged(folder_ / others);
    expected.push_back(others);
  }

  const ToolRun run = fRun(false);
  close(locked);
  ASSERT_EQ(run.Status, 0) << run.Errors;
  EXPECT_EQ(fReadText(folder_ / "output.wav"), fCleanOutput());
  // The name in left is not added, so the comparison below fails if that file survived.
  for (const char* name : {"in.wav", "output.wav", "param", "saida"}) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fFolderContents(folder_.path()), expected);
}

// A side file that is another file's name as well: emptying it would empty
// that file. The recording is missing, so the run stops after making saida.
struct SideLinkCase {
  const char* Name;
  // Places the name saida in `here`; `elsewhere` is used just by the case whose link leads out of
  // the folder.
  void (*Make)(const fs::path& here, const fs::path& elsewhere);
};
void PrintTo(const SideLinkCase& c, std::ostream* out) { *out << c.Name; }

class SideFileOverAnotherName : public OutputRules,
                                public ::testing::WithParamInterface<SideLinkCase> {};

TEST_P(SideFileOverAnotherName, IsMadeAnewAndTheOtherFileKeepsItsContent) {
  fWriteText(folder_ / "output.wav", kEarlier);
  GetParam().Make(folder_.path(), fElsewhere());
  // Replaces the param from SetUp. As the recording cannot be read, no result is written, and any
  // change to output.wav must come from the making of saida.
  fWriteText(folder_ / "param", fParamText("missing.wav", 20, 0.95, 2, 1.5, 0.1));
  const ToolRun run = fRun(false);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Errors.find("missing.wav: cannot be read as a recording"), std::string::npos)
      << run.Errors;
  EXPECT_EQ(fReadText(folder_ / "output.wav"), kEarlier);
  // lstat matters here: had saida remained a link, the check for a regular file would fail. The
  // link count of 1 rules out that it still shares its inode with output.wav.
  const struct stat side = fStatus(folder_ / "saida");
  EXPECT_TRUE(S_ISREG(side.st_mode));
  EXPECT_EQ(side.st_size, 0);
  EXPECT_EQ(side.st_nlink, 1u);
  // Opening the dangling link with permission to create would have made "new" in this folder.
  EXPECT_TRUE(fFolderContents(elsewhere_.path()).empty());
}

// In the first two cases emptying saida would empty output.wav, once through a symbolic link and
// once through a shared inode; in the third it would create a file in another folder.
INSTANTIATE_TEST_SUITE_P(
    Names, SideFileOverAnotherName,
    ::testing::Values(SideLinkCase{"LinkToOutput",
                                   [](const fs::path& here, const fs::path&) {
                                     fs::create_symlink("output.wav", here / "saida");
                                   }},
                      SideLinkCase{"HardLinkOfOutput",
                                   [](const fs::path& here, const fs::path&) {
                                     fs::create_hard_link(here / "output.wav", here / "saida");
                                   }},
                      SideLinkCase{"LinkToNothingYet",
                                   [](const fs::path& here, const fs::path& elsewhere) {
                                     fs::create_symlink(elsewhere / "new", here / "saida");
                                   }}),
    [](const auto& test) { return std::string(test.param.Name); });

// The recording reached through the name of the side file, in one way or another.
struct SideFileCase {
  const char* Name;
  // The text for the input line of param, once the marks are filled in.
  const char* Input;      // "{here}" stands for the folder's path, "{name}" for its name
  const char* Recording;  // the file that holds it
  const char* Link;       // a symbolic link "from=to", or ""
  const char* HardLink;   // a second name of the recording, or ""
};
void PrintTo(const SideFileCase& c, std::ostream* out) { *out << c.Name; }

// Every case must end in the same refusal, whichever path, link or second name leads from the
// input line to the side file.
class RecordingNamedLikeTheSideFile : public OutputRules,
                                      public ::testing::WithParamInterface<SideFileCase> {};

TEST_P(RecordingNamedLikeTheSideFile, StopsBeforeAnythingIsTouched) {
  const SideFileCase& c = GetParam();
  fs::rename(folder_ / "in.wav", folder_ / c.Recording);
  if (std::string link = c.Link; !link.empty()) {
    // For "rec.wav=saida" the sign is at 7, so a link named rec.wav is made that leads to saida. A
    // link without the sign has no meaning here.
    const std::size_t is = link.find('=');
    fs::create_symlink(link.substr(is + 1), folder_ / link.substr(0, is));
  }
  if (*c.HardLink != '\0') fs::create_hard_link(folder_ / c.Recording, folder_ / c.HardLink);
  std::string input = c.Input;
  // Each mark is replaced once at most. In a folder /tmp/abc, "../{name}/saida" becomes
  // "../abc/saida", which leads back into the same folder.
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{here}", folder_.path()},
                                    {"{name}", folder_.path().filename()}}) {
    if (const std::size_t at = input.find(mark); at != std::string::npos) {
      input.replace(at, mark.size(), value);
    }
  }
  fWriteText(folder_ / "param", fParamText(input, 20, 0.95, 2, 1.5, 0.1));
  // Content and listing are taken after all links are made, right before the run, so any later
  // difference is the tool's doing.
  const std::string recording = fReadText(folder_ / c.Recording);
  const std::vector<std::string> before = fFolderContents(folder_.path());

  const ToolRun run = fRun(false);
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Output, "");
  // Compared as a whole, so a further warning would fail the test. The recording is quoted as
  // param spells it, not as a resolved path.
  EXPECT_EQ(run.Errors, "osdenoise: param: the recording " + input +
                            " is the side file saida, which every run empties; rename the "
                            "recording and name it on the input line of param\n");
  EXPECT_EQ(fReadText(folder_ / c.Recording), recording);
  EXPECT_EQ(fFolderContents(folder_.path()), before);
}

// Comparing names would catch only the first of these. The last has two ordinary names for one
// inode, so not even resolving paths and links shows that they are the same file.
INSTANTIATE_TEST_SUITE_P(
    Names, RecordingNamedLikeTheSideFile,
    ::testing::Values(SideFileCase{"Saida", "saida", "saida", "", ""},
                      SideFileCase{"DotSlashSaida", "./saida", "saida", "", ""},
                      SideFileCase{"FullPath", "{here}/saida", "saida", "", ""},
                      SideFileCase{"ThroughTheParentFolder", "../{name}/saida", "saida", "", ""},
                      SideFileCase{"LinkToSaida", "rec.wav", "saida", "rec.wav=saida", ""},
                      SideFileCase{"SaidaIsALinkToIt", "rec.wav", "rec.wav", "saida=rec.wav", ""},
                      SideFileCase{"HardLinkOfSaida", "rec.wav", "saida", "", "rec.wav"}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(OutputRules, RecordingNamedSaidaThatDoesNotExistStopsWithoutCreatingIt) {
  // Neither name exists now, so the tool has to recognise the side file without a file to look at.
  fs::remove(folder_ / "in.wav");
  fWriteText(folder_ / "param", fParamText("saida", 20, 0.95, 2, 1.5, 0.1));
  const ToolRun run = fRun(false);
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Errors.find("the recording saida is the side file saida"), std::string::npos)
      << run.Errors;
  // With param alone left, the run made neither saida nor output.wav; an empty saida would
  // otherwise pass for the recording in the next run.
  EXPECT_EQ(fFolderContents(folder_.path()), std::vector<std::string>{"param"});
}

}  // namespace
}  // namespace osdenoise
