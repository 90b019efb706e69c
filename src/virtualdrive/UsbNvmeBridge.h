#pragma once
#include <cstdint>
#include <optional>

#include "platform/stack/CommandTarget.h"
#include "virtualdrive/NvmeController.h"

namespace rle::vdrive {

// The USB bridge in front of the NVMe controller. It speaks one of three vendor CDB forms to tunnel
// an admin command: the command, then its data phase, then the completion. CDBs of another form
// are not its own and are rejected as invalid operation codes.
class UsbNvmeBridge {
 public:
  explicit UsbNvmeBridge(const NvmeController& nvme) : nvme_(nvme) {}

  static bool Claims(std::uint32_t form, std::uint8_t opcode);
  stack::ScsiOutcome Execute(std::uint32_t form, const stack::ScsiCommand& command);

 private:
  stack::ScsiOutcome Form2(const stack::ScsiCommand& command);
  stack::ScsiOutcome Form3(const stack::ScsiCommand& command);
  stack::ScsiOutcome Form4(const stack::ScsiCommand& command);
  stack::ScsiOutcome TakeCommand(const stack::ScsiCommand& command, std::size_t offset);
  stack::ScsiOutcome RunData(const stack::ScsiCommand& command, std::uint32_t length);
  const NvmeCompletion& Completion();
  stack::ScsiOutcome SendCompletion(const stack::ScsiCommand& command);

  const NvmeController& nvme_;
  std::optional<NvmeCommand> pending_;
  bool ran_ = false;
  NvmeCompletion completion_;
};

}  // namespace rle::vdrive
