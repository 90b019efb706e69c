#pragma once
#include "platform/linux/SgIoTarget.h"

namespace rle::linuxdev {

// An NVMe namespace (/dev/nvmeXnY) or controller (/dev/nvmeX) node. Admin commands go through
// NVME_IOCTL_ADMIN_CMD. SCSI CDBs first try SG_IO, which some kernels still translate; where the node
// refuses it (ENOTTY on current kernels) the few CDBs a native NVMe disk receives from the drive layer
// are translated here (see NvmeScsiTranslation.h), and any other CDB fails as not supported (50).
class NvmeTarget final : public SgIoTarget {
 public:
  using SgIoTarget::SgIoTarget;

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override;
  stack::NvmeOutcome ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) override;
};

}  // namespace rle::linuxdev
