/*
 * Covers NVMe admin commands from the request structure down to the ioctl and back.
 * BuildNvmeAdminCmd fills the kernel structure, TriageNvmeAdmin splits the ioctl result into
 * transport errors and device status, and TranslateScsiForNvme turns a few SCSI commands into
 * admin commands or local answers. NvmeTarget joins these: it tries SG_IO first and translates
 * when the node does not know that request. The translation tests pass a lambda in place of the
 * device, so they need no fake system.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "FakeSyscalls.h"
#include "platform/linux/NvmeAdmin.h"
#include "platform/linux/NvmeScsiTranslation.h"
#include "platform/linux/NvmeTarget.h"
#include "platform/linux/SgIo.h"

namespace rle::linuxdev {
namespace {

using rle::DataDirection;
using stack::NvmeAdminCommand;
using stack::NvmeOutcome;

// Builds a command with distinct first and last dwords: cdw[0] becomes cdw10 and cdw[5] becomes
// cdw15. The command refers to the caller's buffer without copying it, so the buffer must outlive
// it.
NvmeAdminCommand Identify(std::span<std::uint8_t> data) {
  NvmeAdminCommand c;
  c.opcode = 0x06;
  c.nsid = 0;
  c.cdw = {1, 0, 0, 0, 0, 0x1234};
  c.direction = DataDirection::In;
  c.data = data;
  c.timeoutSeconds = 2;
  return c;
}

TEST(NvmeAdminCmd, CarriesOpcodeDwordsBufferAndTimeout) {
  std::uint8_t buffer[4096];
  const nvme_admin_cmd cmd = BuildNvmeAdminCmd(Identify(buffer));
  EXPECT_EQ(cmd.opcode, 0x06);
  EXPECT_EQ(cmd.cdw10, 1u);
  EXPECT_EQ(cmd.cdw15, 0x1234u);
  EXPECT_EQ(cmd.addr, reinterpret_cast<std::uintptr_t>(buffer));
  EXPECT_EQ(cmd.data_len, 4096u);
  EXPECT_EQ(cmd.timeout_ms, 2000u);
  EXPECT_EQ(cmd.flags, 0);

  NvmeAdminCommand noData;
  noData.opcode = 0x0A;
  noData.cdw[0] = 2;
  noData.direction = DataDirection::In;  // no buffer: nothing goes down
  const nvme_admin_cmd plain = BuildNvmeAdminCmd(noData);
  EXPECT_EQ(plain.addr, 0u);
  EXPECT_EQ(plain.data_len, 0u);
}

TEST(NvmeAdminTriage, SuccessStatusAndTransportFailures) {
  nvme_admin_cmd cmd{};
  cmd.data_len = 512;
  cmd.result = 0xCAFE;
  // The sign of the ioctl result decides its meaning: zero is success, a positive value is an NVMe
  // status and a negative one is an errno. Statuses 0x0370 and 0x0371 are set by the host, so they
  // become transport errors and leave status at 0. Bytes count as transferred just for the success
  // case, where data_len gives 512.
  struct Case {
    int ioctl;
    ResultCode transport;
    std::uint16_t status;
    std::uint32_t transferred;
  } cases[] = {
      {0, 0, 0, 512},
      {0x4002, 0, 0x4002, 0},  // invalid field with do-not-retry: the device answered, status goes up
      {0x0371, 121, 0, 0},     // host aborted (timeout): never completed on the device
      {0x0370, 1167, 0, 0},    // path error
      {-EACCES, 5, 0, 0},      // no CAP_SYS_ADMIN
      {-EINTR, 121, 0, 0},     // cancelled after a timeout
      {-ENODEV, 1167, 0, 0},
      {-ENOTTY, 50, 0, 0},
  };
  for (const Case& c : cases) {
    const NvmeOutcome out = TriageNvmeAdmin(c.ioctl, cmd);
    EXPECT_EQ(out.transportError, c.transport) << c.ioctl;
    EXPECT_EQ(out.status, c.status) << c.ioctl;
    EXPECT_EQ(out.transferred, c.transferred) << c.ioctl;
    if (c.ioctl == 0) {
      EXPECT_EQ(out.result, 0xCAFEu);
    }
  }
}

TEST(NvmeScsiTranslation, SecurityProtocolInBecomesSecurityReceive) {
  std::uint8_t data[512];
  // A2, protocol EFh, SP specific 0102h, INC_512 clear, length 16.
  const std::uint8_t cdb[12] = {0xA2, 0xEF, 0x01, 0x02, 0x00, 0, 0, 0, 0, 16};
  stack::ScsiCommand scsi{cdb, DataDirection::In, std::span(data, 16), 1};
  NvmeAdminCommand seen;
  // Copies the command out for the checks below; its data span still points into the local array.
  auto out = TranslateScsiForNvme(scsi, [&](const NvmeAdminCommand& c) {
    seen = c;
    return NvmeOutcome{0, 0, 0, 16};
  });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(out->transferred, 16u);
  EXPECT_EQ(seen.opcode, 0x82);
  // The protocol goes into the top byte and the SP specific field into the middle two: EFh and
  // 0102h give 0xEF010200. The next dword is the length in bytes.
  EXPECT_EQ(seen.cdw[0], 0xEF010200u);
  EXPECT_EQ(seen.cdw[1], 16u);
  EXPECT_EQ(seen.direction, DataDirection::In);
  EXPECT_EQ(seen.data.size(), 16u);
}

TEST(NvmeScsiTranslation, TransferNeverExceedsTheCallersBuffer) {
  std::uint8_t data[36];
  // B5 with INC_512 and one block: 512 bytes asked, 36 given.
  const std::uint8_t cdb[12] = {0xB5, 0xEF, 0x00, 0x01, 0x80, 0, 0, 0, 0, 1};
  stack::ScsiCommand scsi{cdb, DataDirection::Out, data, 1};
  NvmeAdminCommand seen;
  auto out = TranslateScsiForNvme(scsi, [&](const NvmeAdminCommand& c) {
    seen = c;
    return NvmeOutcome{0, 0, 0, 36};
  });
  ASSERT_TRUE(out);
  EXPECT_EQ(seen.opcode, 0x81);
  // Both the length told to the device and the span are cut to the smaller of 1 * 512 and 36.
  // Announcing 512 would let the device read past the caller's 36 bytes.
  EXPECT_EQ(seen.cdw[1], 36u);
  EXPECT_EQ(seen.data.size(), 36u);
  EXPECT_EQ(seen.direction, DataDirection::Out);
}

TEST(NvmeScsiTranslation, StatusesBecomeSenseAndOtherCdbsAreNotTranslated) {
  std::uint8_t data[512];
  // Bytes 6 to 9 hold the allocation length, here 0x0200 = 512, the size of the buffer.
  const std::uint8_t cdb[12] = {0xA2, 0x00, 0, 0, 0, 0, 0, 0, 2, 0};
  stack::ScsiCommand scsi{cdb, DataDirection::In, data, 1};
  // NVMe statuses turn into CHECK CONDITION with sense: 0x0002, invalid field, gives key 5 with
  // code 0x24, and 0x0001, invalid opcode, gives 0x20. The last row fails in transport, so its
  // error 5 passes through and no SCSI status is made up.
  struct Case {
    NvmeOutcome nvme;
    ResultCode transport;
    std::uint8_t status, key, asc;
  } cases[] = {
      {{0, 0x0002, 0, 0}, 0, 2, 5, 0x24},
      {{0, 0x0001, 0, 0}, 0, 2, 5, 0x20},
      {{0, 0x0281, 0, 0}, 0, 2, 4, 0x44},
      {{5, 0, 0, 0}, 5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto out = TranslateScsiForNvme(scsi, [&](const NvmeAdminCommand&) { return c.nvme; });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->transportError, c.transport);
    EXPECT_EQ(out->status, c.status);
    if (c.status == 2) {
      EXPECT_EQ(out->sense[0], 0x70);  // fixed format: the drive client reads the key from byte 2
      EXPECT_EQ(out->sense[2], c.key);
      EXPECT_EQ(out->sense[12], c.asc);
    }
  }
  int calls = 0;
  auto count = [&](const NvmeAdminCommand&) {
    ++calls;
    return NvmeOutcome{};
  };
  // TEST UNIT READY is answered with good status on the spot, whereas INQUIRY yields no result at
  // all, which tells the caller that there is no translation. Neither may issue an admin command,
  // hence the count of 0.
  const std::uint8_t tur[6] = {};
  EXPECT_EQ(TranslateScsiForNvme({tur, DataDirection::In, {}, 1}, count)->status, 0);
  const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  EXPECT_FALSE(TranslateScsiForNvme({inquiry, DataDirection::In, data, 1}, count));
  EXPECT_EQ(calls, 0);
}

TEST(NvmeTarget, FallsBackToTranslationOnlyWhenTheNodeRefusesSgIo) {
  test::FakeSystem system;
  auto sys = system.Table();
  NvmeTarget target(std::make_unique<DeviceFile>(sys, 5), NodeIdentity{1, 2});
  std::uint8_t data[16];
  const std::uint8_t spIn[12] = {0xA2, 0xEF, 0, 0, 0, 0, 0, 0, 0, 16};
  const std::uint8_t vendor[16] = {0xE2};

  // Current kernels: SG_IO is not a command of NVMe nodes.
  system.onIoctl = [](unsigned long request, void* arg) {
    if (request == static_cast<unsigned long>(SG_IO)) return -ENOTTY;
    static_cast<nvme_admin_cmd*>(arg)->result = 7;
    return 0;
  };
  auto translated = target.ExecuteScsi({spIn, DataDirection::In, data, 1});
  EXPECT_EQ(translated.transportError, 0u);
  EXPECT_EQ(translated.transferred, 16u);
  // Two requests: the refused SG_IO and then the admin command that replaced it.
  ASSERT_EQ(system.requests.size(), 2u);
  EXPECT_EQ(system.requests[1], static_cast<unsigned long>(NVME_IOCTL_ADMIN_CMD));
  // The vendor CDB has no NVMe counterpart, so after the refusal the result is 50, not supported.
  EXPECT_EQ(target.ExecuteScsi({vendor, DataDirection::In, data, 1}).transportError, 50u);

  // Kernels that still translate SG_IO answer it themselves.
  system.requests.clear();
  system.onIoctl = [](unsigned long, void*) { return 0; };
  EXPECT_EQ(target.ExecuteScsi({vendor, DataDirection::In, data, 1}).transportError, 0u);
  EXPECT_EQ(system.requests.size(), 1u);

  // Access denied is not "not supported": no translation.
  system.requests.clear();
  system.onIoctl = [](unsigned long, void*) { return -EPERM; };
  // spIn could be translated, as shown above, so the single request proves that the refusal itself
  // stopped the fallback.
  EXPECT_EQ(target.ExecuteScsi({spIn, DataDirection::In, data, 1}).transportError, 5u);
  EXPECT_EQ(system.requests.size(), 1u);
}

TEST(NvmeTarget, AdminCommandsGoThroughTheAdminIoctl) {
  test::FakeSystem system;
  auto sys = system.Table();
  NvmeTarget target(std::make_unique<DeviceFile>(sys, 5), NodeIdentity{});
  std::uint8_t buffer[4096];
  system.onIoctl = [&](unsigned long request, void* arg) {
    EXPECT_EQ(request, static_cast<unsigned long>(NVME_IOCTL_ADMIN_CMD));
    auto* cmd = static_cast<nvme_admin_cmd*>(arg);
    EXPECT_EQ(cmd->opcode, 0x06);
    EXPECT_EQ(cmd->addr, reinterpret_cast<std::uintptr_t>(buffer));
    cmd->result = 0x11;
    return 0;
  };
  const NvmeOutcome out = target.ExecuteNvmeAdmin(Identify(buffer));
  EXPECT_EQ(out.transportError, 0u);
  EXPECT_EQ(out.result, 0x11u);
  EXPECT_EQ(out.transferred, 4096u);
  // A default identity stands for no disk and reports -1.
  EXPECT_EQ(target.DiskNumber(), -1);
}

}  // namespace
}  // namespace rle::linuxdev
