/*
 * Generates made-up drive logs from an end time, a number of days and a seed, and checks their
 * size, order and span. The same seed must give the same log, which keeps results repeatable. One
 * long log is also put into a drive state and taken through the state file and back.
 */
#include "virtualdrive/LogHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "virtualdrive/StateFile.h"

namespace rle::vdrive {
namespace {

constexpr std::int64_t kEnd = 1797638400;  // 2026-12-18 00:00 UTC

TEST(LogHistory, AYearOfUseHasEveryEverydayEventInTimeOrderAndRepeats) {
  const std::vector<LogEvent> year = PlausibleLogHistory(kEnd, 365, 7);
  ASSERT_GT(year.size(), 500u);
  EXPECT_LE(year.size(), kLogCapacity);
  EXPECT_EQ(year, PlausibleLogHistory(kEnd, 365, 7));
  EXPECT_NE(year, PlausibleLogHistory(kEnd, 365, 8));
  EXPECT_TRUE(
      std::is_sorted(year.begin(), year.end(), [](const LogEvent& a, const LogEvent& b) { return a.time < b.time; }));
  // A year is 365 * 86400 = 31536000 seconds, so the first event may not lie before 1766102400.
  EXPECT_GE(year.front().time, kEnd - 365 * 86400);
  EXPECT_LE(year.back().time, kEnd);
  std::set<LogCode> seen;
  for (const LogEvent& e : year) seen.insert(static_cast<LogCode>(e.code));
  for (LogCode code : {LogCode::PowerOn, LogCode::SetRtc, LogCode::NfcRegister, LogCode::NfcRemove, LogCode::NfcUnlock,
                       LogCode::EnableLock, LogCode::UserPwInput, LogCode::UserUnlock, LogCode::UserRegister,
                       LogCode::WifiApUnlock, LogCode::WifiApRegister, LogCode::WifiApRemove})
    EXPECT_TRUE(seen.count(code)) << static_cast<int>(code);
}

TEST(LogHistory, ALongHistoryKeepsTheNewestTheDriveHoldsAndTheStateFileKeepsIt) {
  const std::vector<LogEvent> decade = PlausibleLogHistory(kEnd, 3650);
  ASSERT_EQ(decade.size(), kLogCapacity);
  EXPECT_GT(decade.front().time, kEnd - 3650 * 86400);  // the oldest went
  EXPECT_TRUE(PlausibleLogHistory(kEnd, 0).empty());

  DriveState state = DemoVendorDrive();
  state.log = decade;
  // The random number keeps test runs at the same time from sharing a file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("rle-loghistory-" + std::to_string(std::random_device{}()) + ".json");
  std::string error;
  ASSERT_TRUE(SaveStateFile(file.string(), state, error)) << error;
  DriveState loaded;
  // This is not an ASSERT, so a failed load still reaches the removal of the file.
  EXPECT_TRUE(LoadStateFile(file.string(), loaded, error)) << error;
  std::filesystem::remove(file);
  EXPECT_EQ(loaded.log, decade);
}

}  // namespace
}  // namespace rle::vdrive
