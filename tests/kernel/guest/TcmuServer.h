#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "platform/stack/CommandTarget.h"

// Serves a command target as a disk of the guest kernel's own SCSI target (LIO) through its userspace
// backstore (TCMU), exported to the guest's SCSI midlayer by the loopback fabric. Every CDB that the
// initiator side sends (sd, sg, SG_IO) crosses the kernel twice and reaches the target here unchanged.
namespace rle::kernel {

// Which way a CDB moves data, as a target must know it (TCMU does not say).
stack::DataDirection DirectionOf(std::span<const std::uint8_t> cdb);

class TcmuServer {
 public:
  // Creates the backstore "user_0/<name>" and a loopback port for it in configfs, then serves the
  // target on a thread until destruction. Ok() is false (and Error() says why) when any step failed.
  TcmuServer(std::string name, std::shared_ptr<stack::CommandTarget> target);
  ~TcmuServer();
  TcmuServer(const TcmuServer&) = delete;
  TcmuServer& operator=(const TcmuServer&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // Commands the kernel passed to the target so far.
  std::uint64_t Commands() const { return commands_; }

 private:
  bool Setup();
  void Serve();
  void Teardown();

  std::string name_;
  std::shared_ptr<stack::CommandTarget> target_;
  std::string error_;
  int fd_ = -1;
  void* map_ = nullptr;
  std::size_t mapSize_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> commands_{0};
  std::thread thread_;
};

}  // namespace rle::kernel
