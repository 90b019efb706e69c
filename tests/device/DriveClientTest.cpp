/*
 * Checks how the drive client picks the path to open, how it opens and closes drive and adapter
 * handles, and how it reports failures by return code and log text. The first tests build their
 * own client, with a platform passed in or with the installed device environment as the default.
 * The handle tests use DriveFixture, which supplies an open handle to a scripted drive and
 * captures the requests that pass through the platform. OpenDrive fills a handle slot and
 * CloseDrive sets it back to kInvalidDriveHandle, and the tests follow that slot through success
 * and failure.
 */
#include <gtest/gtest.h>

#include "device/DriveFixture.h"
#include "device/IoRequests.h"

namespace rle::testing {
namespace {

// One row of the path rule: the three record fields the choice depends on and the path they must
// give.
struct PathCase {
  const char16_t* letters;
  const char16_t* path;
  int disk;
  const char* expected;
};

class DrivePathTest : public ::testing::TestWithParam<PathCase> {};

// A drive letter beats the path, and the path beats the disk number. Of several letters the first
// is used, in the case it was given: "E F" opens E and "e" stays lower case.
TEST_P(DrivePathTest, PicksLetterThenPathThenDiskNumber) {
  DriveInfo info;
  info.DriveLetters.Assign(GetParam().letters);
  info.Path.Assign(GetParam().path);
  info.DiskNumber = GetParam().disk;
  EXPECT_EQ(DrivePathFor(info), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, DrivePathTest,
                         ::testing::Values(PathCase{u"E F", u"\\\\?\\usbstor#disk", 3, "\\\\.\\E:"},
                                           PathCase{u"e", u"", 3, "\\\\.\\e:"},
                                           PathCase{u"", u"\\\\?\\usbstor#disk", 3, "\\\\?\\usbstor#disk"},
                                           PathCase{u"", u"", 12, "\\\\.\\PHYSICALDRIVE12"},
                                           // Mount points are not letters: the record's own path is opened.
                                           PathCase{u"/media/user/QV", u"/dev/sdb", 1, "/dev/sdb"},
                                           PathCase{u"Ab", u"/dev/sdc", 1, "/dev/sdc"}));

TEST(DriveClient, IsSuccessAcceptsAtaCheckConditionOnlyWhenAllowed) {
  TDriveClientBase client(std::make_shared<CapturingPlatform>(virt::VirtualBus::Create()->Environment().platform));
  EXPECT_TRUE(client.IsSuccess(0));
  EXPECT_FALSE(client.IsSuccess(ATA_CHECK_CONDITION));
  EXPECT_FALSE(client.IsSuccess(1));
  client.AcceptAtaCheckCondition = true;
  EXPECT_TRUE(client.IsSuccess(0));
  EXPECT_TRUE(client.IsSuccess(ATA_CHECK_CONDITION));
  EXPECT_FALSE(client.IsSuccess(5));
}

TEST(DriveClient, StartsWithAcceptedNamesAndOneSecondTimeout) {
  TDriveClientBase client;
  EXPECT_EQ(client.AcceptedInterfaceNames, (std::vector<std::u16string>{u"SCSI", u"IDE", u"USB", u"USBSTOR"}));
  EXPECT_EQ(client.SCSITimeout(), 1u);
  // The timeout already reads 1 here, so the test holds whether 0 is ignored or raised to 1.
  client.SetSCSITimeout(0);
  EXPECT_EQ(client.SCSITimeout(), 1u);
  EXPECT_FALSE(client.AtaCheckPending);
  EXPECT_FALSE(client.AcceptAtaCheckCondition);
}

TEST(DriveClient, OpensEachPathFormOnTheBus) {
  auto bus = virt::VirtualBus::Create();
  auto a = std::make_shared<ScriptedTarget>();
  auto b = std::make_shared<ScriptedTarget>();
  DriveInfo ra, rb;
  ra.DiskNumber = 2;
  ra.DriveLetters.Assign(u"E F");
  rb.DiskNumber = 7;
  bus->Attach("virtual:a", a, ra);
  bus->Attach("virtual:b", b, rb);
  TDriveClientBase client(bus->Environment().platform);

  DriveInfo byLetter, byPath, byNumber;
  byLetter.DriveLetters.Assign(u"F");
  byPath.Path.Assign(u"virtual:b");
  byNumber.DiskNumber = 2;
  // The unit-ready command leaves a trace on the target that was really reached. Letter F, the
  // second in the record of a, and number 2 both lead to a, and the path leads to b, hence the
  // counts 2 and 1 below.
  for (auto [info, expected] : {std::pair{&byLetter, a}, {&byPath, b}, {&byNumber, a}}) {
    DriveHandle h = kInvalidDriveHandle;
    ASSERT_EQ(client.OpenDrive(info, &h), 0u);
    EXPECT_EQ(client.TestUnitReady(&h), 0u);
    EXPECT_EQ(client.CloseDrive(&h), 0u);
  }
  EXPECT_EQ(a->ScsiCalls().size(), 2u);
  EXPECT_EQ(b->ScsiCalls().size(), 1u);
}

TEST(DriveClient, FailedOpenLeavesClosedSlotAndReports) {
  auto bus = virt::VirtualBus::Create();
  TDriveClientBase client(bus->Environment().platform);
  std::vector<std::string> log;
  client.SetLogSink([&](const std::string& t) { log.push_back(t); });
  DriveInfo info;
  info.DriveLetters.Assign(u"Q");
  // A value that is neither a real handle nor the closed marker shows whether the slot is written.
  // A failed open resets it, whereas the null drive further down is refused before the slot is
  // touched.
  DriveHandle h = 55;
  EXPECT_EQ(client.OpenDrive(&info, &h), win_error::kFileNotFound);
  EXPECT_EQ(h, kInvalidDriveHandle);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "OPEN DRIVE Error : 2\r\n \\\\.\\Q:");

  h = 55;
  EXPECT_EQ(client.OpenDrive(nullptr, &h), kResultFailed);
  EXPECT_EQ(h, 55);
  EXPECT_EQ(client.OpenDrive(&info, nullptr), kResultFailed);
}

TEST(DriveClient, NoPlatformInstalledOpensNothing) {
  // Clears the shared environment first, so that the result does not depend on what an earlier
  // test installed.
  SetDeviceEnvironment({});
  TDriveClientBase client;
  DriveInfo info;
  DriveHandle h = kInvalidDriveHandle;
  EXPECT_EQ(client.OpenDrive(&info, &h), win_error::kFileNotFound);
  EXPECT_EQ(h, kInvalidDriveHandle);
}

TEST(DriveClient, InstalledEnvironmentIsTheDefaultPlatform) {
  auto bus = virt::VirtualBus::Create();
  bus->Attach("virtual:x", std::make_shared<ScriptedTarget>(), DriveInfo{});
  // The client below is given no platform, so the drive opens only if this environment is picked
  // up.
  SetDeviceEnvironment(bus->Environment());
  TDriveClientBase client;
  DriveInfo info = bus->Records().front();
  DriveHandle h = kInvalidDriveHandle;
  EXPECT_EQ(client.OpenDrive(&info, &h), 0u);
  EXPECT_EQ(client.CloseDrive(&h), 0u);
  // The environment is shared by the whole process; leaving the bus installed would carry over
  // into later tests.
  SetDeviceEnvironment({});
}

using DriveClientHandles = DriveFixture;

TEST_F(DriveClientHandles, CloseClearsTheSlotAndRefusesClosedSlots) {
  // Keeps the raw handle value, since closing through the fixture's slot wipes it there.
  DriveHandle h = handle;
  EXPECT_EQ(client->CloseDrive(&handle), 0u);
  EXPECT_EQ(handle, kInvalidDriveHandle);
  // A closed slot is refused, which also lets TearDown close the slot again without harm.
  EXPECT_EQ(client->CloseDrive(&handle), kResultFailed);
  EXPECT_EQ(client->CloseDrive(nullptr), kResultFailed);
  // The platform's handle is gone: a copy of it fails with the system's code and is reported.
  EXPECT_EQ(client->CloseDrive(&h), win_error::kInvalidHandle);
  EXPECT_EQ(log.back(), "CLOSE DRIVE Error : 6\r\n");
  EXPECT_EQ(client->DeviceIoControl(&handle, io::kIoctlScsiPassThrough, nullptr, 0, nullptr, 0), kResultFailed);
  EXPECT_EQ(client->TestUnitReady(&handle), kResultFailed);
  // The calls on the closed slot were turned away before they reached the drive.
  EXPECT_TRUE(target->ScsiCalls().empty());
}

TEST_F(DriveClientHandles, OpenSCSIDriveOpensThePortOfTheDrive) {
  // The drive reports this port in its SCSI address, and the adapter name is built from it: port 3
  // opens \\.\SCSI3:.
  target->port = 3;
  DriveHandle port = kInvalidDriveHandle;
  ASSERT_EQ(client->OpenSCSIDrive(&handle, &port), 0u);
  EXPECT_EQ(platform->opened.back(), "\\\\.\\SCSI3:");
  EXPECT_EQ(platform->requests.back().code, io::kIoctlScsiGetAddress);
  // Eight bytes is the size of the SCSI_ADDRESS structure.
  EXPECT_EQ(platform->requests.back().outLength, 8u);
  EXPECT_NE(port, handle);
  // The port is a handle of its own; the fixture closes just the drive's, so the test must close
  // this one.
  EXPECT_EQ(client->CloseDrive(&port), 0u);

  DriveHandle closed = kInvalidDriveHandle;
  EXPECT_EQ(client->OpenSCSIDrive(&closed, &port), kResultFailed);
  EXPECT_EQ(client->OpenSCSIDrive(&handle, nullptr), kResultFailed);
}

TEST_F(DriveClientHandles, OpenSCSIDriveReportsAMissingPort) {
  target->port = 3;
  bus->Detach("virtual:A");
  // The starting value 9 shows that a failed open resets the caller's slot.
  DriveHandle port = 9;
  // The drive is gone: its handle still answers the address, but the port no longer opens.
  EXPECT_EQ(client->OpenSCSIDrive(&handle, &port), win_error::kFileNotFound);
  EXPECT_EQ(port, kInvalidDriveHandle);
  EXPECT_EQ(log.back(), "OPEN SCSI DRIVE Error : 2\r\n \\\\.\\SCSI3:");
}

}  // namespace
}  // namespace rle::testing
