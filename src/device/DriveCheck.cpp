/*
 * Checks one disk and fills its record. CheckDrive opens the disk and reads its parent from the
 * device tree, then DetectProtocol settles the bridge kind and command set, and ReadSecurityState
 * uses that result to choose how to ask for security data. The steps share the record and one
 * 4096-byte buffer: the identify data left there by DetectProtocol is read again at the end for
 * the ATA security words, so the order matters.
 */
#include "device/DriveCheck.h"

#include <vector>

#include "support/ByteOrder.h"
#include "device/RouteSelection.h"
#include "support/ByteBuffer.h"

namespace rle {

namespace {
constexpr std::uint8_t kAtaPasswordProtocol = 0xEF;
constexpr std::uint32_t kProtocolListLength = 512;

// Empty pieces are kept, so there is one part more than there are separators, and an empty text
// gives one empty part. The parts are views into the text, which must outlive them.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::u16string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Only the last four characters count: "VID_0A1B" gives 0A1Bh, and a shorter item such as "1B"
// gives 001Bh. The value is stored only when all of them are hexadecimal digits.
bool HexTail(std::u16string_view item, std::uint16_t& value) {
  const std::u16string_view digits = item.substr(item.size() > 4 ? item.size() - 4 : 0);
  if (digits.empty()) return false;
  std::uint16_t v = 0;
  for (char16_t c : digits) {
    int d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else if (c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else
      return false;
    v = static_cast<std::uint16_t>(v << 4 | d);
  }
  value = v;
  return true;
}

// Identify data is a run of little-endian 16-bit words, so word 128 starts at byte 256.
bool IdentifyWordBit(const std::uint8_t* identify, int word, int bit) {
  return (bytes::GetLe16(identify + 2 * word) >> bit) & 1;
}

void ProbeMiniport(TDriveClientBase& client, DriveHandle* slot, DriveInfo& record) {
  DriveHandle port = kInvalidDriveHandle;
  client.OpenSCSIDrive(slot, &port);
  std::uint32_t dw0 = 0, status = 0;
  const auto getFeatures = nvme::GetPowerFeatures();
  const ResultCode code = client.ExecuteNVMeMiniportCommand(&port, getFeatures, true, nullptr, 0, &dw0, &status, 1);
  client.CloseDrive(&port);
  // Compared with kResultSuccess directly, so AcceptAtaCheckCondition has no influence on the
  // flag.
  record.NvmeMiniportWorks = code == kResultSuccess;
}

// Parent, removability and, for USB disks, the USB ids. False ends the check of this disk.
bool ReadParent(DriveInfo& record, DeviceTree* tree) {
  if (record.PnpDeviceId.Empty() || tree == nullptr) return true;
  DeviceTree::Parent parent;
  // A parent that cannot be found does not stop the check; only a USB disk whose parent id does
  // not parse does.
  if (!tree->FindParent(std::u16string(record.PnpDeviceId.View()), parent)) return true;
  // Policies 2 and 3 count as removable; policy 1 and a property that could not be read do not.
  record.Removable = parent.hasRemovalPolicy && parent.removalPolicy > 1;
  record.ParentDeviceId.Assign(parent.id);
  if (record.BusType != kBusTypeUsb) return true;
  return ParseUsbIds(record.ParentDeviceId.View(), record.UsbVendorId, record.UsbProductId);
}
}  // namespace

bool ParseUsbIds(std::u16string_view parentId, std::uint16_t& vendorId, std::uint16_t& productId) {
  const auto segments = Split(parentId, u'\\');
  if (segments.size() < 2) return false;
  const auto items = Split(segments[1], u'&');
  if (items.size() < 2) return false;
  // Both ids are parsed into locals first, so a bad product id does not leave a new vendor id
  // behind.
  std::uint16_t vendor = 0, product = 0;
  if (!HexTail(items[0], vendor) || !HexTail(items[1], product)) return false;
  vendorId = vendor;
  productId = product;
  return segments.size() >= 3;
}

void DetectProtocol(TDriveClientBase& client, DriveHandle* slot, DriveInfo& record, std::uint8_t* buffer4096) {
  if (!TDriveClientBase::IsDriveOpen(slot) || !route::KnownInterface(record)) return;
  switch (record.BusType) {
    case kBusTypeNvme:
      record.BridgeKind = kBridgeNative;
      record.DeviceProtocol = kProtocolNvme;
      client.NVMeIdentifyController(slot, &record, buffer4096);
      return;
    case kBusTypeSata:
      record.BridgeKind = kBridgeNative;
      record.DeviceProtocol = kProtocolAta;
      client.IdentifyDevice(slot, &record, buffer4096);
      return;
    case kBusTypeUsb: break;
    default: return;
  }
  // A SATA device behind the bridge answers IDENTIFY with a negotiated link speed (word 77 bits 1-3).
  const bool ata = client.IsSuccess(client.IdentifyDevice(slot, &record, buffer4096)) &&
                   IdentifyWordBit(buffer4096, 0, 6) && (bytes::GetLe16(buffer4096 + 2 * 77) & 0x0E) != 0;
  // A word 77 of 0006h leaves 6 under the mask and passes; 0001h leaves 0 and sends the disk on to
  // the NVMe attempts.
  if (ata) {
    record.BridgeKind = kBridgeAta;
    record.DeviceProtocol = kProtocolAta;
  } else {
    record.DeviceProtocol = kProtocolNvme;
    bool found = false;
    // The kind goes into the record before each attempt because the call receives the record, not
    // the kind. The first one that answers stays there, with its Identify Controller data in the
    // buffer.
    for (std::uint32_t kind : {kBridgeNvmeForm3, kBridgeNvmeForm2, kBridgeNvmeForm4}) {
      record.BridgeKind = kind;
      if (client.IsSuccess(client.NVMeIdentifyController(slot, &record, buffer4096))) {
        found = true;
        break;
      }
    }
    // Without this reset the record would keep the last kind tried, although it failed too.
    if (!found) {
      record.BridgeKind = kBridgeUnknown;
      record.DeviceProtocol = kProtocolUnknown;
    }
  }
  // Asked for whichever way detection ended, even with the protocol unknown. If it fails, the
  // three texts keep what they had.
  std::uint8_t inquiry[224] = {};
  if (client.IsSuccess(client.Inquiry(slot, inquiry))) {
    record.Vendor.Assign({reinterpret_cast<const char*>(inquiry + 8), 8});
    record.Product.Assign({reinterpret_cast<const char*>(inquiry + 16), 16});
    record.Revision.Assign({reinterpret_cast<const char*>(inquiry + 32), 4});
  }
}

ResultCode ReadSecurityState(TDriveClientBase& client, DriveHandle* slot, DriveInfo& record) {
  if (!TDriveClientBase::IsDriveOpen(slot) || !route::KnownInterface(record)) return kResultFailed;
  ByteBuffer list(kProtocolListLength, "security protocols");
  std::uint8_t* data = list.PointerAt(0);
  const bool bridged = record.BridgeKind != kBridgeNative;
  auto securityReceive = [&](std::uint8_t protocol, std::uint8_t* into) {
    const auto command = nvme::SecurityReceive(protocol, 0, kProtocolListLength);
    return client.ExecuteNVMeCommand(slot, &record, command, true, true, into, kProtocolListLength, nullptr, 1);
  };
  ResultCode code;
  if (record.DeviceProtocol == kProtocolAta) {
    code = client.TrustedReceive(slot, &record, 0, 0, kProtocolListLength, data);
  } else if (record.DeviceProtocol == kProtocolNvme) {
    // Behind a bridge the request goes out as an NVMe Security Receive command; a native disk gets
    // it through SecurityProtocolIn.
    code = bridged ? securityReceive(0, data) : client.SecurityProtocolIn(slot, 0, 0, kProtocolListLength, data);
  } else {
    return kResultFailed;
  }
  if (!client.IsSuccess(code)) return code;

  // The list has a big-endian count at byte 6 and one protocol number per byte from byte 8. A
  // count of 3 searches bytes 8 to 10; a count above 8 stops after byte 15.
  const std::uint16_t count = bytes::GetBe16(data + 6);
  bool hasPasswordProtocol = false;
  for (std::uint16_t i = 0; i < count && i < 8; ++i) hasPasswordProtocol |= data[8 + i] == kAtaPasswordProtocol;
  // A disk without the password protocol is no failure: the success code is returned and the Sp*
  // fields stay as they were.
  if (!hasPasswordProtocol) return code;

  ByteBuffer info(kProtocolListLength, "password protocol");
  std::uint8_t* ef = info.PointerAt(0);
  code = bridged ? securityReceive(kAtaPasswordProtocol, ef)
                 : client.SecurityProtocolIn(slot, kAtaPasswordProtocol, 0, 16, ef);
  if (!client.IsSuccess(code)) return code;
  // This reply is big-endian, unlike the identify words: bytes 12h 34h give 1234h.
  record.SpMasterPasswordId = bytes::GetBe16(ef + 6);
  // A flag byte of 03h reads as supported, enabled and not locked.
  record.SpSecuritySupported = ef[9] & 1;
  record.SpSecurityEnabled = (ef[9] >> 1) & 1;
  record.SpSecurityLocked = (ef[9] >> 2) & 1;
  return code;
}

void CheckDrive(TDriveClientBase& client, DriveInfo& record, DeviceTree* tree) {
  DriveHandle slot = kInvalidDriveHandle;
  if (client.OpenDrive(&record, &slot) != kResultSuccess) return;
  ByteBuffer identify(4096, "identify");
  std::uint8_t* buffer = identify.PointerAt(0);
  // The result is not used; the check goes on whether or not the drive reports ready.
  client.TestUnitReady(&slot);
  record.NvmeMiniportWorks = false;
  if (record.BusType == kBusTypeNvme) ProbeMiniport(client, &slot, record);
  record.Removable = false;
  // When this is false, detection and the security reads are skipped, but control still reaches
  // the close at the end.
  if (ReadParent(record, tree)) {
    record.BridgeKind = kBridgeUnknown;
    record.DeviceProtocol = kProtocolUnknown;
    DetectProtocol(client, &slot, record, buffer);
    if (route::KnownInterface(record)) {
      // Cleared for NVMe disks as well, so no ATA values from an earlier check remain in the
      // record.
      record.AtaMasterPasswordId = 0;
      record.AtaSecuritySupported = record.AtaSecurityEnabled = record.AtaSecurityLocked = false;
      ReadSecurityState(client, &slot, record);
      // ReadSecurityState works in buffers of its own, so the IDENTIFY DEVICE data is still in
      // this one.
      if (record.DeviceProtocol == kProtocolAta) {
        record.AtaMasterPasswordId = bytes::GetLe16(buffer + 2 * 92);
        record.AtaSecuritySupported = IdentifyWordBit(buffer, 128, 0);
        record.AtaSecurityEnabled = IdentifyWordBit(buffer, 128, 1);
        record.AtaSecurityLocked = IdentifyWordBit(buffer, 128, 2);
      }
    }
  }
  client.CloseDrive(&slot);
}

}  // namespace rle
