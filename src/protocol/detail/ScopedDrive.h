#pragma once
#include "device/DriveClient.h"
#include "device/DriveInfo.h"

namespace rle::detail {

// A handle opened for one operation and closed on every path out of it.
class ScopedDrive {
 public:
  ScopedDrive(TDriveClientBase& client, const DriveInfo* drive) : client_(client) {
    code_ = client_.OpenDrive(drive, &handle_);
  }
  ~ScopedDrive() {
    if (TDriveClientBase::IsDriveOpen(&handle_)) client_.CloseDrive(&handle_);
  }
  ScopedDrive(const ScopedDrive&) = delete;
  ScopedDrive& operator=(const ScopedDrive&) = delete;

  ResultCode OpenCode() const { return code_; }
  DriveHandle* Slot() { return &handle_; }

 private:
  TDriveClientBase& client_;
  DriveHandle handle_ = kInvalidDriveHandle;
  ResultCode code_ = kResultFailed;
};

}  // namespace rle::detail
