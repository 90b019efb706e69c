#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DevicePlatform.h"
#include "device/DriveInfo.h"
#include "platform/stack/CommandTarget.h"

namespace rle::virt {

// A bus on which command targets are attached and detached under a path (e.g. "virtual:NAME").
// It presents each target's enumeration record and raises arrival and removal notifications, and
// it hands out a DeviceEnvironment whose platform reaches its targets through the storage stack model.
class VirtualBus : public std::enable_shared_from_this<VirtualBus> {
 public:
  static std::shared_ptr<VirtualBus> Create();
  virtual ~VirtualBus() = default;

  // `record.Path` is set to `path`; the record is what enumeration lists for the target.
  virtual void Attach(const std::string& path, std::shared_ptr<stack::CommandTarget> target, DriveInfo record) = 0;
  virtual void Detach(const std::string& path) = 0;
  virtual std::shared_ptr<stack::CommandTarget> Find(const std::string& path) const = 0;
  virtual std::vector<DriveInfo> Records() const = 0;

  // Platform, enumerator and change source over this bus.
  virtual DeviceEnvironment Environment() = 0;
};

}  // namespace rle::virt
