#include "device/NvmeBridges.h"

#include <array>
#include <cstring>

#include "support/ByteOrder.h"

namespace rle::bridge {

namespace {
constexpr std::uint8_t kOut = 0;
constexpr std::uint8_t kIn = 1;

std::uint8_t PhaseDirection(const NvmeTransfer& t) { return t.length > 0 && !t.dataIn ? kOut : kIn; }
void* PhaseBuffer(const NvmeTransfer& t) { return t.length > 0 ? t.buffer : nullptr; }

ResultCode Step(TDriveClientBase& client, DriveHandle* slot, const std::uint8_t* cdb, std::uint8_t cdbLength,
                std::uint8_t direction, void* data, std::uint32_t length) {
  return client.ExecuteSCSICommand(slot, cdb, cdbLength, direction, data, length, client.LastSCSIStatus);
}
}  // namespace

ResultCode SendForm2(TDriveClientBase& client, DriveHandle* slot, const NvmeTransfer& t) {
  const std::uint8_t b1 = t.admin ? 0x80 : 0x00;
  std::array<std::uint8_t, 512> block{};
  std::memcpy(block.data(), "NVME", 4);
  std::memcpy(block.data() + 8, t.command.dw.data(), sizeof t.command.dw);
  std::uint8_t cdb[12] = {0xA1, b1, 0, 0, 0x02, 0};
  ResultCode code = Step(client, slot, cdb, sizeof cdb, kOut, block.data(), block.size());
  if (!client.IsSuccess(code)) return code;

  const std::uint8_t phase = t.length == 0 ? 1 : t.dataIn ? 2 : 3;
  std::memset(cdb, 0, sizeof cdb);
  cdb[0] = 0xA1;
  cdb[1] = b1 | phase;
  cdb[3] = static_cast<std::uint8_t>(t.length >> 16);
  cdb[4] = static_cast<std::uint8_t>(t.length >> 8);
  cdb[5] = static_cast<std::uint8_t>(t.length);
  code = Step(client, slot, cdb, sizeof cdb, PhaseDirection(t), PhaseBuffer(t), t.length);
  if (!client.IsSuccess(code)) return code;

  block.fill(0);
  const std::uint8_t done[12] = {0xA1, static_cast<std::uint8_t>(t.admin ? 0x8F : 0x0F), 0, 0, 0x02, 0};
  code = Step(client, slot, done, sizeof done, kIn, block.data(), block.size());
  if (!client.IsSuccess(code)) return code;
  if (t.completionDw0) *t.completionDw0 = bytes::GetLe32(block.data() + 8);
  return code;
}

ResultCode SendForm3(TDriveClientBase& client, DriveHandle* slot, const DriveInfo& info, const NvmeTransfer& t) {
  const std::uint8_t q = t.admin ? 0 : 1;
  const std::uint8_t g = t.length == 0 ? 0 : t.dataIn ? 1 : 2;
  auto cdb = [&](std::uint8_t op, std::uint8_t step, std::uint32_t length) {
    std::array<std::uint8_t, 16> c{};
    c[0] = op;
    c[1] = 0x5A;
    c[2] = step;
    c[3] = q;
    c[4] = g;
    bytes::PutBe32(&c[10], length);
    return c;
  };
  auto stillForm3 = [&] { return TDriveClientBase::IsDriveOpen(slot) && info.BridgeKind == kBridgeNvmeForm3; };

  if (!stillForm3()) return kResultFailed;
  std::array<std::uint8_t, 64> entry{};
  std::memcpy(entry.data(), t.command.dw.data(), entry.size());
  auto c = cdb(0xEA, 0x80, 64);
  ResultCode code = Step(client, slot, c.data(), 16, kOut, entry.data(), entry.size());
  if (!client.IsSuccess(code)) return code;

  if (!stillForm3()) return kResultFailed;
  const bool out = t.length > 0 && !t.dataIn;
  c = cdb(out ? 0xEA : 0xEB, 0x81, t.length);
  code = Step(client, slot, c.data(), 16, PhaseDirection(t), PhaseBuffer(t), t.length);
  if (!client.IsSuccess(code)) return code;

  if (!stillForm3()) return kResultFailed;
  std::array<std::uint8_t, 16> completion{};
  c = cdb(0xEB, 0x82, 16);
  code = Step(client, slot, c.data(), 16, kIn, completion.data(), completion.size());
  if (!client.IsSuccess(code)) return code;
  const std::uint8_t status = completion[14] >> 1;
  if (status != 0) return status;
  if (t.completionDw0) *t.completionDw0 = bytes::GetLe32(completion.data());
  return code;
}

ResultCode SendForm4(TDriveClientBase& client, DriveHandle* slot, const NvmeTransfer& t) {
  const std::uint8_t r = t.admin ? 0 : 1;
  std::array<std::uint8_t, 64> entry{};
  std::memcpy(entry.data(), t.command.dw.data(), entry.size());
  const std::uint8_t first[12] = {0xE5, 0x40, 0x00, 0xF7, r};
  ResultCode code = Step(client, slot, first, sizeof first, kOut, entry.data(), entry.size());
  if (!client.IsSuccess(code)) return code;

  const bool out = t.length > 0 && !t.dataIn;
  const std::uint8_t direction = t.length == 0 ? 0 : t.dataIn ? 1 : 2;
  const std::uint8_t data[12] = {static_cast<std::uint8_t>(out ? 0xE5 : 0xE4),
                                 static_cast<std::uint8_t>(t.length),
                                 static_cast<std::uint8_t>(t.length >> 8),
                                 0xF8,
                                 static_cast<std::uint8_t>(t.length >> 16),
                                 static_cast<std::uint8_t>(t.length >> 24),
                                 direction};
  code = Step(client, slot, data, sizeof data, PhaseDirection(t), PhaseBuffer(t), t.length);
  if (!client.IsSuccess(code)) return code;

  std::array<std::uint8_t, 16> completion{};
  const std::uint8_t last[12] = {0xE4, 0x10, 0x00, 0xF9};
  code = Step(client, slot, last, sizeof last, kIn, completion.data(), completion.size());
  if (!client.IsSuccess(code)) return code;
  if (t.completionDw0) *t.completionDw0 = bytes::GetLe32(completion.data());
  return code;
}

}  // namespace rle::bridge
