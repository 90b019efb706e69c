#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/stack/CommandTarget.h"

// A minimal iSCSI target (one connection, one LUN, no digests, no authentication) that hands every
// CDB, all 16 bytes of it, to a command target. QEMU's iSCSI initiator connects to it and passes the
// guest's SCSI commands through, so a guest kernel reaches a drive model as it would reach hardware.
namespace rle::iscsi {

// What went through, for measurements.
struct Counters {
  std::atomic<std::uint64_t> commands{0};
  std::map<std::uint8_t, std::uint64_t> byOpcode;  // written by the serving thread only
};

// The disk around a drive model: the block commands an initiator needs to attach a disk (capacity,
// reads of a blank 1 MiB medium, writes that are dropped, LUN list, mode pages) are answered here;
// every other CDB goes to the drive unchanged.
// READ BUFFER (10) in data mode with buffer id kTakenBuffer answers how many CDBs of each operation
// code the drive has taken so far (256 big-endian 32-bit counts), so a guest test can tell whether a
// command reached the drive or was stopped on the way.
class BlankDisk final : public stack::CommandTarget {
 public:
  explicit BlankDisk(std::shared_ptr<stack::CommandTarget> drive) : drive_(std::move(drive)) {}
  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override;

  static constexpr std::uint32_t kBlockSize = 512;
  static constexpr std::uint32_t kBlocks = 2048;
  static constexpr std::uint8_t kTakenBuffer = 0xC7;
  static constexpr std::uint32_t kTakenBytes = 256 * 4;

 private:
  std::shared_ptr<stack::CommandTarget> drive_;
  std::array<std::uint32_t, 256> taken_{};  // by the serving thread only
};

// Serves one established connection until the initiator logs out or goes away. False on a protocol
// error (the reason is in `error`).
bool ServeConnection(int fd, stack::CommandTarget& lun, Counters& counters, std::string& error);

// Listens on 127.0.0.1 (port 0: any free port, which is returned); -1 on failure.
int ListenLoopback(std::uint16_t& port);

}  // namespace rle::iscsi
