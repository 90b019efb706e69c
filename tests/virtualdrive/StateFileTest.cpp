/*
 * Follows a drive's state from memory to its JSON file and back. LoadOrCreateVirtualDrive creates
 * the file when it is missing and loads it otherwise; RawHost changes keys with vendor commands,
 * and a Snapshot or the file's text shows the result. A live drive holds its file, so the reload
 * test lets the first drive go before it loads again. Store failures, injected or real, then show
 * that a change which cannot be saved is undone in memory too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "DriveFixture.h"
#include "support/AtomicFile.h"
#include "virtualdrive/StateFile.h"
#include "virtualdrive/VirtualDriveFactory.h"

namespace rle::vdrive::testing {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir =
        fs::temp_directory_path() / ("rle-vdrive-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "drive.json").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  VirtualDriveOptions Options() {
    VirtualDriveOptions options;
    options.clock = &clock;
    options.wallClockStart = kDriveStart;
    return options;
  }

  FakeClock clock{FakeClock::Mode::Manual};
  fs::path dir;
  std::string path;
};

TEST_F(StateFileTest, MissingFileMakesAFreshUnlockedDemoDrive) {
  const LoadedDrive loaded = LoadOrCreateVirtualDrive(path, Options());
  ASSERT_TRUE(loaded.drive) << loaded.error;
  EXPECT_TRUE(loaded.created);
  const DriveState s = loaded.drive->Snapshot();
  EXPECT_FALSE(s.security.enabled);
  EXPECT_FALSE(s.security.masterSet);
  EXPECT_EQ(s.presentation.product, "QV-DKL");
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0].code, 0) << "power-on";
  EXPECT_NE(Slurp(path).find("\"registerle-virtual-drive\""), std::string::npos);

  // Uses a second file name because the first drive is still alive and holds drive.json.
  const LoadedDrive direct =
      LoadOrCreateVirtualDrive((dir / "direct.json").string(), Options(), DriveFamily::DirectCommand);
  ASSERT_TRUE(direct.drive);
  EXPECT_EQ(direct.drive->Snapshot().presentation.vendor, "Brel");
}

TEST_F(StateFileTest, KeysAndSettingsSurviveAReload) {
  {
    const LoadedDrive loaded = LoadOrCreateVirtualDrive(path, Options());
    ASSERT_TRUE(loaded.drive);
    RawHost host(*loaded.drive);
    ASSERT_TRUE(host.Vendor(0x0D, UserPasswordPayload(3, 0x84, 86400, "pass-word-1", "日本語のコメント")).complete);
    // E3 81 is the start of a three-byte UTF-8 character, so the comment is not valid text and
    // cannot be stored as a plain JSON string. The zeros after it end the comment.
    Bytes comment(361);
    comment[0] = 0xE3;  // a comment cut inside a character is still kept byte for byte
    comment[1] = 0x81;
    ASSERT_TRUE(host.Vendor(0x02, comment).complete);
    // These two changes come from the drive's own methods and not from a host command, and they
    // must reach the file as well.
    loaded.drive->SetDriveLetters("/media/demo");
    loaded.drive->SetClockOffset(3600);
  }
  const LoadedDrive again = LoadOrCreateVirtualDrive(path, Options());
  ASSERT_TRUE(again.drive) << again.error;
  EXPECT_FALSE(again.created);
  const DriveState s = again.drive->Snapshot();
  EXPECT_EQ(s.userPasswords[3].password, "pass-word-1");
  EXPECT_EQ(s.userPasswords[3].comment, "日本語のコメント");
  EXPECT_EQ(s.userPasswords[3].flags, 0x84);
  EXPECT_EQ(s.comment, std::string("\xE3\x81"));
  EXPECT_EQ(s.presentation.driveLetters, "/media/demo");
  EXPECT_EQ(s.clockOffsetSeconds, 3600);
  // The comment, drive letters and clock offset add no entry of their own.
  ASSERT_EQ(s.log.size(), 3u);  // power-on, registration, power-on
  EXPECT_EQ(s.log[1].code, 10);
  // The lock's name is the first 12 characters of the temporary prefix plus ".lock", so a change
  // to that prefix can break this check.
  const std::string lock = AtomicTemporaryPrefix(path).substr(0, 12) + ".lock";
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_TRUE(entry.path().filename() == "drive.json" || entry.path().filename() == lock)
        << "no temporary file is left behind: " << entry.path();
}

TEST_F(StateFileTest, DamagedOrUnknownFilesAreRefusedAndLeftUntouched) {
  // The first text breaks off inside a stored password, where a parser's message could easily
  // quote it. The last is an empty file, which counts as damaged and not as missing: it must not
  // be replaced by a fresh drive.
  const std::string cases[] = {
      "{\"format\": \"registerle-virtual-drive\", \"version\": 1, \"family\": \"vendor\", \"security\": "
      "{\"masterPassword\": \"hunter-secret",
      "{\"format\": \"something-else\", \"version\": 1}",
      "{\"format\": \"registerle-virtual-drive\", \"version\": 99, \"family\": \"vendor\"}",
      "{\"format\": \"registerle-virtual-drive\", \"version\": 1, \"family\": \"vendor\", \"cards\": [{\"slot\": 20, "
      "\"type\": 1, \"id\": \"0000000000000000\"}]}",
      "{\"format\": \"registerle-virtual-drive\", \"version\": 1, \"family\": \"vendor\", \"userPasswords\": "
      "[{\"slot\": 1, \"flags\": 0}]}",
      "",
  };
  for (const std::string& text : cases) {
    { std::ofstream(path, std::ios::binary) << text; }
    const LoadedDrive loaded = LoadOrCreateVirtualDrive(path, Options());
    EXPECT_FALSE(loaded.drive) << text;
    EXPECT_NE(loaded.error.find("left unchanged"), std::string::npos) << loaded.error;
    EXPECT_EQ(loaded.error.find("hunter-secret"), std::string::npos) << "a stored password never shows in an error";
    EXPECT_EQ(Slurp(path), text);
  }
}

TEST_F(StateFileTest, StateRoundTripsThroughJsonText) {
  DriveState s = DemoVendorDrive();
  // These lists fill members in the order they are declared, so a member added in the middle of a
  // struct shifts the values after it.
  s.cards[0] = {0x80 | 0x20, 6, {1, 2, 3, 4, 5, 6, 7, 8}, 1756684800, 864000, "card", {}};
  s.accessPoints[19] = {0x9C, "ssid", "ap-pass", 2, 11, -70, 1, 2, "ap", {}};
  s.security = {true, true, 1, false, true, true, "master", "note", "", 0x1234, false};
  s.log = {{0, 1}, {18, 2}};
  s.presentation.busType = 1;
  DriveState back;
  std::string error;
  ASSERT_TRUE(StateFromJsonText(StateToJsonText(s), back, error)) << error;
  // Comparing texts covers all that is written, but a field left out of both texts would go
  // unnoticed; the direct checks below catch that for a few fields.
  EXPECT_EQ(StateToJsonText(back), StateToJsonText(s));
  EXPECT_EQ(back.cards[0].id, s.cards[0].id);
  EXPECT_EQ(back.accessPoints[19].rssi, -70);
  EXPECT_EQ(back.presentation.busType, 1);
}

// A file written by this version (with fields of a later one): every field is read where it belongs
// and written back to the byte.
TEST_F(StateFileTest, AFileOfThisVersionLoadsAndSavesBackUnchanged) {
  const std::string text = Slurp(fs::path(RLE_VIRTUALDRIVE_FIXTURES) / "state-v1.json");
  ASSERT_FALSE(text.empty());
  DriveState state;
  std::string error;
  ASSERT_TRUE(StateFromJsonText(text, state, error)) << error;
  EXPECT_EQ(state.cards[3].id, (CardId{1, 2, 3, 4, 5, 6, 7, 0xFF}));
  // The byte FF cannot occur in UTF-8, so this comment also needs a form other than plain text.
  EXPECT_EQ(state.cards[3].comment, "card \xff");
  EXPECT_EQ(state.userPasswords[0].password, "TopSecret1");
  EXPECT_EQ(state.accessPoints[19].rssi, -40);
  EXPECT_EQ(state.security.ataMasterPasswordId, 0x1234);
  EXPECT_EQ(state.presentation.usbProductId, 0x000E);
  // A negative time shows that the sign survives.
  EXPECT_EQ(state.log.back().time, -3);
  EXPECT_EQ(state.clockOffsetSeconds, -77);
  // The comparison includes key order and white space, so a change to the writer's layout fails
  // here as well.
  EXPECT_EQ(StateToJsonText(state), text);
}

TEST_F(StateFileTest, AChangeThatCannotBeStoredIsRefusedAndUndone) {
  const LoadedDrive loaded = LoadOrCreateVirtualDrive(path, Options());
  ASSERT_TRUE(loaded.drive);
  VirtualDrive& drive = *loaded.drive;
  RawHost host(drive);
  ASSERT_TRUE(host.Vendor(0x0D, UserPasswordPayload(0, 0x80, 0, "pass-word-1", "kept")).complete);
  // Both copies are taken after a successful change, as the point to which the failed ones must
  // return.
  const std::string stored = Slurp(path);
  const std::string before = StateToJsonText(drive.Snapshot());

  FaultPlan plan;
  // The two failures are used up by the next two commands. The read after them stores nothing, and
  // the registration that follows is saved again.
  plan.storeFailures = 2;
  drive.InjectFaults(plan);
  EXPECT_TRUE(host.Vendor(0x0D, UserPasswordPayload(1, 0x80, 0, "pass-word-2", "lost")).invalid);
  EXPECT_TRUE(host.Vendor(0x0F).invalid) << "deleting every password";
  EXPECT_FALSE(drive.LastStoreError().empty());
  EXPECT_EQ(StateToJsonText(drive.Snapshot()), before) << "memory holds what the file holds";
  EXPECT_EQ(Slurp(path), stored);
  EXPECT_TRUE(host.Vendor(0x1E).complete) << "reading needs no flash write";

  // The failure passes: the drive works on from the state it kept.
  ASSERT_TRUE(host.Vendor(0x0D, UserPasswordPayload(1, 0x80, 0, "pass-word-2", "second")).complete);
  EXPECT_TRUE(drive.LastStoreError().empty());
  DriveState s;
  std::string error;
  ASSERT_TRUE(LoadStateFile(path, s, error)) << error;  // the drive still holds the file
  EXPECT_EQ(s.userPasswords[0].comment, "kept");
  EXPECT_EQ(s.userPasswords[1].comment, "second");

  // A real write failure: the file's directory is gone.
  fs::remove_all(dir);
  // Taken after the directory is gone, when memory holds both keys; the refused command must leave
  // them there.
  const std::string last = StateToJsonText(drive.Snapshot());
  // Bytes{0} is a payload of one zero byte, not an empty one.
  EXPECT_TRUE(host.Vendor(0x0E, Bytes{0}).invalid);
  EXPECT_EQ(StateToJsonText(drive.Snapshot()), last);
}

TEST_F(StateFileTest, ADirectCommandChangeThatCannotBeStoredFailsAndIsUndone) {
  const LoadedDrive loaded = LoadOrCreateVirtualDrive(path, Options(), DriveFamily::DirectCommand);
  ASSERT_TRUE(loaded.drive);
  FaultPlan plan;
  plan.storeFailures = 1;
  loaded.drive->InjectFaults(plan);
  RawHost host(*loaded.drive);
  // The first two bytes stay zero, which selects the user password; the password itself starts at
  // byte 2.
  Bytes block(512);  // ATA SECURITY SET PASSWORD, user password
  const std::string password = "user-pass";
  std::copy(password.begin(), password.end(), block.begin() + 2);
  // 0x85 is ATA PASS-THROUGH (16), with the ATA command 0xF1 in byte 14. Bit 0x20 of byte 2 asks
  // for the registers back as sense data, so status 0x02 can also follow a success. Only the sense
  // key tells the two apart.
  const auto outcome =
      host.Scsi({0x85, 0x0A, 0x26, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0}, stack::DataDirection::Out, block);
  EXPECT_EQ(outcome.status, 0x02);
  EXPECT_EQ(outcome.sense[2], 0x03) << "a medium error, not the registers of a done command";
  EXPECT_TRUE(loaded.drive->Snapshot().security.ataUserPassword.empty());
}

}  // namespace
}  // namespace rle::vdrive::testing
