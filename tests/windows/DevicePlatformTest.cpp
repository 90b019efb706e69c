// The drive calls against the real system: failure codes where no drive is, and what only a real
// drive can show.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>

#include "device/DriveClient.h"
#include "device/IoRequests.h"
#include "platform/windows/DeviceNumber.h"
#include "platform/windows/WinDevicePlatform.h"

namespace rle::wintest {
namespace {

using windows::WinDevicePlatform;

// Tries three kinds of device path, as the client may meet more than one. Either code is accepted,
// since the system may report a missing name or a missing part of the path.
TEST(WinDevicePlatform, AMissingDriveGivesTheSystemsNotFoundCode) {
  WinDevicePlatform platform;
  for (const char* path :
       {"\\\\.\\PHYSICALDRIVE97", "\\\\.\\SCSI97:", "\\\\?\\GLOBALROOT\\Device\\NoSuchDevice-RegisterLE"}) {
    // A value that is not the invalid handle, so the check below proves that a failed Open
    // overwrites it and leaves no stale handle with the caller.
    DriveHandle handle = 12345;
    const ResultCode code = platform.Open(path, handle);
    EXPECT_TRUE(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) << path << " gave " << code;
    EXPECT_EQ(handle, kInvalidDriveHandle) << path;
  }
}

TEST(WinDevicePlatform, BogusHandlesGiveInvalidHandle) {
  WinDevicePlatform platform;
  std::uint8_t reply[12] = {};
  // Preset to a non-zero count to show that a failing Control call resets it to 0, so a caller
  // does not read bytes that were not delivered.
  std::uint32_t returned = 99;
  for (DriveHandle bogus : {kInvalidDriveHandle, DriveHandle{0x7654}}) {
    EXPECT_EQ(platform.Control(bogus, io::kIoctlStorageGetDeviceNumber, nullptr, 0, reply, sizeof reply, returned),
              static_cast<ResultCode>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(returned, 0u);
  }
  EXPECT_NE(platform.Close(DriveHandle{0x7654}), kResultSuccess);
  EXPECT_NE(platform.Close(kInvalidDriveHandle), kResultSuccess);
}

TEST(WinDevicePlatform, AFileOpensAndClosesLikeADrivePath) {
  // The process id keeps test runs going on at the same time from using the same file.
  const auto file = std::filesystem::temp_directory_path() / ("rle-platform-" + std::to_string(GetCurrentProcessId()));
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the platform opens it.
  std::ofstream(file) << "x";
  WinDevicePlatform platform;
  DriveHandle handle = kInvalidDriveHandle;
  ASSERT_EQ(platform.Open(file.string(), handle), kResultSuccess);
  EXPECT_NE(handle, kInvalidDriveHandle);
  EXPECT_EQ(platform.Close(handle), kResultSuccess);
  std::uint32_t number = 0;
  EXPECT_FALSE(windows::QueryDeviceNumber(platform, "\\\\.\\PHYSICALDRIVE97", number));
  // Removed after the handle is closed, since an open handle can block deletion on Windows.
  std::filesystem::remove(file);
}

TEST(WinDevicePlatform, ClientReportsTheOpenFailureCode) {
  // The client gets just the real platform; the other parts of the environment stay null because
  // opening a drive does not need them here.
  TDriveClient client(DeviceEnvironment{std::make_shared<WinDevicePlatform>(), nullptr, nullptr, nullptr}, false);
  std::string logged;
  client.SetLogSink([&](const std::string& text) { logged += text; });
  DriveInfo record;
  // The record names the drive by number alone, with no path set. A number this high stands for a
  // disk that the test machine is not expected to have.
  record.DiskNumber = 97;
  DriveHandle slot = 5;
  EXPECT_EQ(client.OpenDrive(&record, &slot), static_cast<ResultCode>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(slot, kInvalidDriveHandle);
  // The logged text carries the numeric code: ERROR_FILE_NOT_FOUND is 2.
  EXPECT_NE(logged.find("OPEN DRIVE Error : 2"), std::string::npos) << logged;
}

// Wine has no storage stack below its drive paths: pass-through to a real drive needs Windows and a
// drive, named by RLE_WINDOWS_TEST_DRIVE (for example \\.\PHYSICALDRIVE1). It only reads.
TEST(WinDevicePlatform, RealPassThroughToADrive_NotShownUnderWine) {
  const char* path = std::getenv("RLE_WINDOWS_TEST_DRIVE");
  // An unset and an empty variable both skip the test, so a normal run passes without a drive.
  if (path == nullptr || *path == 0) GTEST_SKIP() << "set RLE_WINDOWS_TEST_DRIVE on Windows with a drive attached";
  TDriveClient client(DeviceEnvironment{std::make_shared<WinDevicePlatform>(), nullptr, nullptr, nullptr}, false);
  DriveInfo record;
  // Widens the path one byte to one UTF-16 unit, which is right for ASCII device paths but would
  // garble other characters.
  record.Path.Assign(std::u16string(path, path + std::strlen(path)));
  DriveHandle slot = kInvalidDriveHandle;
  ASSERT_EQ(client.OpenDrive(&record, &slot), kResultSuccess);
  std::uint8_t inquiry[224] = {};
  EXPECT_EQ(client.Inquiry(&slot, inquiry), kResultSuccess);
  std::uint32_t number = 0;
  // Asks by path through a second platform object while the client still holds the drive open, so
  // the query does not lean on the client's handle.
  EXPECT_TRUE(windows::QueryDeviceNumber(*std::make_shared<WinDevicePlatform>(), path, number));
  client.CloseDrive(&slot);
}

}  // namespace
}  // namespace rle::wintest
