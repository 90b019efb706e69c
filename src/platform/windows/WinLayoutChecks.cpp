// Compile-time checks that the request layouts the drive client builds (device/IoRequests.h) and the
// broadcast layout the notification window reads match the system headers where these have them.
// STORAGE_PROTOCOL_COMMAND is missing from some toolchains' headers; its layout is pinned in
// IoRequests.h alone.
#include <windows.h>
#include <dbt.h>
#include <ntddscsi.h>
#include <winioctl.h>

#include <cstddef>

#include "device/IoRequests.h"
#include "platform/windows/DiskBroadcast.h"

namespace rle::windows {

// Control codes travel to DeviceIoControl as plain numbers, so a wrong constant would compile and
// reach the driver as a different request.
static_assert(IOCTL_SCSI_PASS_THROUGH == io::kIoctlScsiPassThrough);
static_assert(IOCTL_SCSI_MINIPORT == io::kIoctlScsiMiniport);
static_assert(IOCTL_SCSI_GET_ADDRESS == io::kIoctlScsiGetAddress);
static_assert(IOCTL_ATA_PASS_THROUGH == io::kIoctlAtaPassThrough);
static_assert(IOCTL_STORAGE_QUERY_PROPERTY == io::kIoctlStorageQueryProperty);
static_assert(IOCTL_STORAGE_GET_DEVICE_NUMBER == io::kIoctlStorageGetDeviceNumber);
// IOCTL_STORAGE_PROTOCOL_COMMAND: CTL_CODE(IOCTL_STORAGE_BASE, 0x04F0, METHOD_BUFFERED, FILE_READ_ACCESS |
// FILE_WRITE_ACCESS).
static_assert(CTL_CODE(IOCTL_STORAGE_BASE, 0x04F0, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS) ==
              io::kIoctlStorageProtocolCommand);

// Equal sizes alone would not reveal two fields that changed places, so the offsets are compared
// as well.
static_assert(sizeof(SCSI_PASS_THROUGH) == sizeof(io::ScsiPassThrough));
static_assert(offsetof(SCSI_PASS_THROUGH, CdbLength) == offsetof(io::ScsiPassThrough, CdbLength));
static_assert(offsetof(SCSI_PASS_THROUGH, DataIn) == offsetof(io::ScsiPassThrough, DataIn));
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == offsetof(io::ScsiPassThrough, DataTransferLength));
// The system declares this field pointer-sized, so it and the fields after it sit elsewhere in
// 32-bit and 64-bit builds; the check holds for the build at hand.
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == offsetof(io::ScsiPassThrough, DataBufferOffset));
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == offsetof(io::ScsiPassThrough, SenseInfoOffset));
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == offsetof(io::ScsiPassThrough, Cdb));

static_assert(sizeof(ATA_PASS_THROUGH_EX) == sizeof(io::AtaPassThroughEx));
static_assert(offsetof(ATA_PASS_THROUGH_EX, DataBufferOffset) == offsetof(io::AtaPassThroughEx, DataBufferOffset));
static_assert(offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile) == offsetof(io::AtaPassThroughEx, CurrentTaskFile));

// Size only: a miniport request's data follows this header directly, so its length decides where
// that data starts.
static_assert(sizeof(SRB_IO_CONTROL) == sizeof(io::SrbIoControl));
// QueryDeviceNumber has a 12-byte reply buffer and reads the number at offset 4.
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12);
static_assert(offsetof(STORAGE_DEVICE_NUMBER, DeviceNumber) == 4);

// DiskBroadcast.h spells these values out so that the decoder builds without Windows headers; this
// ties them to the real ones.
static_assert(DBT_DEVICEARRIVAL == kDeviceArrival);
static_assert(DBT_DEVICEREMOVECOMPLETE == kDeviceRemoveComplete);
static_assert(DBT_DEVTYP_DEVICEINTERFACE == kDeviceTypeInterface);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_devicetype) == kBroadcastTypeOffset);
// Three 4-byte fields put the class at 12, and its 16 bytes put the name at 28.
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) == kBroadcastClassOffset);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == kBroadcastNameOffset);

}  // namespace rle::windows
