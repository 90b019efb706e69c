/*
 * Exercises the atomic write on Windows, where attributes and reparse points take the place of
 * modes and POSIX links. A test prepares the name in a fresh TempDir, writes, and compares status,
 * error text, remaining content and the number of folder entries. The main difference from the
 * POSIX tests is that a link at the name is refused even when replacing is allowed.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/TempDir.h"
#include "support/AtomicFile.h"

namespace rle {
namespace {

using testing::TempDir;

std::string Content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t EntriesIn(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(AtomicWriteWindows, WhatIsAtTheNameDecides) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    bool replace;
    WriteStatus status;
    std::string error;
    std::string content;  // at the name afterwards ("" : no file there)
  };
  const Case cases[] = {
      {"nothing", [](auto&) {}, false, WriteStatus::Written, "", "new"},
      {"a file, create only", [](auto& name) { std::ofstream(name) << "kept"; }, false, WriteStatus::Exists,
       "it exists", "kept"},
      {"a file, replaced", [](auto& name) { std::ofstream(name) << "old"; }, true, WriteStatus::Written, "", "new"},
      {"a read-only file",
       [](auto& name) {
         // The stream closes at the end of the statement, before the attribute that forbids
         // further writing is set.
         std::ofstream(name) << "kept";
         SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY);
       },
       true, WriteStatus::Failed, "is read-only", "kept"},
      {"a folder", [](auto& name) { std::filesystem::create_directory(name); }, true, WriteStatus::Failed,
       "is a folder", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto name = dir.path() / "out.json";
    c.make(name);
    std::string error;
    EXPECT_EQ(WriteFileAtomically(name, "new", error, {.replace = c.replace}), c.status);
    EXPECT_EQ(error, c.error);
    // The folder row has no content to compare, so it relies on the status, the error and the
    // entry count.
    if (!c.content.empty()) {
      EXPECT_EQ(Content(name), c.content);
    }
    EXPECT_EQ(EntriesIn(dir.path()), 1u) << "no temporary is left";
    // Windows refuses to delete a file that has the read-only attribute, so it is cleared before
    // the temporary folder goes out of scope.
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// NUL names a device in whatever folder it is used, so no TempDir is needed; the write must not
// report success for content that would vanish.
TEST(AtomicWriteWindows, ADeviceNameIsRefused) {
  std::string error;
  EXPECT_EQ(WriteFileAtomically("NUL", "x", error, {.replace = true}), WriteStatus::Failed);
  EXPECT_EQ(error, "is not a regular file");
}

TEST(AtomicWriteWindows, ANameTakenDuringTheWriteIsKept) {
  TempDir dir;
  const auto name = dir.path() / "out.log";
  AtomicWriteOptions options;
  // Takes the free name in the middle of the write. Options are otherwise left at their defaults,
  // so the expected Exists also shows that create only is the default.
  options.beforePublish = [&] { dir.Write("out.log", "theirs"); };
  std::string error;
  EXPECT_EQ(WriteFileAtomically(name, "ours", error, options), WriteStatus::Exists);
  EXPECT_EQ(Content(name), "theirs");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(AtomicWriteWindows, ALinkAtTheNameIsLeftAlone) {
  TempDir dir;
  const auto victim = dir.Write("victim", "precious");
  const auto name = dir.path() / "out.json";
  // Creating a link needs a privilege or developer mode; the flag covers the latter, and without
  // either the test is skipped.
  if (CreateSymbolicLinkW(name.c_str(), victim.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) == 0)
    GTEST_SKIP() << "no symbolic link can be made here (error " << GetLastError() << ")";
  // These are the attributes of the link itself, not of its target, so the reparse flag proves
  // that a link was really made.
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "CreateSymbolicLinkW said yes but made no link (Wine 8 has it as a stub)";
  // The second round meets the same link, so it also depends on the first refusal having left it
  // in place.
  for (const bool replace : {false, true}) {
    std::string error;
    EXPECT_EQ(WriteFileAtomically(name, "new", error, {.replace = replace}), WriteStatus::Refused);
    EXPECT_EQ(error, "is a link or another reparse point");
  }
  EXPECT_EQ(Content(victim), "precious");
  std::string error;
  EXPECT_EQ(CreateNewFile(name, error), -1);
  EXPECT_EQ(Content(victim), "precious");
}

}  // namespace
}  // namespace rle
