/*
 * Saves a virtual drive's security log through SaveSecurityLog and checks both the returned status
 * and what is left on disk. Each test starts with an empty folder, prepares the drive's log or a
 * fault, selects the drive so that session_ can be dereferenced, saves, and reads the file back.
 * The failure tests share one rule: an existing file keeps its bytes and no new one appears. The
 * last test covers SaveLogState, which tells whether saving is offered at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/flows/SecurityLogFile.h"
#include "flows/FlowFixture.h"
#include "protocol/log/LocalTimeText.h"
#include "virtualdrive/LzssEncoder.h"

namespace rle::flowtest {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Binary mode keeps CR and LF as stored, which the line-ending counts rely on. A file that cannot
// be opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SecurityLogFileTest : public FlowTest {
 protected:
  SecurityLogFileTest() {
    // The test's name keeps tests of one run apart. The seed can repeat from run to run, so
    // leftovers are removed before the folder is created.
    folder_ =
        fs::temp_directory_path() / ("rle-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = folder_ / "security.log";
  }
  ~SecurityLogFileTest() override { fs::remove_all(folder_); }

  // Only the file itself is left in the folder: no temporary beside it.
  std::vector<std::string> FolderContents() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
  fs::path file_;
};

TEST_F(SecurityLogFileTest, TheDrivesEventsAsCrLfLinesAfterAByteOrderMark) {
  vdrive::DriveState state = LeDrive();
  state.log = {{5, 1'756'735'407}, {9, 0}, {10, 1'756'735'500}};
  Restart(state);
  Select();

  const SaveLogResult result = SaveSecurityLog(*session_, file_, true);
  ASSERT_EQ(result.status, SaveLogResult::Status::Saved);
  const std::string text = ReadAll(file_);
  ASSERT_TRUE(text.starts_with(kBom));
  // The record with time 0 is no event; events the drive logged itself may follow ours.
  const std::string expected = std::string(kBom) + FormatLocalTime(1'756'735'407) + " : LOG_EVENT_NFC_UNLOCK\r\n" +
                               FormatLocalTime(1'756'735'500) + " : LOG_EVENT_USER_REGISTER\r\n";
  EXPECT_TRUE(text.starts_with(expected)) << text;
  // Every line, the last included, ends in CR LF, so both counts equal result.lines. A bare LF
  // would raise only this count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(result.lines));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), static_cast<long>(result.lines));
  EXPECT_THAT(FolderContents(), ::testing::ElementsAre("security.log"));
}

TEST_F(SecurityLogFileTest, AnImageOfBrokenLengthOrAFailedReadWritesNothing) {
  Select();
  // 17 bytes decompressed: not whole records.
  const std::vector<std::uint8_t> broken(17, 0x0A);
  // The reply is properly compressed so that the length is what fails: 17 bytes are one 16-byte
  // record and one byte over.
  bed_->Wire().OverrideReply(0x42, 1, vdrive::LzssCompress(broken));
  SaveLogResult result = SaveSecurityLog(*session_, file_, true);
  EXPECT_EQ(result.status, SaveLogResult::Status::NoLog);
  EXPECT_FALSE(fs::exists(file_));

  // An older log is kept as it was: a file of no entries would pass for a log that has none.
  bed_->Drive().InjectFaults({.neverReady = true, .vendorCommand = 0x42});
  // The temporary stream closes at the end of this statement, so the old bytes are on disk before
  // the save starts.
  std::ofstream(file_, std::ios::binary) << "an older log";
  result = SaveSecurityLog(*session_, file_, true);
  EXPECT_EQ(result.status, SaveLogResult::Status::NoLog);
  EXPECT_EQ(ReadAll(file_), "an older log");
  EXPECT_THAT(FolderContents(), ::testing::ElementsAre("security.log"));
}

TEST_F(SecurityLogFileTest, NoFileWhenTheDriveCannotBeOpenedOrTheFileCannotBeWritten) {
  Select();
  // The parent folder does not exist, and the save must not create it either, as the empty folder
  // below shows.
  const fs::path missingFolder = folder_ / "missing" / "security.log";
  SaveLogResult result = SaveSecurityLog(*session_, missingFolder, true);
  EXPECT_EQ(result.status, SaveLogResult::Status::FileError);
  EXPECT_FALSE(result.error.empty());
  EXPECT_THAT(FolderContents(), ::testing::IsEmpty());

  std::ofstream(file_, std::ios::binary) << "an older log";
  // Detached only after Select, so the failure comes at the save itself. Two targets are tried:
  // the existing one must stay unchanged, the absent one must stay absent.
  bed_->Bus().Detach("virtual:bed0");
  result = SaveSecurityLog(*session_, file_, true);
  EXPECT_EQ(result.status, SaveLogResult::Status::DriveNotOpened);
  EXPECT_EQ(ReadAll(file_), "an older log");
  EXPECT_FALSE(fs::exists(folder_ / "other.log"));
  EXPECT_EQ(SaveSecurityLog(*session_, folder_ / "other.log", true).status, SaveLogResult::Status::DriveNotOpened);
  EXPECT_FALSE(fs::exists(folder_ / "other.log"));
}

TEST_F(SecurityLogFileTest, SaveLogIsOfferedForAnUnlockedDriveOnly) {
  // Null stands for no selected drive and is a valid argument.
  EXPECT_FALSE(SaveLogState(nullptr).enabled);
  Select();
  EXPECT_TRUE(SaveLogState(session_.get()).enabled);
  vdrive::DriveState locked = LeDrive();
  Secure(locked);
  locked.security.locked = true;
  SelectWith(locked);
  const SaveLogAvailability state = SaveLogState(session_.get());
  EXPECT_FALSE(state.enabled);
  EXPECT_EQ(state.alertId, "ID_FAIL_WHILE_LOCK");
}

}  // namespace
}  // namespace rle::flowtest
