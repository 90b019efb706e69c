/*
 * Exercises writing a whole file under a name in one step, opening a new file, and reading a
 * bounded regular file, on a POSIX system. A typical test puts something at a name, makes the
 * call, then compares the returned status and error text with what is really on disk. Names are
 * inspected with lstat, symlink_status and read_symlink, so that a link is seen as itself and not
 * as its target. Folder entries are counted afterwards, because a temporary left behind would show
 * up as one more entry. Tests that need a device node or a second user's link are skipped unless
 * they run as root.
 */
#include "support/AtomicFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/TempDir.h"
#include "support/SharedFolder.h"

namespace rle {
namespace {

using testing::kNobody;
using testing::PlantLinkAs;
using testing::RunningAsRoot;
using testing::SharedFolder;
using testing::TempDir;

// Reads through a link, so on a link this gives the bytes of the target. A file that cannot be
// opened gives an empty string, not an error.
std::string Content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses lstat, so a link reports its own mode. The mask drops the file type and keeps the
// set-user-ID, set-group-ID and sticky bits along with the nine permission bits. The struct starts
// zeroed, so a missing name gives 0.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Counts direct children without descending; the empty braces become the end iterator. A link
// counts as one entry even if it dangles, and the iterator leaves out "." and "..".
std::size_t EntriesIn(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Gives an empty string for anything that is not a link, since the error_code overload does not
// throw. A before and after comparison therefore also works for files, folders and FIFOs.
std::string LinkTarget(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

// What is at the name decides; the last component is never followed, so no link's target changes.
TEST(AtomicFile, WhatIsAtTheNameDecides) {
  struct Case {
    const char* what;
    // Puts the starting state at name. The victim is an existing file outside the target folder
    // that a link may point to; "fresh" beside it does not exist and serves as a dangling target.
    std::function<void(const std::filesystem::path& name, const std::filesystem::path& victim)> make;
    bool replace;
    WriteStatus status;
    std::string error;
    // True where the name must end up as a regular file holding the new content; false where type
    // and link target must be the same as before the call.
    bool nameIsNowOurFile;
  };
  const Case cases[] = {
      {"nothing", [](auto&, auto&) {}, false, WriteStatus::Written, "", true},
      {"a dangling link, create only",
       [](auto& name, auto& victim) { std::filesystem::create_symlink(victim.parent_path() / "fresh", name); }, false,
       WriteStatus::Exists, "it exists", false},
      {"a dangling link, replaced",
       [](auto& name, auto& victim) { std::filesystem::create_symlink(victim.parent_path() / "fresh", name); }, true,
       WriteStatus::Written, "", true},
      {"a link to another file, create only",
       [](auto& name, auto& victim) { std::filesystem::create_symlink(victim, name); }, false, WriteStatus::Exists,
       "it exists", false},
      {"a link to another file, replaced",
       [](auto& name, auto& victim) { std::filesystem::create_symlink(victim, name); }, true, WriteStatus::Written, "",
       true},
      {"a link to a device", [](auto& name, auto&) { std::filesystem::create_symlink("/dev/null", name); }, true,
       WriteStatus::Written, "", true},
      {"a link to itself", [](auto& name, auto&) { std::filesystem::create_symlink(name.filename(), name); }, true,
       WriteStatus::Written, "", true},
      {"a FIFO", [](auto& name, auto&) { ::mkfifo(name.c_str(), 0600); }, true, WriteStatus::Failed,
       "is not a regular file", false},
      {"a folder", [](auto& name, auto&) { std::filesystem::create_directory(name); }, true, WriteStatus::Failed,
       "is a folder", false},
      {"a read-only file",
       [](auto& name, auto&) {
         // The unnamed stream is closed at the end of this statement, so the content is on disk
         // before the mode takes write permission away.
         std::ofstream(name) << "kept";
         ::chmod(name.c_str(), 0444);
       },
       true, WriteStatus::Failed, "is read-only", false},
      {"a file, create only", [](auto& name, auto&) { std::ofstream(name) << "kept"; }, false, WriteStatus::Exists,
       "it exists", false},
      {"a file, replaced", [](auto& name, auto&) { std::ofstream(name) << "old"; }, true, WriteStatus::Written, "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The victim lives in a subfolder so that the entry count of the outer folder covers just this
    // subfolder and the name itself.
    std::filesystem::create_directory(dir.path() / "elsewhere");
    const auto victim = dir.Write("elsewhere/victim", "precious");
    const auto name = dir.path() / "out.json";
    c.make(name, victim);
    // Taken after the case is set up and before the write, without following a link. These two
    // values are what a refused write is measured against.
    const auto before = std::filesystem::symlink_status(name).type();
    const std::string linkBefore = LinkTarget(name);
    std::string error;
    EXPECT_EQ(WriteFileAtomically(name, "new", error, {.replace = c.replace}), c.status);
    EXPECT_EQ(error, c.error);
    if (c.nameIsNowOurFile) {
      // is_regular_file on the bare path would follow a link and accept one that points to a
      // regular file; going through symlink_status proves that the link itself was replaced.
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(name)));
      EXPECT_EQ(Content(name), "new");
    } else {
      EXPECT_EQ(std::filesystem::symlink_status(name).type(), before);
      EXPECT_EQ(LinkTarget(name), linkBefore);
    }
    EXPECT_EQ(Content(victim), "precious");
    // Opening the dangling link for creation would have made this file, so its absence shows that
    // the link was not followed.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere" / "fresh")) << "no link's target was made";
    // The status is taken without following, because a plain exists() would call a dangling link
    // absent. With the name present the count is 2, the subfolder and the name; a leftover
    // temporary would make it 3.
    EXPECT_EQ(EntriesIn(dir.path()), std::filesystem::exists(std::filesystem::symlink_status(name)) ? 2u : 1u)
        << "no temporary is left";
  }
}

// A link to a device is replaced like any other link, but a node standing at the name itself is
// refused even with replace set, with the same error as a FIFO. The lstat at the end shows that
// the node was not swapped for a regular file.
TEST(AtomicFile, ADeviceNodeAtTheNameIsRefused) {
  if (!RunningAsRoot()) GTEST_SKIP() << "making a device node needs root";
  TempDir dir;
  const auto node = dir.path() / "null";
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  std::string error;
  EXPECT_EQ(WriteFileAtomically(node, "x", error, {.replace = true}), WriteStatus::Failed);
  EXPECT_EQ(error, "is not a regular file");
  struct stat info {};
  ASSERT_EQ(::lstat(node.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// The kernel's protected_symlinks rule, for a name that is written and not followed: a link that is
// not ours in a sticky folder is left alone unless the folder's owner made it and others cannot write there.
TEST(AtomicFile, ALinkAnotherUserPlantedInASharedFolderIsRefused) {
  if (!RunningAsRoot()) GTEST_SKIP() << "a second user's link needs root to make";
  struct Case {
    const char* what;
    // Created with these bits: 01777 is sticky and open to all, 01770 is sticky but closed to
    // others, 0777 is open without the sticky bit.
    mode_t folderMode;
    uid_t folderOwner;
    bool planted;  // by nobody; else by us
    bool replace;
    WriteStatus status;
  };
  // The rows vary one condition at a time. The third gives link and folder the same owner, yet is
  // refused because others can write there; the fourth closes the folder to others, yet is refused
  // because the link's owner is not the folder's. The last two are written, as the link is ours or
  // the folder is not sticky.
  const Case cases[] = {
      {"another's link in a sticky folder all may write", 01777, 0, true, true, WriteStatus::Refused},
      {"the same, create only", 01777, 0, true, false, WriteStatus::Refused},
      {"the folder owner's link there", 01777, kNobody, true, true, WriteStatus::Refused},
      {"another's link in a sticky folder of ours", 01770, 0, true, true, WriteStatus::Refused},
      {"our own link in a sticky folder", 01777, 0, false, true, WriteStatus::Written},
      {"another's link in a folder that is not sticky", 0777, 0, true, true, WriteStatus::Written},
  };
  TempDir privateDir;
  // Kept in a separate folder with an explicit mode, so that the checks at the end of each round
  // have a fixed content and mode to compare with, whatever the umask is.
  const auto victim = privateDir.Write("victim", "root's own");
  ::chmod(victim.c_str(), 0644);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedFolder shared(c.folderMode);
    ASSERT_FALSE(shared.path().empty());
    const auto name = shared.path() / "report.json";
    if (c.planted) {
      // Mode 01770 lacks the write bit for others, so that row takes the second branch; the open
      // folders let the other user create the link directly.
      if (c.folderMode & S_IWOTH) {
        ASSERT_TRUE(PlantLinkAs(kNobody, shared.path(), "report.json", victim));
      } else {  // nobody could not write there: the link is given to nobody instead
        std::filesystem::create_symlink(victim, name);
        // lchown changes the owner of the link itself; chown would follow it and hand the victim
        // over instead.
        ASSERT_EQ(::lchown(name.c_str(), kNobody, kNobody), 0);
      }
    } else {
      std::filesystem::create_symlink(victim, name);
    }
    // Ownership is set once the link is in place, so both branches above run in a folder that
    // still has its initial owner, and the write below sees the owner the row asks for.
    ASSERT_EQ(::chown(shared.path().c_str(), c.folderOwner, c.folderOwner), 0);
    std::string error;
    // Asking for a secret file makes a followed link visible twice: the victim would get new
    // content, and its mode could be narrowed from 0644 to 0600.
    EXPECT_EQ(WriteFileAtomically(name, "report", error, {.secret = true, .replace = c.replace}), c.status) << error;
    if (c.status == WriteStatus::Refused) {
      EXPECT_EQ(error, "is a link that another user made in a shared folder");
      // Refusal must leave the link where it is, not remove it and then report failure.
      EXPECT_TRUE(std::filesystem::is_symlink(name));
    } else {
      EXPECT_EQ(Content(name), "report");
    }
    // Checked for written rows too: replacing the link must not touch the file it pointed to.
    EXPECT_EQ(Content(victim), "root's own");
    EXPECT_EQ(ModeOf(victim), 0644u);
  }
}

// A secret is owner-only whatever it replaces; the user's document keeps its own mode without the
// set-user-ID, set-group-ID and sticky bits.
TEST(AtomicFile, ModesOfNewAndReplacedFiles) {
  struct Case {
    bool secret;
    int oldMode;  // -1: no file before
    mode_t expected;
  };
  // With umask 027 a new document gets 0666 without 027, which is 0640. An existing 0664 stays
  // 0664, so the umask does not narrow a replaced file, and 06755 becomes 0755 as the special bits
  // are dropped. Secret rows end at 0600 from any start, even from 04755.
  const Case cases[] = {
      {true, -1, 0600},  {true, 0644, 0600},  {true, 04755, 0600},  {true, 0400 | 0200, 0600},
      {false, -1, 0640}, {false, 0664, 0664}, {false, 06755, 0755}, {false, 01644, 0644},
  };
  // The umask belongs to the whole process, so the old one is kept to be put back after the loop.
  // Fixing it makes the mode of a new file predictable.
  const mode_t saved = ::umask(027);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "secret " << c.secret << ", old mode " << std::oct << c.oldMode);
    TempDir dir;
    const auto file = dir.path() / "out";
    if (c.oldMode >= 0) {
      dir.Write("out", "old");
      // chmod sets the bits exactly as given, while a mode passed at creation would be cut by the
      // umask.
      ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.oldMode)), 0);
    }
    std::string error;
    ASSERT_EQ(WriteFileAtomically(file, "new", error, {.secret = c.secret, .replace = true}), WriteStatus::Written)
        << error;
    EXPECT_EQ(ModeOf(file), c.expected);
  }
  ::umask(saved);
}

// Whatever takes the name while the content is written wins: create only never overwrites it, and a
// replacement replaces a link itself.
TEST(AtomicFile, ANameTakenDuringTheWrite) {
  struct Case {
    const char* what;
    // Whether a link to the victim, rather than a plain file, takes the name during the write.
    bool link;
    bool replace;
    WriteStatus status;
  };
  const Case cases[] = {
      {"a file, create only", false, false, WriteStatus::Exists},
      {"a link, create only", true, false, WriteStatus::Exists},
      {"a file, replaced", false, true, WriteStatus::Written},
      {"a link, replaced", true, true, WriteStatus::Written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto name = dir.path() / "out.log";
    const auto victim = dir.path() / "victim";
    AtomicWriteOptions options{.replace = c.replace};
    // Runs inside WriteFileAtomically. The name is still free when the call starts, so a
    // create-only row can return Exists only if the name is checked again at the moment of
    // publishing. The lambda captures by reference and is used while the locals of this round are
    // alive.
    options.beforePublish = [&] {
      if (c.link) {
        // The victim is made in link rows only, which is why the final count is 2 there, victim
        // and name, and 1 in the others.
        dir.Write("victim", "theirs");
        std::filesystem::create_symlink(victim, name);
      } else {
        dir.Write("out.log", "theirs");
      }
    };
    std::string error;
    EXPECT_EQ(WriteFileAtomically(name, "ours", error, options), c.status) << error;
    if (c.status == WriteStatus::Exists) {
      EXPECT_EQ(error, "it exists");
      // Content follows a link, so this holds for both kinds of intruder; the next check tells
      // whether the link itself survived.
      EXPECT_EQ(Content(name), "theirs");
      EXPECT_EQ(std::filesystem::is_symlink(name), c.link);
    } else {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(name)));
      EXPECT_EQ(Content(name), "ours");
    }
    if (c.link) {
      EXPECT_EQ(Content(victim), "theirs");
    }
    EXPECT_EQ(EntriesIn(dir.path()), c.link ? 2u : 1u) << "no temporary is left";
  }
}

// Covers a link to a file, a dangling link and an existing file: all three must give -1 with an
// error text. Neither the victim's bytes nor the dangling target may change. A free name gives an
// open descriptor, which the caller has to close, on a file with mode 0600.
TEST(AtomicFile, ANewFileIsNeverOpenedThroughALink) {
  TempDir dir;
  const auto victim = dir.Write("victim", "precious");
  std::filesystem::create_symlink(victim, dir.path() / "link");
  std::filesystem::create_symlink(dir.path() / "fresh", dir.path() / "dangling");
  std::string error;
  for (const char* name : {"link", "dangling", "victim"}) {
    EXPECT_EQ(CreateNewFile(dir.path() / name, error), -1) << name;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(Content(victim), "precious");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "fresh"));
  const int fd = CreateNewFile(dir.path() / "new.trace", error);
  ASSERT_GE(fd, 0) << error;
  ::close(fd);
  EXPECT_EQ(ModeOf(dir.path() / "new.trace"), 0600u);
}

// Common Linux file systems allow 255 bytes in a name, so a temporary named by appending to a
// 255-byte target could not be created. The three lengths approach that limit from just below.
TEST(AtomicFile, LongNamesLeaveRoomForTheTemporary) {
  TempDir dir;
  for (const std::size_t length : {245u, 250u, 255u}) {
    const auto file = dir.path() / std::string(length, 'n');
    std::string error;
    EXPECT_EQ(WriteFileAtomically(file, "x", error), WriteStatus::Written) << length << ": " << error;
    EXPECT_EQ(Content(file), "x");
    std::filesystem::remove(file);
  }
}

TEST(AtomicFile, TemporariesOfAKilledWriterAreRemoved) {
  TempDir dir;
  const auto file = dir.path() / "state.json";
  // A writer that died between creating and renaming its temporary; its pid is gone.
  const pid_t dead = ::fork();
  // _exit skips exit handlers and stream flushing, which would otherwise run a second time in the
  // child's copy of the test process.
  if (dead == 0) ::_exit(0);
  // Reaping matters: until it is waited for, an exited child still holds its pid and would look
  // like an existing process.
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string prefix = AtomicTemporaryPrefix(file);
  // The 20 characters leave room for the pid and the suffix; a seven-digit pid with "-0.tmp" takes
  // 13.
  EXPECT_LE(prefix.size() + 20, 40u) << "short, whatever the target's name";
  const auto leftover = dir.Write(prefix + std::to_string(dead) + "-0.tmp", "secret");
  // The parent of the test process stands in for a live writer, as its pid belongs to another
  // running process.
  const auto running = dir.Write(prefix + std::to_string(::getppid()) + "-0.tmp", "busy");
  // Carries the dead pid as well, so the prefix made from the target's name is all that keeps it
  // from being removed.
  const auto otherTarget = dir.Write(AtomicTemporaryPrefix(dir.path() / "other") + std::to_string(dead) + "-0.tmp", "");
  std::string error;
  ASSERT_EQ(WriteFileAtomically(file, "one", error), WriteStatus::Written) << error;
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(running)) << "a writer that still runs keeps its temporary";
  EXPECT_TRUE(std::filesystem::exists(otherTarget)) << "another target's temporaries are left alone";
  // The three are the written file, the running writer's temporary and the other target's
  // temporary.
  EXPECT_EQ(EntriesIn(dir.path()), 3u);
}

TEST(ReadRegularFile, RefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // One byte above the limit of 100, while the next file is exactly at it: the limit is inclusive.
  const auto big = dir.Write("big", std::string(101, 'b'));
  const auto fine = dir.Write("fine", std::string(100, 'f'));
  std::string bytes, error;
  EXPECT_EQ(ReadRegularFile(fine, 100, bytes, error), ReadFileStatus::Read);
  EXPECT_EQ(bytes.size(), 100u);
  EXPECT_EQ(ReadRegularFile(big, 100, bytes, error), ReadFileStatus::Failed);
  EXPECT_EQ(error, "is larger than 100 bytes");
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // a plain open would stall the test.
  EXPECT_EQ(ReadRegularFile(dir.path() / "pipe", 100, bytes, error), ReadFileStatus::Failed) << "and did not hang";
  EXPECT_EQ(error, "is not a regular file");
  // Reading this device yields bytes without end, so it must be turned down by its type or by the
  // limit.
  EXPECT_EQ(ReadRegularFile("/dev/zero", 100, bytes, error), ReadFileStatus::Failed);
  EXPECT_EQ(ReadRegularFile(dir.path(), 100, bytes, error), ReadFileStatus::Failed);
  EXPECT_EQ(error, "is a folder");
  // An absent file has a status of its own, so callers can tell it from one that exists but cannot
  // be used.
  EXPECT_EQ(ReadRegularFile(dir.path() / "none", 100, bytes, error), ReadFileStatus::Missing);
}

}  // namespace
}  // namespace rle
