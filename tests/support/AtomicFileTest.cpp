#include "support/AtomicFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/TempDir.h"

namespace rle {
namespace {

using testing::TempDir;

std::string Content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

std::size_t EntriesIn(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(AtomicFile, SecretFilesAreOwnerOnlyAndAChosenModeStays) {
  TempDir dir;
  const auto file = dir.path() / "state.json";
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(file, "one", error, {.secret = true})) << error;
  EXPECT_EQ(ModeOf(file), 0600u);
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomically(file, "two", error, {.secret = true})) << error;
  EXPECT_EQ(ModeOf(file), 0640u) << "the user's choice is kept";
  EXPECT_EQ(Content(file), "two");

  ::chmod(file.c_str(), 0444);
  EXPECT_FALSE(WriteFileAtomically(file, "three", error, {.secret = true}));
  EXPECT_EQ(error, "is read-only");
  EXPECT_EQ(Content(file), "two");
  EXPECT_EQ(ModeOf(file), 0444u);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(AtomicFile, LinksAreWrittenThrough) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  const auto target = dir.Write("real/target", "old");
  std::filesystem::create_symlink("real/target", dir.path() / "first");
  std::filesystem::create_symlink(dir.path() / "first", dir.path() / "second");
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(dir.path() / "second", "new", error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "second"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "first"));
  EXPECT_EQ(Content(target), "new");

  std::filesystem::create_symlink("real/fresh", dir.path() / "dangling");
  ASSERT_TRUE(WriteFileAtomically(dir.path() / "dangling", "made", error)) << error;
  EXPECT_EQ(Content(dir.path() / "real" / "fresh"), "made");

  std::filesystem::create_symlink("loop", dir.path() / "loop");
  EXPECT_FALSE(WriteFileAtomically(dir.path() / "loop", "x", error));
}

TEST(AtomicFile, OnlyRegularFilesAreReplaced) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() / "folder");
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(dir.path() / "pipe", "x", error));
  EXPECT_EQ(error, "is not a regular file");
  EXPECT_FALSE(WriteFileAtomically(dir.path() / "folder", "x", error));
  EXPECT_EQ(error, "is a folder");
  std::filesystem::create_symlink("/dev/null", dir.path() / "null");
  EXPECT_FALSE(WriteFileAtomically(dir.path() / "null", "x", error));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "null"));
}

TEST(AtomicFile, LongNamesLeaveRoomForTheTemporary) {
  TempDir dir;
  for (const std::size_t length : {245u, 250u, 255u}) {
    const auto file = dir.path() / std::string(length, 'n');
    std::string error;
    EXPECT_TRUE(WriteFileAtomically(file, "x", error)) << length << ": " << error;
    EXPECT_EQ(Content(file), "x");
    std::filesystem::remove(file);
  }
}

TEST(AtomicFile, TemporariesOfAKilledWriterAreRemoved) {
  TempDir dir;
  const auto file = dir.path() / "state.json";
  // A writer that died between creating and renaming its temporary; its pid is gone.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string prefix = AtomicTemporaryPrefix(file);
  EXPECT_LE(prefix.size() + 20, 40u) << "short, whatever the target's name";
  const auto leftover = dir.Write(prefix + std::to_string(dead) + "-0.tmp", "secret");
  const auto running = dir.Write(prefix + std::to_string(::getppid()) + "-0.tmp", "busy");
  const auto otherTarget = dir.Write(AtomicTemporaryPrefix(dir.path() / "other") + std::to_string(dead) + "-0.tmp", "");
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(file, "one", error)) << error;
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(running)) << "a writer that still runs keeps its temporary";
  EXPECT_TRUE(std::filesystem::exists(otherTarget)) << "another target's temporaries are left alone";
  EXPECT_EQ(EntriesIn(dir.path()), 3u);
}

TEST(ReadRegularFile, RefusesWhatIsNotASmallRegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  const auto big = dir.Write("big", std::string(101, 'b'));
  const auto fine = dir.Write("fine", std::string(100, 'f'));
  std::string bytes, error;
  EXPECT_EQ(ReadRegularFile(fine, 100, bytes, error), ReadFileStatus::Read);
  EXPECT_EQ(bytes.size(), 100u);
  EXPECT_EQ(ReadRegularFile(big, 100, bytes, error), ReadFileStatus::Failed);
  EXPECT_EQ(error, "is larger than 100 bytes");
  EXPECT_EQ(ReadRegularFile(dir.path() / "pipe", 100, bytes, error), ReadFileStatus::Failed) << "and did not hang";
  EXPECT_EQ(error, "is not a regular file");
  EXPECT_EQ(ReadRegularFile("/dev/zero", 100, bytes, error), ReadFileStatus::Failed);
  EXPECT_EQ(ReadRegularFile(dir.path(), 100, bytes, error), ReadFileStatus::Failed);
  EXPECT_EQ(error, "is a folder");
  EXPECT_EQ(ReadRegularFile(dir.path() / "none", 100, bytes, error), ReadFileStatus::Missing);
}

}  // namespace
}  // namespace rle
