#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The device-control request layouts of the Windows storage stack (64-bit), written out here because
// the headers of some toolchains lack them. The drive client builds these bytes and the storage stack
// model decodes them, so both sides share this one definition.
namespace rle::io {

static_assert(std::endian::native == std::endian::little, "request layouts are little-endian");

inline constexpr std::uint32_t kIoctlScsiPassThrough = 0x4D004;
inline constexpr std::uint32_t kIoctlScsiMiniport = 0x4D008;
inline constexpr std::uint32_t kIoctlScsiGetAddress = 0x41018;
inline constexpr std::uint32_t kIoctlAtaPassThrough = 0x4D02C;
inline constexpr std::uint32_t kIoctlStorageProtocolCommand = 0x2DD3C0;
inline constexpr std::uint32_t kIoctlStorageQueryProperty = 0x2D1400;
inline constexpr std::uint32_t kIoctlStorageGetDeviceNumber = 0x2D1080;

// SCSI_PASS_THROUGH.
struct ScsiPassThrough {
  std::uint16_t Length;
  std::uint8_t ScsiStatus;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t CdbLength;
  std::uint8_t SenseInfoLength;
  std::uint8_t DataIn;
  std::uint8_t Reserved0[3];
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;
  std::uint32_t Reserved1;
  std::uint64_t DataBufferOffset;
  std::uint32_t SenseInfoOffset;
  std::uint8_t Cdb[16];
};
static_assert(sizeof(ScsiPassThrough) == 56);
static_assert(offsetof(ScsiPassThrough, CdbLength) == 6);
static_assert(offsetof(ScsiPassThrough, DataIn) == 8);
static_assert(offsetof(ScsiPassThrough, DataTransferLength) == 12);
static_assert(offsetof(ScsiPassThrough, TimeOutValue) == 16);
static_assert(offsetof(ScsiPassThrough, DataBufferOffset) == 24);
static_assert(offsetof(ScsiPassThrough, SenseInfoOffset) == 32);
static_assert(offsetof(ScsiPassThrough, Cdb) == 36);

// The client's SCSI request: header, 4 filler bytes, 32 bytes of sense, then the data.
inline constexpr std::uint32_t kScsiSenseOffset = 60;
inline constexpr std::uint8_t kScsiSenseLength = 32;
inline constexpr std::uint32_t kScsiRequestHeader = 92;
inline constexpr std::uint8_t kScsiDataOut = 0;
inline constexpr std::uint8_t kScsiDataIn = 1;
inline constexpr std::uint8_t kScsiDataUnspecified = 2;

// ATA_PASS_THROUGH_EX.
struct AtaPassThroughEx {
  std::uint16_t Length;
  std::uint16_t AtaFlags;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t ReservedAsUchar;
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;
  std::uint32_t ReservedAsUlong;
  std::uint64_t DataBufferOffset;
  std::uint8_t PreviousTaskFile[8];
  std::uint8_t CurrentTaskFile[8];
};
static_assert(sizeof(AtaPassThroughEx) == 48);
static_assert(offsetof(AtaPassThroughEx, AtaFlags) == 2);
static_assert(offsetof(AtaPassThroughEx, DataTransferLength) == 8);
static_assert(offsetof(AtaPassThroughEx, TimeOutValue) == 12);
static_assert(offsetof(AtaPassThroughEx, DataBufferOffset) == 24);
static_assert(offsetof(AtaPassThroughEx, CurrentTaskFile) == 40);

inline constexpr std::uint16_t kAtaFlagDrdyRequired = 0x01;
inline constexpr std::uint16_t kAtaFlagDataIn = 0x02;
inline constexpr std::uint16_t kAtaFlagDataOut = 0x04;
inline constexpr std::uint16_t kAtaFlag48Bit = 0x08;
inline constexpr std::uint16_t kAtaFlagUseDma = 0x10;
// Task file bytes: Features, Sector Count, LBA Low, LBA Mid, LBA High, Device, Command (Status on return).
inline constexpr int kTaskFeatures = 0;  // Error on return
inline constexpr int kTaskCount = 1;
inline constexpr int kTaskLbaLow = 2;
inline constexpr int kTaskLbaMid = 3;
inline constexpr int kTaskLbaHigh = 4;
inline constexpr int kTaskDevice = 5;
inline constexpr int kTaskCommand = 6;  // Status on return

// SRB_IO_CONTROL followed by the NVMe miniport pass-through block.
struct SrbIoControl {
  std::uint32_t HeaderLength;
  char Signature[8];
  std::uint32_t Timeout;
  std::uint32_t ControlCode;
  std::uint32_t ReturnCode;
  std::uint32_t Length;
};
static_assert(sizeof(SrbIoControl) == 28);

struct NvmeMiniportBlock {
  SrbIoControl Srb;
  std::uint32_t VendorSpecific[6];
  std::uint32_t Command[16];
  std::uint32_t Completion[4];
  std::uint32_t Direction;
  std::uint32_t QueueId;
  std::uint32_t DataBufferLength;
  std::uint32_t MetaDataLength;
  std::uint32_t ReturnBufferLength;
};
static_assert(sizeof(NvmeMiniportBlock) == 152);
static_assert(offsetof(NvmeMiniportBlock, Command) == 52);
static_assert(offsetof(NvmeMiniportBlock, Completion) == 116);
static_assert(offsetof(NvmeMiniportBlock, Direction) == 132);
static_assert(offsetof(NvmeMiniportBlock, ReturnBufferLength) == 148);

inline constexpr char kNvmeMiniportSignature[8] = {'N', 'v', 'm', 'e', 'M', 'i', 'n', 'i'};
inline constexpr std::uint32_t kNvmeMiniportControlCode = 0xE0002000;
inline constexpr std::uint32_t kNvmeMiniportHeader = 152;
// Direction field: bits 1:0 of the opcode.
inline constexpr std::uint32_t kNvmeNoData = 0;
inline constexpr std::uint32_t kNvmeHostToDevice = 1;
inline constexpr std::uint32_t kNvmeDeviceToHost = 2;

// STORAGE_PROTOCOL_COMMAND up to its command bytes; the client's request adds the 64-byte command,
// 64 bytes of error information and the data.
struct StorageProtocolCommand {
  std::uint32_t Version;
  std::uint32_t Length;
  std::uint32_t ProtocolType;
  std::uint32_t Flags;
  std::uint32_t ReturnStatus;
  std::uint32_t ErrorCode;
  std::uint32_t CommandLength;
  std::uint32_t ErrorInfoLength;
  std::uint32_t DataToDeviceTransferLength;
  std::uint32_t DataFromDeviceTransferLength;
  std::uint32_t TimeOutValue;
  std::uint32_t ErrorInfoOffset;
  std::uint32_t DataToDeviceBufferOffset;
  std::uint32_t DataFromDeviceBufferOffset;
  std::uint32_t CommandSpecific;
  std::uint32_t Reserved0;
  std::uint32_t FixedProtocolReturnData;
  std::uint32_t Reserved1[3];
};
static_assert(sizeof(StorageProtocolCommand) == 80);
static_assert(offsetof(StorageProtocolCommand, ErrorInfoOffset) == 44);
static_assert(offsetof(StorageProtocolCommand, CommandSpecific) == 56);
static_assert(offsetof(StorageProtocolCommand, FixedProtocolReturnData) == 64);

inline constexpr std::uint32_t kProtocolCommandVersion = 1;
inline constexpr std::uint32_t kProtocolCommandLength = 84;  // the header as the OS counts it
inline constexpr std::uint32_t kProtocolTypeNvme = 3;
inline constexpr std::uint32_t kProtocolFlagAdapterRequest = 0x80000000;
inline constexpr std::uint32_t kProtocolCommandOffset = 80;
inline constexpr std::uint32_t kProtocolErrorInfoOffset = 144;
inline constexpr std::uint32_t kProtocolErrorInfoLength = 64;
inline constexpr std::uint32_t kProtocolDataOffset = 208;
inline constexpr std::uint32_t kProtocolRequestHeader = 212;
inline constexpr std::uint32_t kProtocolSpecificAdmin = 1;
inline constexpr std::uint32_t kProtocolSpecificNvm = 2;
inline constexpr std::uint32_t kProtocolStatusSuccess = 1;
inline constexpr std::uint32_t kProtocolStatusError = 2;

// STORAGE_PROTOCOL_SPECIFIC_DATA inside STORAGE_PROPERTY_QUERY and STORAGE_PROTOCOL_DATA_DESCRIPTOR.
struct StorageProtocolSpecificData {
  std::uint32_t ProtocolType;
  std::uint32_t DataType;
  std::uint32_t ProtocolDataRequestValue;
  std::uint32_t ProtocolDataRequestSubValue;
  std::uint32_t ProtocolDataOffset;  // from the start of this structure
  std::uint32_t ProtocolDataLength;
  std::uint32_t FixedProtocolReturnData;
  std::uint32_t ProtocolDataRequestSubValue2;
  std::uint32_t ProtocolDataRequestSubValue3;
  std::uint32_t ProtocolDataRequestSubValue4;
};
static_assert(sizeof(StorageProtocolSpecificData) == 40);

struct StoragePropertyQuery {
  std::uint32_t PropertyId;
  std::uint32_t QueryType;
  StorageProtocolSpecificData Specific;
};
static_assert(sizeof(StoragePropertyQuery) == 48);

struct StorageProtocolDataDescriptor {
  std::uint32_t Version;
  std::uint32_t Size;
  StorageProtocolSpecificData Specific;
};
static_assert(sizeof(StorageProtocolDataDescriptor) == 48);

inline constexpr std::uint32_t kPropertyAdapterProtocolSpecific = 49;
inline constexpr std::uint32_t kPropertyDeviceProtocolSpecific = 50;
inline constexpr std::uint32_t kPropertyStandardQuery = 0;
inline constexpr std::uint32_t kNvmeDataTypeIdentify = 1;
inline constexpr std::uint32_t kIdentifyLength = 4096;
inline constexpr std::uint32_t kPropertyQueryLength = 8 + 40 + kIdentifyLength;  // 4144
// Offset of the protocol data within the specific data, and so of the data within the query.
inline constexpr std::uint32_t kPropertyDataOffset = sizeof(StorageProtocolSpecificData);
inline constexpr std::uint32_t kPropertySpecificOffset = 8;

struct ScsiAddress {
  std::uint32_t Length;
  std::uint8_t PortNumber;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
};
static_assert(sizeof(ScsiAddress) == 8);

struct StorageDeviceNumber {
  std::uint32_t DeviceType;
  std::uint32_t DeviceNumber;
  std::uint32_t PartitionNumber;
};
static_assert(sizeof(StorageDeviceNumber) == 12);
inline constexpr std::uint32_t kFileDeviceDisk = 7;

// Copies a layout out of / into raw request bytes (which need not be aligned).
template <typename T>
T Load(const void* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
template <typename T>
void Store(void* bytes, const T& value) {
  std::memcpy(bytes, &value, sizeof value);
}

}  // namespace rle::io
