#pragma once
#include <cstdint>

#include "device/DriveClient.h"

// The three USB-bridge forms that carry an NVMe command in vendor SCSI CDBs. Each sends its steps
// through ExecuteSCSICommand and stops at the first step the client does not count as success.
namespace rle::bridge {

struct NvmeTransfer {
  const NvmeCommand& command;
  bool admin;
  bool dataIn;
  void* buffer;
  std::uint32_t length;
  std::uint32_t* completionDw0;
};

ResultCode SendForm2(TDriveClientBase& client, DriveHandle* slot, const NvmeTransfer& t);
ResultCode SendForm3(TDriveClientBase& client, DriveHandle* slot, const DriveInfo& info, const NvmeTransfer& t);
ResultCode SendForm4(TDriveClientBase& client, DriveHandle* slot, const NvmeTransfer& t);

}  // namespace rle::bridge
