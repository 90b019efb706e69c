/*
 * Sends one NVMe admin command to a device node and sorts the answer into three cases: the ioctl
 * failed, the status names a path error, or the controller completed the command. RunNvmeAdmin
 * builds the kernel structure, issues it and hands both the return value and the structure to the
 * triage, which takes the completion's result from it. The first two cases set only the transport
 * error.
 */
#include "platform/linux/NvmeAdmin.h"

#include <cstdint>
#include <cstdio>

#include "platform/linux/ErrorMapping.h"
#include "support/DebugTrace.h"

namespace rle::linuxdev {

nvme_admin_cmd BuildNvmeAdminCmd(const stack::NvmeAdminCommand& command) {
  nvme_admin_cmd cmd{};
  cmd.opcode = command.opcode;
  cmd.nsid = command.nsid;
  cmd.cdw10 = command.cdw[0];
  cmd.cdw11 = command.cdw[1];
  cmd.cdw12 = command.cdw[2];
  cmd.cdw13 = command.cdw[3];
  cmd.cdw14 = command.cdw[4];
  cmd.cdw15 = command.cdw[5];
  cmd.timeout_ms = CommandTimeoutMs(command.timeoutSeconds);
  if (command.direction != DataDirection::None && !command.data.empty()) {
    // The structure holds just the address of the caller's buffer, which must stay valid until the
    // ioctl returns.
    cmd.addr = reinterpret_cast<std::uintptr_t>(command.data.data());
    cmd.data_len = static_cast<std::uint32_t>(command.data.size());
  }
  return cmd;
}

stack::NvmeOutcome TriageNvmeAdmin(int ioctlResult, const nvme_admin_cmd& cmd) {
  stack::NvmeOutcome out;
  if (ioctlResult < 0) {
    out.transportError = ErrorFromIoctlErrno(-ioctlResult);
    return out;
  }
  // The kernel hands back the completion's 15-bit status field (without the phase bit).
  const auto status = static_cast<std::uint16_t>(ioctlResult & 0x7FFF);
  if (ResultCode code = ErrorFromNvmePathStatus(status)) {
    out.transportError = code;
    return out;
  }
  out.status = status;
  out.result = cmd.result;
  // The ioctl reports no byte count, so success counts as the whole buffer: 512 bytes passed gives
  // 512, a failed status gives 0.
  out.transferred = status == 0 ? cmd.data_len : 0;
  return out;
}

stack::NvmeOutcome RunNvmeAdmin(const DeviceFile& file, const stack::NvmeAdminCommand& command) {
  nvme_admin_cmd cmd = BuildNvmeAdminCmd(command);
  const int result = file.Sys().ioctl(file.Fd(), NVME_IOCTL_ADMIN_CMD, &cmd);
  stack::NvmeOutcome outcome = TriageNvmeAdmin(result, cmd);
  if ((outcome.transportError != kResultSuccess || outcome.status != 0) && TraceEnabled()) {
    char line[128];
    std::snprintf(line, sizeof line, "NVMe admin %02X: error %u, status %04X (ioctl %d)", command.opcode,
                  outcome.transportError, outcome.status, result);
    Trace(line);
  }
  return outcome;
}

}  // namespace rle::linuxdev
