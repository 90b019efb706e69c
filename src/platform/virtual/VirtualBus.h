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

  // `record.Path` is set to `path`. Enumeration lists the record's enumeration fields (path, bus, model,
  // serial, number, letters, PnP id, interface type); its ParentDeviceId and Removable describe the
  // parent in the device tree; everything else the drive check learns from the target itself.
  // Attaching under a path already in use replaces that target (removal, then arrival).
  virtual void Attach(const std::string& path, std::shared_ptr<stack::CommandTarget> target, DriveInfo record) = 0;
  virtual void Detach(const std::string& path) = 0;
  virtual std::shared_ptr<stack::CommandTarget> Find(const std::string& path) const = 0;
  // The records as attached, in attach order.
  virtual std::vector<DriveInfo> Records() const = 0;

  // Platform (one storage stack model per bus), enumerator, change source and device tree over this bus.
  // Paths: the attach path, "\\.\PHYSICALDRIVE<n>" by DiskNumber, "\\.\X:" by a drive letter of the
  // record, "\\.\SCSI<n>:" by the target's port number. Handles to a detached target fail with 1167.
  virtual DeviceEnvironment Environment() = 0;
};

}  // namespace rle::virt
