/*
 * Forwards each SCSI command to RunSgIo on the target's own device file.
 */
#include "platform/linux/SgIoTarget.h"

#include "platform/linux/SgIo.h"

namespace rle::linuxdev {

stack::ScsiOutcome SgIoTarget::ExecuteScsi(const stack::ScsiCommand& command) { return RunSgIo(*file_, command); }

}  // namespace rle::linuxdev
