/*
 * Checks the locks that keep one tool from running beside another. FileLockSpace turns a name into
 * a lock file in a folder, PrepareLockDirectory picks that folder, and TDoubleStartingGuard and
 * CheckConcurrentTools use such locks to refuse a start and tell the user. The tests work on real
 * files in temporary folders; some use two FileLockSpace objects on one folder as two processes,
 * and one forks a child. A lock is held as long as the object returned by Hold lives. Some
 * expectations depend on the effective user, because root gets past ordinary permission checks.
 */
#include "app/InstanceGuard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/FileLockSpace.h"
#include "app/LanguageCatalogue.h"
#include "app/ProgramPath.h"
#include "app/TempDir.h"
#include "app/testing/ScriptedPrompter.h"

namespace rle {
namespace {

using testing::TempDir;

// Lists one level only and includes subfolders. Comparing the whole set shows unexpected entries
// as well as missing ones.
std::set<std::string> FilesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST(FileLockSpace, HoldingMarksPresenceUntilReleased) {
  TempDir dir;
  FileLockSpace space(dir.path());
  EXPECT_FALSE(space.IsPresent("Tool"));
  auto held = space.Hold("Tool");
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(space.IsPresent("Tool"));
  EXPECT_FALSE(space.IsPresent("Other"));
  // The refusal holds even within one process and through the same space object, so a lock cannot
  // be taken twice by accident.
  EXPECT_EQ(space.Hold("Tool"), nullptr) << "a second holder is refused";
  held.reset();
  EXPECT_FALSE(space.IsPresent("Tool"));
  // The returned lock is a temporary and is released at the end of this statement.
  EXPECT_NE(space.Hold("Tool"), nullptr);
}

// Kills and reaps the child on every path, so a failed assertion leaves no process behind.
struct ChildProcess {
  pid_t pid;
  ~ChildProcess() {
    // Only a positive pid may be signalled. After fork the child itself sees 0, a failed fork
    // gives -1, and kill treats those as the caller's process group and as every process it may
    // signal.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(FileLockSpace, KernelReleasesTheLockWhenTheHolderDies) {
  TempDir dir;
  // The child writes one byte once it has tried to take the lock. Without this the parent could
  // look before the lock exists.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  ChildProcess child{::fork()};
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    ::close(ready[0]);
    FileLockSpace space(dir.path());
    auto held = space.Hold("Tool");
    // 'n' separates a child that failed to get the lock from one that died, which sends no byte at
    // all.
    const char byte = held ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    // The child must not leave this block: it would carry on as a second test runner and its
    // TempDir copy would be destroyed.
    for (;;) ::pause();  // killed by the parent, never releasing on its own
  }
  ::close(ready[1]);  // a child that dies early gives end of file, not a hang
  char byte = 0;
  // Blocks until the child has reported. The result is 0 if the child ended without writing.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');
  FileLockSpace space(dir.path());
  EXPECT_TRUE(space.IsPresent("Tool"));
  ::kill(child.pid, SIGKILL);
  // kill only sends the signal. Waiting for the exit makes sure the kernel has closed the child's
  // files before presence is checked again.
  ASSERT_EQ(::waitpid(child.pid, nullptr, 0), child.pid);
  // The child is already reaped and its pid may be reused, so the destructor must not signal it.
  child.pid = -1;
  EXPECT_FALSE(space.IsPresent("Tool"));
}

TEST(FileLockSpace, NamesCannotLeaveTheFolder) {
  struct Case {
    std::string_view name;
    std::string file;
  };
  // Letters, digits, underscores, dashes and inner dots stay; a leading dot and every other byte
  // become an underscore. "../../etc/passwd" thus gives "_._.._etc_passwd". Replacement is by
  // byte, so the two Japanese characters, six bytes in UTF-8, give six underscores. An empty name
  // becomes a single one, and the explicit length in the last case keeps the zero byte inside the
  // name.
  const Case cases[] = {
      {"RegisterLE_Mutex", "RegisterLE_Mutex.lock"},
      {"my.tool-2", "my.tool-2.lock"},
      {"../../etc/passwd", "_._.._etc_passwd.lock"},
      {"..", "_..lock"},
      {".hidden", "_hidden.lock"},
      {"a b\\c/d", "a_b_c_d.lock"},
      {"日本", "______.lock"},
      {"", "_.lock"},
      {std::string_view("a\0b", 3), "a_b.lock"},
  };
  TempDir root;
  const auto dir = root.path() / "locks";
  std::filesystem::create_directory(dir);
  FileLockSpace space(dir);
  // Keeps every lock held until the end, so two names that mapped to one file would fail at the
  // second Hold.
  std::vector<std::unique_ptr<NamedLock>> held;
  for (const Case& c : cases) {
    EXPECT_EQ(LockFileName(c.name), c.file) << c.name;
    held.push_back(space.Hold(c.name));
    EXPECT_NE(held.back(), nullptr) << c.name;
  }
  // A long name is cut to 200 bytes, and ".lock" adds 5.
  EXPECT_EQ(LockFileName(std::string(300, 'x')).size(), 200u + 5u);
  EXPECT_EQ(FilesIn(root.path()), std::set<std::string>{"locks"}) << "nothing was created beside the folder";
  EXPECT_EQ(FilesIn(dir).size(), std::size(cases));
}

TEST(FileLockSpace, PlantedObjectsAreRefusedByName) {
  TempDir dir;
  const auto outside = dir.Write("outside", "x");
  const auto locks = dir.path() / "locks";
  std::filesystem::create_directory(locks);
  std::filesystem::create_symlink(outside, locks / "Link.lock");
  // The target does not exist. An open that followed the link and created files would make "Gone",
  // which is checked below.
  std::filesystem::create_symlink(locks / "Gone", locks / "Dangling.lock");
  // Opening a FIFO can wait for the other end, so a careless open would hang the test here instead
  // of failing it.
  ASSERT_EQ(::mkfifo((locks / "Pipe.lock").c_str(), 0644), 0);
  std::filesystem::create_directory(locks / "Folder.lock");
  std::vector<std::string> names{"Link", "Dangling", "Pipe", "Folder"};
  if (::geteuid() != 0) {  // root opens a mode-000 file anyway
    dir.Write("locks/Closed.lock", "");
    ::chmod((locks / "Closed.lock").c_str(), 0);
    names.push_back("Closed");
  }
  FileLockSpace space(locks);
  for (const std::string& name : names) {
    // A look reports a refused object simply as not present. Only Hold explains itself, through
    // HoldProblem, with the full path of the file in the way.
    EXPECT_FALSE(space.IsPresent(name)) << name;
    EXPECT_EQ(space.Hold(name), nullptr) << name << " (and opening it did not block)";
    EXPECT_NE(space.HoldProblem().find((locks / (name + ".lock")).string()), std::string::npos)
        << name << ": " << space.HoldProblem();
  }
  EXPECT_FALSE(std::filesystem::exists(locks / "Gone")) << "a dangling link's target was not created";
  FileLockSpace outsideSpace(dir.path());
  EXPECT_NE(outsideSpace.Hold("outside"), nullptr) << "the link's target was not locked through it";

  // The tool refuses to run rather than running unguarded, and says which file is in the way.
  std::filesystem::remove(locks / "Folder.lock");
  // The folder now sits where the tool's own lock file belongs. No sibling is running, so the
  // single text shown must be about this file.
  std::filesystem::create_directory(locks / "RegisterLE_Mutex.lock");
  ScriptedPrompter prompter;
  const ConcurrentToolsResult result = CheckConcurrentTools(prompter, space);
  EXPECT_TRUE(result.mustTerminate);
  EXPECT_EQ(result.toolLock, nullptr);
  ASSERT_EQ(prompter.Texts().size(), 1u);
  EXPECT_NE(prompter.Texts()[0].find("RegisterLE_Mutex.lock: is a folder"), std::string::npos) << prompter.Texts()[0];
}

TEST(FileLockSpace, LookingDoesNotStopAHolder) {
  TempDir dir;
  FileLockSpace space(dir.path());
  FileLockSpace other(dir.path());
  ASSERT_FALSE(other.IsPresent("Tool"));
  // A look leaves nothing behind that a holder at the same instant could trip over.
  auto held = space.Hold("Tool");
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(other.IsPresent("Tool"));
  EXPECT_EQ(other.Hold("Tool"), nullptr);
  // An empty problem text is how a caller tells a lock held elsewhere from a file that cannot be
  // used.
  EXPECT_EQ(other.HoldProblem(), "") << "busy is not a problem with the file";
}

TEST(FileLockSpace, EmptyFolderHoldsNothing) {
  // An empty path is also what PrepareLockDirectory returns when no candidate is usable, so this
  // is the state after such a failure.
  FileLockSpace space({});
  EXPECT_FALSE(space.IsPresent("Tool"));
  EXPECT_EQ(space.Hold("Tool"), nullptr);
  EXPECT_FALSE(space.HoldProblem().empty()) << "no lock folder is said, never run past";
}

// Uses lstat, so a link is measured itself and not its target. The mask keeps the permission,
// set-id and sticky bits and drops the file type. info starts zeroed, so a missing path gives 0.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(LockDirectory, SharedFolderFirstThenPrivateFallback) {
  TempDir dir;
  const auto blocker = dir.Write("file", "");  // a file where a folder should be
  const auto shared = dir.path() / "shared";
  const auto privateDir = dir.path() / "private";

  if (::geteuid() == 0) {  // only root makes the shared folder
    // Candidates are tried in order and the first usable one wins; the flag says whether it is
    // shared by all users.
    EXPECT_EQ(PrepareLockDirectory({{shared, true}, {privateDir, false}}), shared);
    EXPECT_EQ(ModeOf(shared), 01777u) << "every user may create lock files, none may remove another's";
  } else {
    EXPECT_EQ(PrepareLockDirectory({{shared, true}, {privateDir, false}}), privateDir);
    EXPECT_FALSE(std::filesystem::exists(shared));
  }

  // Nothing can be created beneath a plain file, not even by root, so the fallback is reached for
  // every user.
  EXPECT_EQ(PrepareLockDirectory({{blocker / "shared", true}, {privateDir, false}}), privateDir);
  EXPECT_EQ(ModeOf(privateDir), 0700u);

  // A shared folder that anybody may write but without the sticky bit is refused.
  const auto open = dir.path() / "open";
  // The mode is set by a separate chmod, because the umask would take bits away from a mode given
  // at creation.
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0777);
  EXPECT_EQ(PrepareLockDirectory({{open, true}, {privateDir, false}}), privateDir);

  // A private folder of ours that others could enter is closed again.
  const auto loose = dir.path() / "loose";
  std::filesystem::create_directory(loose);
  ::chmod(loose.c_str(), 0755);
  EXPECT_EQ(PrepareLockDirectory({{loose, false}}), loose);
  EXPECT_EQ(ModeOf(loose), 0700u);

  std::filesystem::create_symlink(privateDir, dir.path() / "link");
  // The link leads to a good private folder and is still refused. With a plain file as the other
  // candidate nothing is left, and the result is an empty path.
  EXPECT_EQ(PrepareLockDirectory({{dir.path() / "link", false}, {blocker, false}}), std::filesystem::path());
}

TEST(LockDirectory, PrivateFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  TempDir dir;
  const auto foreign = dir.path() / "foreign";
  std::filesystem::create_directory(foreign);
  ::chmod(foreign.c_str(), 0700);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  // The mode 0700 is right, so only the owner can be the reason. Root could write there anyway, so
  // a mere write test would not catch this.
  EXPECT_EQ(PrepareLockDirectory({{foreign, false}}), std::filesystem::path());
}

TEST(LockDirectory, SharedFolderOfAnotherUserIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  TempDir dir;
  const auto planted = dir.path() / "shared";
  std::filesystem::create_directory(planted);
  ::chmod(planted.c_str(), 01777);
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  const auto privateDir = dir.path() / "private";
  // Mode 01777 is what a shared folder needs, but its owner could still replace other users'
  // files. Refusing it does not end the search; the next candidate is taken.
  EXPECT_EQ(PrepareLockDirectory({{planted, true}, {privateDir, false}}), privateDir);
}

TEST(LockDirectory, DefaultCandidates) {
  const auto env = [](std::optional<std::string> runtime) -> EnvironmentReader {
    // Captures runtime by value because the reader is used after env has returned.
    return [runtime](std::string_view name) { return name == "XDG_RUNTIME_DIR" ? runtime : std::nullopt; };
  };
  const std::string tmp = "/tmp/registerle-" + std::to_string(::geteuid());
  auto withRuntime = DefaultLockDirectories(env("/run/user/1000"));
  ASSERT_EQ(withRuntime.size(), 3u);
  EXPECT_EQ(withRuntime[0].path, "/run/lock/registerle");
  EXPECT_TRUE(withRuntime[0].shared);
  EXPECT_EQ(withRuntime[1].path, "/run/user/1000/registerle");
  EXPECT_FALSE(withRuntime[1].shared);
  EXPECT_EQ(withRuntime[2].path, tmp);
  // An unset or relative runtime folder is dropped from the list, which leaves the shared folder
  // and the one in /tmp.
  for (const auto& runtime : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    auto candidates = DefaultLockDirectories(env(runtime));
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[1].path, tmp);
  }
}

TEST(DoubleStartingGuard, SecondInstanceOfTheSameProgramIsRefused) {
  TempDir dir;
  FileLockSpace space(dir.path());
  TDoubleStartingGuard first(space, "Reg");
  TDoubleStartingGuard second(space, "Reg");
  // The guard is keyed by program name only, so a renamed copy of the program is not stopped by
  // it.
  TDoubleStartingGuard renamed(space, "Reg2");
  EXPECT_TRUE(first.TryAcquire());
  EXPECT_TRUE(first.Holds());
  EXPECT_FALSE(second.TryAcquire());
  EXPECT_FALSE(second.Holds());
  EXPECT_TRUE(renamed.TryAcquire()) << "another file name passes this guard";
  first.Release();
  first.Release();  // nothing held: no effect
  EXPECT_TRUE(second.TryAcquire());
}

TEST(DoubleStartingGuard, ProgramNameIsTheFileNameWithoutFolderAndExtension) {
  EXPECT_EQ(ProgramFileStem("C:/tools/Reg.exe"), "Reg");
  // Only the last extension is removed; earlier dots belong to the name.
  EXPECT_EQ(ProgramFileStem("/opt/bin/my.tool.exe"), "my.tool");
  EXPECT_EQ(ProgramFileStem("/usr/bin/registerle"), "registerle");
  // Depends on the test program being built as app_tests.
  EXPECT_EQ(ProgramFileStem(ProgramFilePath()), "app_tests");
}

class ShellMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadLanguageCatalogue(); }
  // The current language is process-wide, and a test here switches it to Japanese.
  void TearDown() override { SetLanguage("EN"); }
  TempDir dir_;
  // Must stay after dir_: it is built from dir_'s path, and members are destroyed in reverse
  // order.
  FileLockSpace space_{dir_.path()};
  ScriptedPrompter prompter_;
};

TEST_F(ShellMessagesTest, SecondStartIsToldInTheLocaleLanguage) {
  TDoubleStartingGuard running(space_, "registerle");
  ASSERT_TRUE(running.TryAcquire());

  TDoubleStartingGuard second(space_, "registerle");
  // The language is chosen from the locale before the guard is tried, or the refusal would appear
  // in the previous language.
  EXPECT_FALSE(PrepareProgramStart(second, prompter_, "ja-JP"));
  ASSERT_EQ(prompter_.shown().size(), 1u);
  EXPECT_EQ(prompter_.shown()[0].kind, ScriptedPrompter::Kind::Inform);
  EXPECT_EQ(prompter_.shown()[0].text,
            "アプリケーションはすでに起動しています。\n複数のインスタンスを同時に起動することはできません。");

  running.Release();
  prompter_.Clear();
  EXPECT_TRUE(PrepareProgramStart(second, prompter_, "en-US"));
  EXPECT_TRUE(prompter_.shown().empty());
  EXPECT_EQ(DoubleStartMessage(), "Application is already running.\nMultiple instances cannot be launched.");
}

TEST_F(ShellMessagesTest, ConcurrentToolsAreReportedInOrder) {
  const std::string doubleStart = DoubleStartMessage();
  const std::string setting = "This tool cannot run while [QV Setting Tool] is active.";
  const std::string reg = "This tool cannot run while [QV Register Tool] is active.";
  const std::string bulk = "This tool cannot run while [QV BulkRegister Tool] is active.";
  struct Case {
    std::vector<std::string_view> running;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {{}, {}},
      {{"Setting_Mutex", "BulkRegister_Mutex"}, {setting, bulk}},
      {{"Register_Mutex"}, {reg}},
      {{"RegisterLE_Mutex"}, {doubleStart}},
      {{"BulkRegister_Mutex", "Register_Mutex", "Setting_Mutex", "RegisterLE_Mutex"},
       {doubleStart, setting, reg, bulk}},
  };
  for (const Case& c : cases) {
    FileLockSpace others(dir_.path());  // the other processes' view of the same names
    std::vector<std::unique_ptr<NamedLock>> held;
    for (const auto name : c.running) held.push_back(others.Hold(name));
    prompter_.Clear();

    const ConcurrentToolsResult result = CheckConcurrentTools(prompter_, space_);
    EXPECT_EQ(prompter_.Texts(), c.messages) << c.messages.size();
    EXPECT_EQ(result.mustTerminate, !c.messages.empty());
    // Only a start without conflicts gets the tool's lock. The conflicting cases have a null
    // toolLock or none worth keeping, since the program must end.
    if (c.running.empty()) {
      ASSERT_NE(result.toolLock, nullptr);
      EXPECT_TRUE(others.IsPresent(kToolLockName)) << "siblings now see this tool";
    }
  }
  // Each result lived inside the loop body, so its lock went with it at the end of the round.
  EXPECT_FALSE(space_.IsPresent(kToolLockName)) << "released with the result";
}

}  // namespace
}  // namespace rle
