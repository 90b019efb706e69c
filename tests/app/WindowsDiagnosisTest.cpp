/*
 * Hands made-up rights, connection errors, device rows and open results to JudgeWindowsSystem and
 * JudgeWindowsDisk and checks the findings they return. Tests pick a finding by its check name
 * through Only, so its place in the list does not matter. The last test looks at the text of the
 * device query alone.
 */
#include <gtest/gtest.h>

#include "app/diagnosis/WindowsFindings.h"

// The Windows facts judged on recorded WMI rows: runs on every platform.
namespace rle::diagnosis {
namespace {

using windows::WmiRow;

DriveInfo UsbDrive() {
  DriveInfo drive;
  drive.Path.Assign(u"\\\\.\\PHYSICALDRIVE2");
  drive.PnpDeviceId.Assign(u"USBSTOR\\DISK&VEN_VADAV&PROD_QV-DKL&REV_0001\\QV0000000001&0");
  drive.BusType = kBusTypeUsb;
  return drive;
}

// Returns a reference into `findings`, so the vector must outlive its use; that is why the tests
// keep it in a variable. A missing check throws, which fails the test with the name of the check.
const Finding& Only(const std::vector<Finding>& findings, std::string_view check) {
  for (const Finding& f : findings)
    if (f.check == check) return f;
  throw std::runtime_error("no finding " + std::string(check));
}

TEST(WindowsDiagnosis, AdministratorRightsAndWmi) {
  // No value means WMI answered; a string is the error text, which must come back unchanged as the
  // first found value.
  const auto fine = JudgeWindowsSystem(true, std::nullopt);
  EXPECT_EQ(Only(fine, "administrator").outcome, "yes");
  EXPECT_EQ(Only(fine, "wmi").severity, Severity::Ok);
  const auto bad = JudgeWindowsSystem(false, std::string("WMI connect root\\CIMV2 failed (0x80041003)"));
  EXPECT_EQ(Only(bad, "administrator").outcome, "no");
  EXPECT_EQ(Only(bad, "administrator").fix.front().id, "ID_DIAG_FIX_RUN_AS_ADMIN");
  EXPECT_EQ(Only(bad, "wmi").outcome, "unreachable");
  EXPECT_EQ(Only(bad, "wmi").found.values.front(), "WMI connect root\\CIMV2 failed (0x80041003)");
}

TEST(WindowsDiagnosis, ThePnpDeviceItsDriverAndTheOpen) {
  const WmiRow disk = {{u"DeviceID", u"USBSTOR\\X"},
                       {u"Status", u"OK"},
                       {u"ConfigManagerErrorCode", std::int64_t{0}},
                       {u"Service", u"disk"}};
  const WmiRow usb = {{u"DeviceID", u"USB\\VID_3A4C&PID_000E\\1"}, {u"Service", u"UASPStor"}};
  struct Case {
    const char* name;
    std::optional<WmiRow> device;
    ResultCode open;
    bool elevated;
    const char* pnp;
    const char* access;
    const char* accessFix;
  };
  WmiRow broken = disk;
  // Status still says OK and the service is still there, so the nonzero code alone must make the
  // outcome "problem".
  broken[u"ConfigManagerErrorCode"] = std::int64_t{28};
  WmiRow noDriver = disk;
  noDriver.erase(u"Service");
  // Being denied leads to different advice: without elevation to run as administrator, with it to
  // close other programs. The device and the open are judged separately, so "no-driver" can stand
  // beside a successful open.
  const Case cases[] = {
      {"works", disk, 0, true, "ok", "ok", nullptr},
      {"not elevated", disk, win_error::kAccessDenied, false, "ok", "denied", "ID_DIAG_FIX_RUN_AS_ADMIN"},
      {"elevated, held by another program", disk, win_error::kAccessDenied, true, "ok", "denied",
       "ID_DIAG_FIX_CLOSE_OTHERS"},
      {"driver not installed", broken, win_error::kFileNotFound, true, "problem", "failed", "ID_DIAG_FIX_REPLUG"},
      {"no driver", noDriver, 0, true, "no-driver", "ok", nullptr},
      {"gone", std::nullopt, win_error::kFileNotFound, true, "not-found", "failed", "ID_DIAG_FIX_REPLUG"},
  };
  for (const Case& c : cases) {
    const auto findings = JudgeWindowsDisk(UsbDrive(), c.device, usb, c.open, c.elevated);
    EXPECT_EQ(Only(findings, "pnp-device").outcome, c.pnp) << c.name;
    const Finding& access = Only(findings, "open-access");
    EXPECT_EQ(access.outcome, c.access) << c.name;
    // A null accessFix means the fix is not checked, not that there must be none.
    if (c.accessFix) {
      ASSERT_FALSE(access.fix.empty()) << c.name;
      EXPECT_EQ(access.fix.front().id, c.accessFix) << c.name;
    }
  }
  const auto works = JudgeWindowsDisk(UsbDrive(), disk, usb, 0, true);
  // The second row passed in describes the parent device: its service is the second value of the
  // sentence and the parentService fact.
  EXPECT_EQ(Only(works, "pnp-device").found, (Sentence{"ID_DIAG_PNP_OK", {"disk", "UASPStor"}}));
  EXPECT_EQ(Only(works, "pnp-device").facts.at("parentService"), "UASPStor");
}

// Each backslash is doubled and the quote gets one backslash in front. Escaping the quote first
// would double that new backslash too and end the string early.
TEST(WindowsDiagnosis, ThePnpQueryEscapesTheId) {
  EXPECT_EQ(PnpEntityQuery(u"USBSTOR\\DISK&VEN_A'B\\1"),
            u"SELECT DeviceID, Status, ConfigManagerErrorCode, Service FROM Win32_PnPEntity WHERE DeviceID = "
            u"'USBSTOR\\\\DISK&VEN_A\\'B\\\\1'");
}

}  // namespace
}  // namespace rle::diagnosis
