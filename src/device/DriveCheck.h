#pragma once
#include <cstdint>
#include <string_view>

#include "device/DevicePlatform.h"
#include "device/DriveClient.h"
#include "device/DriveInfo.h"

namespace rle {

// The check of one disk on the device itself, on the caller's client (its AcceptAtaCheckCondition
// should be false, so 20000 counts as failure): bridge and command set, INQUIRY identification for
// USB disks, parent, removability and USB ids from the device tree (may be null), and the security
// state. A disk that cannot be opened keeps what enumeration gave it.
void CheckDrive(TDriveClientBase& client, DriveInfo& record, DeviceTree* tree);

// Sets BridgeKind and DeviceProtocol for bus types 7, 11 and 17 and leaves the identify data in
// `buffer4096` (IDENTIFY DEVICE or Identify Controller). USB disks also get Vendor, Product, Revision.
void DetectProtocol(TDriveClientBase& client, DriveHandle* slot, DriveInfo& record, std::uint8_t* buffer4096);

// Reads the supported security protocols and, when the ATA password protocol (EFh) is among the
// first eight, its information into the Sp* fields. Returns the code of the first failing read.
ResultCode ReadSecurityState(TDriveClientBase& client, DriveHandle* slot, DriveInfo& record);

// "USB\VID_0A1B&PID_0014\serial" -> 0A1Bh, 0014h. False for an id without the three segments or
// the two "&" items, or with ids that are not hexadecimal; the ids are stored before the third
// segment is checked.
bool ParseUsbIds(std::u16string_view parentId, std::uint16_t& vendorId, std::uint16_t& productId);

}  // namespace rle
