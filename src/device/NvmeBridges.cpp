/*
 * Carries one NVMe command over a USB bridge as three SCSI commands: the first stages the 64-byte
 * submission entry, the second moves the data, the third fetches the completion. Each step goes
 * through ExecuteSCSICommand, which leaves the SCSI status in the client's LastSCSIStatus, and a
 * failed step ends the sequence with its own code. The caller's completion dword is written only
 * after the last step has succeeded.
 */
#include "device/NvmeBridges.h"

#include <array>
#include <cstring>

#include "device/CdbForms.h"
#include "support/ByteOrder.h"

namespace rle::bridge {

namespace {
constexpr DataDirection kOut = DataDirection::Out;
constexpr DataDirection kIn = DataDirection::In;

// A command without data counts as In here while PhaseOf gives None: the CDB builders are told
// that there is no data, and SendSCSICommand only tells Out from the rest.
DataDirection PhaseDirection(const NvmeTransfer& t) { return t.length > 0 && !t.dataIn ? kOut : kIn; }
void* PhaseBuffer(const NvmeTransfer& t) { return t.length > 0 ? t.buffer : nullptr; }

ResultCode Step(TDriveClientBase& client, DriveHandle* slot, const std::uint8_t* cdb, std::uint8_t cdbLength,
                DataDirection direction, void* data, std::uint32_t length) {
  return client.ExecuteSCSICommand(slot, cdb, cdbLength, direction, data, length, client.LastSCSIStatus);
}
DataDirection PhaseOf(const NvmeTransfer& t) {
  return t.length == 0 ? DataDirection::None : t.dataIn ? DataDirection::In : DataDirection::Out;
}

ResultCode Step(TDriveClientBase& client, DriveHandle* slot, const cdb::Cdb& c, DataDirection direction, void* data,
                std::uint32_t length) {
  return Step(client, slot, c.Data(), c.length, direction, data, length);
}
}  // namespace

ResultCode SendForm2(TDriveClientBase& client, DriveHandle* slot, const NvmeTransfer& t) {
  std::array<std::uint8_t, cdb::kForm2Block> block{};
  std::memcpy(block.data(), "NVME", 4);
  std::memcpy(block.data() + cdb::kForm2EntryOffset, t.command.dw.data(), sizeof t.command.dw);
  ResultCode code = Step(client, slot, cdb::Form2Stage(t.admin), kOut, block.data(), block.size());
  if (!client.IsSuccess(code)) return code;

  code = Step(client, slot, cdb::Form2Data(t.admin, PhaseOf(t), t.length), PhaseDirection(t), PhaseBuffer(t), t.length);
  if (!client.IsSuccess(code)) return code;

  // The staging block is reused for the reply, so the signature and the entry are cleared out
  // first.
  block.fill(0);
  code = Step(client, slot, cdb::Form2Done(t.admin), kIn, block.data(), block.size());
  if (!client.IsSuccess(code)) return code;
  // In this form completion dword 0 lies 8 bytes into the block, not at its start as in the other
  // two.
  if (t.completionDw0) *t.completionDw0 = bytes::GetLe32(block.data() + 8);
  return code;
}

ResultCode SendForm3(TDriveClientBase& client, DriveHandle* slot, const DriveInfo& info, const NvmeTransfer& t) {
  // info refers to the caller's record, so testing it before each step catches a drive that was
  // closed or given another bridge kind since the previous one.
  auto stillForm3 = [&] { return TDriveClientBase::IsDriveOpen(slot) && info.BridgeKind == kBridgeNvmeForm3; };

  if (!stillForm3()) return kResultFailed;
  std::array<std::uint8_t, cdb::kNvmeEntry> entry{};
  std::memcpy(entry.data(), t.command.dw.data(), entry.size());
  ResultCode code = Step(client, slot, cdb::Form3Stage(t.admin, PhaseOf(t)), kOut, entry.data(), entry.size());
  if (!client.IsSuccess(code)) return code;

  if (!stillForm3()) return kResultFailed;
  code = Step(client, slot, cdb::Form3Data(t.admin, PhaseOf(t), t.length), PhaseDirection(t), PhaseBuffer(t), t.length);
  if (!client.IsSuccess(code)) return code;

  if (!stillForm3()) return kResultFailed;
  std::array<std::uint8_t, cdb::kNvmeCompletion> completion{};
  code = Step(client, slot, cdb::Form3Done(t.admin, PhaseOf(t)), kIn, completion.data(), completion.size());
  if (!client.IsSuccess(code)) return code;
  // Bit 0 of byte 14 is the NVMe phase tag, not status, and the shift drops it: 0x05 gives 2,
  // which becomes the result code.
  const std::uint8_t status = completion[14] >> 1;
  if (status != 0) return status;
  if (t.completionDw0) *t.completionDw0 = bytes::GetLe32(completion.data());
  return code;
}

ResultCode SendForm4(TDriveClientBase& client, DriveHandle* slot, const NvmeTransfer& t) {
  std::array<std::uint8_t, cdb::kNvmeEntry> entry{};
  std::memcpy(entry.data(), t.command.dw.data(), entry.size());
  ResultCode code = Step(client, slot, cdb::Form4Stage(t.admin), kOut, entry.data(), entry.size());
  if (!client.IsSuccess(code)) return code;

  // Only the stage CDB of this form is built from the admin flag; the data and completion CDBs go
  // without it.
  code = Step(client, slot, cdb::Form4Data(PhaseOf(t), t.length), PhaseDirection(t), PhaseBuffer(t), t.length);
  if (!client.IsSuccess(code)) return code;

  std::array<std::uint8_t, cdb::kNvmeCompletion> completion{};
  code = Step(client, slot, cdb::Form4Done(), kIn, completion.data(), completion.size());
  if (!client.IsSuccess(code)) return code;
  if (t.completionDw0) *t.completionDw0 = bytes::GetLe32(completion.data());
  return code;
}

}  // namespace rle::bridge
