/*
 * Opens, controls and closes disks through a DevicePlatform, with handles kept in slots that the
 * caller owns. OpenDrive turns a record into a path and fills the slot, DeviceIoControl needs that
 * open slot, and CloseDrive empties it. OpenSCSIDrive starts from an open disk to find and open
 * its SCSI port. Platform failures while opening or closing are returned as codes and also
 * reported to the log sink, if one is set.
 */
#include "device/DriveClient.h"

#include <cstdarg>
#include <cstdio>

#include "device/IoRequests.h"
#include "support/Utf.h"

namespace rle {

namespace {

// Stands in when no platform was installed: nothing can be opened.
class NoDevicePlatform final : public DevicePlatform {
 public:
  ResultCode Open(const std::string&, DriveHandle& handle) override {
    handle = kInvalidDriveHandle;
    return win_error::kFileNotFound;
  }
  ResultCode Close(DriveHandle) override { return win_error::kInvalidHandle; }
  ResultCode Control(DriveHandle, std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t,
                     std::uint32_t& bytesReturned) override {
    bytesReturned = 0;
    return win_error::kInvalidHandle;
  }
};

// A platform given by the caller wins over the installed one. The shared pointer is copied, so a
// client keeps its platform even if the environment is replaced later.
std::shared_ptr<DevicePlatform> ChoosePlatform(std::shared_ptr<DevicePlatform> given) {
  if (given) return given;
  if (auto installed = CurrentDeviceEnvironment().platform) return installed;
  return std::make_shared<NoDevicePlatform>();
}

// Drive letters count only as "X" followed by the end or a space; anything else (a mount point on
// Linux) leaves the path to the record's Path.
bool HasDriveLetter(const DriveText& letters) {
  const std::u16string_view v = letters.View();
  if (v.empty()) return false;
  const char16_t c = v[0];
  const bool ascii = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  // "E" and "E F" pass, while "media" fails at its second character. Testing the size first keeps
  // v[1] in range.
  return ascii && (v.size() == 1 || v[1] == u' ');
}

}  // namespace

// A drive letter comes before the record's Path, and the disk number is the last resort: letters
// "E F" give "\\.\E:", and disk 3 with neither letters nor Path gives "\\.\PHYSICALDRIVE3".
std::string DrivePathFor(const DriveInfo& info) {
  char text[64];
  if (HasDriveLetter(info.DriveLetters)) {
    std::snprintf(text, sizeof text, "\\\\.\\%c:", static_cast<char>(info.DriveLetters.chars[0]));
    return text;
  }
  if (!info.Path.Empty()) return Utf16ToUtf8(info.Path.View());
  std::snprintf(text, sizeof text, "\\\\.\\PHYSICALDRIVE%d", info.DiskNumber);
  return text;
}

std::vector<std::u16string> DefaultAcceptedInterfaceNames() { return {u"SCSI", u"IDE", u"USB", u"USBSTOR"}; }

TDriveClientBase::TDriveClientBase(std::shared_ptr<DevicePlatform> platform)
    : AcceptedInterfaceNames(DefaultAcceptedInterfaceNames()), platform_(ChoosePlatform(std::move(platform))) {}

TDriveClientBase::~TDriveClientBase() = default;

bool TDriveClientBase::IsSuccess(ResultCode code) const {
  return code == kResultSuccess || (code == ATA_CHECK_CONDITION && AcceptAtaCheckCondition);
}

// The slot must not hold an open handle on entry: its old value is overwritten without being
// closed.
ResultCode TDriveClientBase::OpenDrive(const DriveInfo* info, DriveHandle* slot) {
  if (info == nullptr || slot == nullptr) return kResultFailed;
  const std::string path = DrivePathFor(*info);
  DriveHandle handle = kInvalidDriveHandle;
  const ResultCode code = platform_->Open(path, handle);
  *slot = code == kResultSuccess ? handle : kInvalidDriveHandle;
  if (code != kResultSuccess) ReportError("OPEN DRIVE Error : %u\r\n %s", code, path.c_str());
  return code;
}

ResultCode TDriveClientBase::CloseDrive(DriveHandle* slot) {
  // Closing an empty slot returns kResultFailed without calling the platform or logging.
  if (!IsDriveOpen(slot)) return kResultFailed;
  const ResultCode code = platform_->Close(*slot);
  // The handle is gone either way; a stale value would let a later close hit a reused handle.
  *slot = kInvalidDriveHandle;
  if (code != kResultSuccess) ReportError("CLOSE DRIVE Error : %u\r\n", code);
  return code;
}

ResultCode TDriveClientBase::DeviceIoControl(DriveHandle* slot, std::uint32_t code, const void* in,
                                             std::uint32_t inLength, void* out, std::uint32_t outLength) {
  if (!IsDriveOpen(slot)) return kResultFailed;
  std::uint32_t bytesReturned = 0;
  return platform_->Control(*slot, code, in, inLength, out, outLength, bytesReturned);
}

ResultCode TDriveClientBase::OpenSCSIDrive(DriveHandle* drive, DriveHandle* port) {
  if (drive == nullptr || port == nullptr || *drive == kInvalidDriveHandle) return kResultFailed;
  *port = kInvalidDriveHandle;
  io::ScsiAddress address{};
  std::string path;
  // The disk itself names its port: PortNumber 2 leads to "\\.\SCSI2:". If this query fails, the
  // path in the error report is empty.
  ResultCode code = DeviceIoControl(drive, io::kIoctlScsiGetAddress, nullptr, 0, &address, sizeof address);
  if (code == kResultSuccess) {
    char text[32];
    std::snprintf(text, sizeof text, "\\\\.\\SCSI%u:", static_cast<unsigned>(address.PortNumber));
    path = text;
    DriveHandle handle = kInvalidDriveHandle;
    code = platform_->Open(path, handle);
    if (code == kResultSuccess) *port = handle;
  }
  if (code != kResultSuccess) ReportError("OPEN SCSI DRIVE Error : %u\r\n %s", code, path.c_str());
  return code;
}

// The base class has no check to run and reports failure; TDriveClient defines the one that does
// the work.
ResultCode TDriveClientBase::CheckDrives(DriveList&) { return kResultFailed; }

void TDriveClientBase::ReportError(const char* format, ...) {
  if (!logSink_) return;
  // Longer messages, such as those with a long device path, are cut to 511 characters and the
  // terminator.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  logSink_(text);
}

}  // namespace rle
