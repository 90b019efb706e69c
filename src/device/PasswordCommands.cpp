/*
 * Sets or disables a drive's ATA password. Each public method builds the 512-byte payload on its
 * stack and gives it to SendSecurityCommand, which picks an ATA command inside a SCSI CDB, a
 * security protocol send, or a direct ATA command. The payload has to live until that call
 * returns; its destructor then wipes the password.
 */
#include <array>
#include <cstring>

#include "support/ByteOrder.h"
#include "support/SecureRandom.h"
#include "device/CdbForms.h"
#include "device/DriveClient.h"
#include "device/RouteSelection.h"

namespace rle {

namespace {
constexpr std::uint8_t kSetPassword = cdb::kAtaSetPassword;
constexpr std::uint8_t kDisablePassword = cdb::kAtaDisablePassword;
constexpr std::uint16_t kSetPasswordSpecific = 1;
constexpr std::uint16_t kDisablePasswordSpecific = 6;
constexpr std::uint8_t kAtaSecurityProtocol = 0xEF;
constexpr std::uint16_t kDisableMasterId = 0xFFFE;
constexpr std::size_t kPayload = 512;
// 36 bytes cover all the fields of the payload: 2 of control, 32 of password and 2 of identifier.
constexpr std::size_t kNativeNvmePayload = 36;

// The ATA security payload: control word, 32 password bytes, master password identifier. Wiped on exit.
struct SecurityPayload {
  std::array<std::uint8_t, kPayload> bytes{};
  // A password over 32 bytes is cut without an error, and a shorter one is padded by the zeros the
  // array starts with. The identifier is written only for the master password: 0xFFFE puts FE in
  // byte 34 and FF in byte 35.
  SecurityPayload(const std::string& password, bool master, std::uint16_t masterId) {
    bytes[0] = master ? 1 : 0;
    std::memcpy(&bytes[2], password.data(), password.size() < 32 ? password.size() : 32);
    if (master) bytes::PutLe16(&bytes[34], masterId);
  }
  ~SecurityPayload() { SecureWipe(bytes.data(), bytes.size()); }
  // With copying ruled out, the password sits in just one payload, the one the destructor wipes.
  SecurityPayload(const SecurityPayload&) = delete;
  SecurityPayload& operator=(const SecurityPayload&) = delete;
};
}  // namespace

// Shared by both password commands; picks the route from the record.
static ResultCode SendSecurityCommand(TDriveClientBase& client, DriveHandle* slot, const DriveInfo* info,
                                      std::uint8_t command, std::uint16_t specific, SecurityPayload& payload) {
  if (info == nullptr || !TDriveClientBase::IsDriveOpen(slot)) return kResultFailed;
  std::uint8_t* data = payload.bytes.data();
  // The SCSI test has to stay ahead of the IDE test: an empty interface type matches both and
  // takes this branch.
  if (route::ScsiRoute(*info)) {
    if (info->AtaSecuritySupported) {
      const cdb::Cdb c = cdb::SatSecurity(command);
      // Set directly before the send, because ExecuteSCSICommand uses the flag up on the next
      // command, whichever that is.
      client.AtaCheckPending = true;
      return client.ExecuteSCSICommand(slot, c.Data(), c.length, DataDirection::Out, data, kPayload,
                                       client.LastSCSIStatus);
    }
    if (!info->SpSecuritySupported) return kResultFailed;
    if (info->DeviceProtocol != kProtocolNvme)
      return client.TrustedSend(slot, info, kAtaSecurityProtocol, specific, kPayload, data);
    if (info->BridgeKind != kBridgeNative) {
      // CDW10 for setting a password becomes 0xEF000100, with the protocol in the top byte and the
      // value 1 from bit 8 up; disabling gives 0xEF000600.
      const auto nvme = nvme::SecuritySend(kAtaSecurityProtocol, specific, kPayload);
      return client.ExecuteNVMeCommand(slot, info, nvme, true, false, data, kPayload, nullptr, 1);
    }
    return client.SecurityProtocolOut(slot, kAtaSecurityProtocol, specific, kNativeNvmePayload, data);
  }
  if (route::IdeRoute(*info))
    return client.ExecuteATACommand(slot, cdb::AtaTaskFile(command), false, data, kPayload, 1);
  return kResultFailed;
}

ResultCode TDriveClientBase::SecuritySetPassword(DriveHandle* slot, const DriveInfo* info, const std::string& password,
                                                 bool master, std::uint16_t masterPasswordId) {
  SecurityPayload payload(password, master, masterPasswordId);
  return SendSecurityCommand(*this, slot, info, kSetPassword, kSetPasswordSpecific, payload);
}

ResultCode TDriveClientBase::SecurityDisablePassword(DriveHandle* slot, const DriveInfo* info,
                                                     const std::string& password, bool master) {
  SecurityPayload payload(password, master, kDisableMasterId);
  return SendSecurityCommand(*this, slot, info, kDisablePassword, kDisablePasswordSpecific, payload);
}

}  // namespace rle
