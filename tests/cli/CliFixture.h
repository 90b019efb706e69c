/*
 * Lets a test call registerle as a function and look at its exit code, output and errors. Run
 * builds a new CliContext for each call, while the folder, drive file, clock, locks and terminal
 * belong to the fixture, so a later call sees what an earlier one saved. OnDrive and Json put
 * options in front and go through Run; WriteDrive and ReadDrive reach the same drive file without
 * the command line. Members such as secureStart_ take effect when set before the call.
 */
#pragma once
// Runs the command line in-process on virtual drives, with a fake clock and a scripted terminal.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/LanguageCatalogue.h"
#include "app/TestLockSpace.h"
#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "support/Clock.h"
#include "virtualdrive/DriveState.h"
#include "virtualdrive/StateFile.h"

namespace rle::clitest {

using TestLockSpace = testlocks::TestLockSpace;

// Answers are handed out from the front of the queues, and an empty queue gives no value, as if
// input had ended.
class ScriptedTerminal final : public cli::Terminal {
 public:
  bool interactive = false;
  std::deque<std::string> lines;
  std::deque<std::string> secrets;
  int secretsRead = 0;
  std::function<void()> onReadLine;  // runs whenever a line is read, while the command runs

  bool Interactive() const override { return interactive; }
  std::optional<std::string> ReadLine() override {
    // Runs before the queue is looked at, so a test can change the world while a question is open,
    // even when no answer is left.
    if (onReadLine) onReadLine();
    if (lines.empty()) return std::nullopt;
    std::string line = lines.front();
    lines.pop_front();
    return line;
  }
  std::optional<SecretString> ReadSecret() override {
    if (secrets.empty()) return std::nullopt;
    ++secretsRead;
    SecretString secret(secrets.front());
    secrets.pop_front();
    return secret;
  }
  bool OutputIsTerminal() const override { return false; }
};

struct Result {
  // An unfilled result must not look like 0, which is success.
  int code = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  CliTest() : scoped_(clock_) {
    folder_ = std::filesystem::temp_directory_path() /
              ("rle-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // The folder name depends only on the test's name, so leftovers of a run that broke off are
    // cleared first.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    drive_ = (folder_ / "demo.json").string();
    std::filesystem::create_directories(folder_ / "locks");
    locks_ = std::make_unique<TestLockSpace>(folder_ / "locks");
  }
  ~CliTest() override {
    std::filesystem::remove_all(folder_);
    // Commands may change the current language, so the next test gets the catalogue and EN back.
    LoadLanguageCatalogue();
    SetLanguage("EN");
  }

  // registerle with `args`, standard input `in`.
  Result Run(std::vector<std::string> args, const std::string& in = "") {
    std::istringstream input(in);
    std::ostringstream out;
    std::ostringstream err;
    cli::CliContext context;
    context.in = &input;
    context.out = &out;
    context.err = &err;
    context.terminal = &terminal_;
    context.clock = &clock_;
    context.settingsPath = folder_ / "setting.ini";
    context.localeName = "en_US.UTF-8";
    context.systemEnvironment = systemEnvironment_;
    context.accessProblems = accessProblems_;
    context.lockSpace = locks_.get();  // never the machine's own lock folder
    context.secureStart = secureStart_;
    args.insert(args.begin(), "registerle");
    std::vector<const char*> argv;
    // These pointers lead into the strings of `args`, which must not change from here until RunCli
    // returns.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    Result result;
    result.code = cli::RunCli(static_cast<int>(argv.size()), argv.data(), context);
    result.out = out.str();
    result.err = err.str();
    return result;
  }
  // The same on the test's virtual drive file.
  Result OnDrive(std::vector<std::string> args, const std::string& in = "") {
    args.insert(args.begin(), {"--virtual-drive", drive_});
    return Run(std::move(args), in);
  }
  nlohmann::json Json(std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    const Result result = OnDrive(std::move(args));
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_TRUE(result.out.ends_with("}\n")) << "one line break ends the document";
    return nlohmann::json::parse(result.out);
  }

  // The drive file starts with this state.
  void WriteDrive(const vdrive::DriveState& state) {
    std::string error;
    // ASSERT leaves only this method; the calling test goes on with the failure recorded.
    ASSERT_TRUE(vdrive::SaveStateFile(drive_, state, error)) << error;
  }
  vdrive::DriveState ReadDrive() {
    vdrive::DriveState state;
    std::string error;
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(vdrive::LoadStateFile(drive_, state, error)) << error;
    return state;
  }
  void WriteSettings(const std::string& text) { std::ofstream(folder_ / "setting.ini") << text; }
  static std::string Catalogue(std::string_view id) { return GetCatalogueText(id); }

  // Must stay declared before scoped_, which is constructed from it and has to be destroyed first.
  FakeClock clock_{FakeClock::Mode::Auto};
  ScopedDefaultClock scoped_;
  ScriptedTerminal terminal_;
  std::filesystem::path folder_;
  std::string drive_;
  std::unique_ptr<TestLockSpace> locks_;
  std::function<DeviceEnvironment()> systemEnvironment_;
  std::function<bool()> secureStart_;  // null: this test process's own start, an ordinary one
  // Reports no problems by default, so results do not depend on the machine's own drives.
  std::function<std::vector<std::string>(const std::vector<DriveInfo>&)> accessProblems_ =
      [](const std::vector<DriveInfo>&) { return std::vector<std::string>{}; };
};

}  // namespace rle::clitest
