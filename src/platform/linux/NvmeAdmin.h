#pragma once
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>

#include "platform/linux/Syscalls.h"
#include "platform/stack/CommandTarget.h"

// One NVMe admin command through NVME_IOCTL_ADMIN_CMD on a controller or namespace node.
namespace rle::linuxdev {

// The data buffer travels only when the command has a direction and data; the kernel takes the
// direction from the opcode, so a caller's direction only decides whether a buffer is passed.
nvme_admin_cmd BuildNvmeAdminCmd(const stack::NvmeAdminCommand& command);

// ioctlResult < 0 is -errno; > 0 is the completion status field; 0 success with cmd.result as dword 0.
stack::NvmeOutcome TriageNvmeAdmin(int ioctlResult, const nvme_admin_cmd& cmd);

stack::NvmeOutcome RunNvmeAdmin(const DeviceFile& file, const stack::NvmeAdminCommand& command);

}  // namespace rle::linuxdev
