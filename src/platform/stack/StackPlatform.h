#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device/DevicePlatform.h"
#include "platform/stack/CommandTarget.h"

namespace rle::stack {

// A portable model of the operating system's storage stack: it opens paths through a resolver into
// handles of its own and answers the device-control requests of the drive client the way the system
// does, turning each request layout into a SCSI CDB, an ATA PASS-THROUGH CDB or an NVMe admin command
// for the handle's target and writing status, sense, data and completion back. A failing control call
// returns a Windows error code and writes nothing back. Safe to share between threads.
class StackPlatform final : public DevicePlatform {
 public:
  explicit StackPlatform(std::shared_ptr<TargetResolver> resolver);

  ResultCode Open(const std::string& path, DriveHandle& handle) override;
  ResultCode Close(DriveHandle handle) override;
  ResultCode Control(DriveHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                     std::uint32_t outLength, std::uint32_t& bytesReturned) override;

  std::size_t OpenHandleCount() const;

 private:
  std::shared_ptr<CommandTarget> Lookup(DriveHandle handle) const;

  std::shared_ptr<TargetResolver> resolver_;
  mutable std::mutex mutex_;
  std::map<DriveHandle, std::shared_ptr<CommandTarget>> handles_;
  DriveHandle next_ = 0x100;
};

}  // namespace rle::stack
