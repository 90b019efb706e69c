/*
 * Runs SCSI commands through the inherited SG_IO path first and tries them as NVMe admin commands
 * only when that path reports not supported.
 */
#include "platform/linux/NvmeTarget.h"

#include "platform/linux/NvmeAdmin.h"
#include "platform/linux/NvmeScsiTranslation.h"

namespace rle::linuxdev {

stack::ScsiOutcome NvmeTarget::ExecuteScsi(const stack::ScsiCommand& command) {
  stack::ScsiOutcome outcome = SgIoTarget::ExecuteScsi(command);
  if (outcome.transportError != win_error::kNotSupported) return outcome;
  auto translated =
      TranslateScsiForNvme(command, [this](const stack::NvmeAdminCommand& nvme) { return ExecuteNvmeAdmin(nvme); });
  // A CDB without a translation keeps the original not-supported outcome.
  return translated ? *translated : outcome;
}

stack::NvmeOutcome NvmeTarget::ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) {
  return RunNvmeAdmin(File(), command);
}

}  // namespace rle::linuxdev
