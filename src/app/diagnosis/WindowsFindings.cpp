/*
 * Turns Windows facts into findings, with gathering and judging kept apart. The judging functions
 * work only on their arguments, so they build on every platform; the two functions under _WIN32
 * query WMI, the process's elevation and the drive itself, then pass the answers on. Nothing is
 * kept between calls, and each call asks the machine anew.
 */
#include "app/diagnosis/WindowsFindings.h"

#include "device/DriveClient.h"
#include "support/Utf.h"

#ifdef _WIN32
#include "platform/windows/Elevation.h"
#include "platform/windows/WinDevicePlatform.h"
#include "platform/windows/WinWmiQuery.h"
#endif

namespace rle::diagnosis {
namespace {

// Callers take an empty result as "no value": an empty Service means that no driver is bound.
std::string Text(const windows::WmiRow& row, const char16_t* name) {
  std::u16string value;
  windows::ReadText(row, name, value);
  return Utf16ToUtf8(value);
}

}  // namespace

// In WQL a backslash starts an escape and a quote ends the literal, so both get a backslash in
// front: the id USB\A\1 is written USB\\A\\1. Unescaped, a device id, which is full of
// backslashes, would not match its own row.
std::u16string PnpEntityQuery(const std::u16string& deviceId) {
  std::u16string escaped;
  for (const char16_t c : deviceId) {
    if (c == u'\\' || c == u'\'') escaped += u'\\';
    escaped += c;
  }
  return u"SELECT DeviceID, Status, ConfigManagerErrorCode, Service FROM Win32_PnPEntity WHERE DeviceID = '" + escaped +
         u"'";
}

// Gives two findings in a fixed order, administrator and then WMI, whatever their outcomes.
std::vector<Finding> JudgeWindowsSystem(bool elevated, const std::optional<std::string>& wmiError) {
  std::vector<Finding> out;
  Finding admin;
  admin.check = "administrator";
  admin.checked = {"ID_DIAG_CHECK_ADMIN", {}};
  if (elevated) {
    admin.outcome = "yes";
    admin.severity = Severity::Ok;
    admin.found = {"ID_DIAG_ADMIN_YES", {}};
  } else {
    // Whether it matters shows at each drive's open; here it is a remark.
    admin.outcome = "no";
    admin.severity = Severity::Warning;
    admin.found = {"ID_DIAG_ADMIN_NO", {}};
    admin.why = {"ID_DIAG_WHY_ADMIN", {}};
    admin.fix = {{"ID_DIAG_FIX_RUN_AS_ADMIN", {}}};
  }
  out.push_back(std::move(admin));

  Finding wmi;
  wmi.check = "wmi";
  wmi.checked = {"ID_DIAG_CHECK_WMI", {}};
  // The presence of the optional decides, not its text: an error with an empty message still
  // counts as a failure.
  if (!wmiError) {
    wmi.outcome = "ok";
    wmi.severity = Severity::Ok;
    wmi.found = {"ID_DIAG_WMI_OK", {}};
  } else {
    wmi.outcome = "unreachable";
    wmi.severity = Severity::Problem;
    wmi.found = {"ID_DIAG_WMI_FAILED", {*wmiError}};
    wmi.why = {"ID_DIAG_WHY_WMI", {}};
    wmi.fix = {{"ID_DIAG_FIX_WMI", {}}};
  }
  out.push_back(std::move(wmi));
  return out;
}

// Gives two findings, the PnP device and the open. They are judged independently, so a drive
// missing from WMI can still be reported as opening well.
std::vector<Finding> JudgeWindowsDisk(const DriveInfo& drive, const std::optional<windows::WmiRow>& device,
                                      const std::optional<windows::WmiRow>& parent, ResultCode open, bool elevated) {
  std::vector<Finding> out;
  const std::string path = Utf16ToUtf8(drive.Path.View());
  const std::string pnpId = Utf16ToUtf8(drive.PnpDeviceId.View());

  Finding pnp;
  pnp.check = "pnp-device";
  pnp.drive = path;
  pnp.checked = {"ID_DIAG_CHECK_PNP", {pnpId}};
  pnp.facts["deviceId"] = pnpId;
  // A failed query arrives here as well, because WindowsDiskFindings turns a WmiError into a
  // missing row.
  if (!device) {
    pnp.outcome = "not-found";
    pnp.severity = Severity::Problem;
    pnp.found = {"ID_DIAG_PNP_NOT_FOUND", {}};
    pnp.fix = {{"ID_DIAG_FIX_REPLUG", {}}, {"ID_DIAG_FIX_CONNECT_DIRECT", {}}};
  } else {
    // Zero is Windows' code for a device that works properly, so it is the starting value.
    std::int64_t error = 0;
    windows::ReadInteger(*device, u"ConfigManagerErrorCode", error);
    const std::string service = Text(*device, u"Service");
    // The parent's driver is only information: it never changes the outcome. When it is empty, the
    // fact is left out and the sentence shows "-".
    const std::string parentService = parent ? Text(*parent, u"Service") : std::string();
    pnp.facts["service"] = service;
    pnp.facts["status"] = Text(*device, u"Status");
    pnp.facts["errorCode"] = std::to_string(error);
    if (!parentService.empty()) pnp.facts["parentService"] = parentService;
    // The error code is tested before the driver, as it says more. A device with code 28 and no
    // service is reported as "problem" with 28, not as "no-driver".
    if (error != 0) {
      pnp.outcome = "problem";
      pnp.severity = Severity::Problem;
      pnp.found = {"ID_DIAG_PNP_PROBLEM", {std::to_string(error)}};
      pnp.fix = {{"ID_DIAG_FIX_DEVICE_MANAGER", {}}, {"ID_DIAG_FIX_REPLUG", {}}};
    } else if (service.empty()) {
      pnp.outcome = "no-driver";
      pnp.severity = Severity::Problem;
      pnp.found = {"ID_DIAG_PNP_NO_DRIVER", {}};
      pnp.fix = {{"ID_DIAG_FIX_DEVICE_MANAGER", {}}};
    } else {
      pnp.outcome = "ok";
      pnp.severity = Severity::Ok;
      pnp.found = {"ID_DIAG_PNP_OK", {service, parentService.empty() ? "-" : parentService}};
    }
  }
  out.push_back(std::move(pnp));

  Finding access;
  access.check = "open-access";
  access.drive = path;
  access.checked = {"ID_DIAG_CHECK_OPEN", {path}};
  // The code is recorded on success too, so the facts have the same shape for each outcome.
  access.facts["error"] = std::to_string(open);
  if (open == kResultSuccess) {
    access.outcome = "ok";
    access.severity = Severity::Ok;
    access.found = {"ID_DIAG_OPEN_OK", {}};
  } else if (open == win_error::kAccessDenied) {
    access.outcome = "denied";
    access.severity = Severity::Problem;
    access.found = {"ID_DIAG_OPEN_DENIED", {}};
    // With administrator rights already held, missing rights do not explain the refusal, so the
    // advice is to close other programs; without them, to run as administrator.
    access.fix = {elevated ? Sentence{"ID_DIAG_FIX_CLOSE_OTHERS", {}} : Sentence{"ID_DIAG_FIX_RUN_AS_ADMIN", {}}};
  } else {
    access.outcome = "failed";
    access.severity = Severity::Problem;
    // Codes other than success and access denied end here with their number: 32 gives "failed" and
    // the text "32".
    access.found = {"ID_DIAG_OPEN_FAILED", {std::to_string(open)}};
    access.fix = {{"ID_DIAG_FIX_REPLUG", {}}};
  }
  out.push_back(std::move(access));
  return out;
}

#ifdef _WIN32
std::vector<Finding> WindowsSystemFindings() {
  std::optional<std::string> wmiError;
  try {
    // The rows are discarded: only whether the query throws matters.
    windows::WinWmiQuery().Run(windows::WmiNamespace::Cimv2, u"SELECT Caption FROM Win32_OperatingSystem");
  } catch (const windows::WmiError& error) {
    wmiError = error.what();
  }
  return JudgeWindowsSystem(windows::IsProcessElevated(), wmiError);
}

std::vector<Finding> WindowsDiskFindings(const DriveInfo& drive) {
  const auto entity = [](std::u16string_view id) -> std::optional<windows::WmiRow> {
    // A drive without a PnP id or a parent id costs no query; it is judged like one that WMI does
    // not know.
    if (id.empty()) return std::nullopt;
    try {
      // The query object is created inside the try, so a WmiError from connecting is caught like
      // one from the query.
      auto rows = windows::WinWmiQuery().Run(windows::WmiNamespace::Cimv2, PnpEntityQuery(std::u16string(id)));
      if (!rows.empty()) return rows.front();
    } catch (const windows::WmiError&) {
    }
    return std::nullopt;
  };
  // CreateFileW as the drive layer opens the drive, closed again at once.
  windows::WinDevicePlatform platform;
  DriveHandle handle = kInvalidDriveHandle;
  const ResultCode open = platform.Open(DrivePathFor(drive), handle);
  // Only a successful open leaves a handle to close. It is closed before the WMI queries below, so
  // the drive is not held during them.
  if (open == kResultSuccess) platform.Close(handle);
  return JudgeWindowsDisk(drive, entity(drive.PnpDeviceId.View()), entity(drive.ParentDeviceId.View()), open,
                          windows::IsProcessElevated());
}
#endif

}  // namespace rle::diagnosis
