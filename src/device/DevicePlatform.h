#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/DriveInfo.h"
#include "support/ResultCodes.h"

namespace rle {

// A 64-bit operating-system handle value in a caller-owned slot; -1 when not open.
using DriveHandle = std::int64_t;
inline constexpr DriveHandle kInvalidDriveHandle = -1;

// The one seam between the drive layer and the operating system: open a path, one device-control
// call with the exact Windows request layouts, close. Results are Windows-style error codes.
class DevicePlatform {
 public:
  virtual ~DevicePlatform() = default;
  // Path as the drive client builds it ("\\.\E:", "\\.\PHYSICALDRIVE3", "\\.\SCSI2:" or a device path), UTF-8.
  virtual ResultCode Open(const std::string& path, DriveHandle& handle) = 0;
  virtual ResultCode Close(DriveHandle handle) = 0;
  virtual ResultCode Control(DriveHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                             std::uint32_t outLength, std::uint32_t& bytesReturned) = 0;
};

// Lists the disks the machine has, as drive records filled the way enumeration fills them
// (path, bus, model, serial, number, letters, PnP and parent ids, interface, removability).
class DriveEnumerator {
 public:
  virtual ~DriveEnumerator() = default;
  virtual std::vector<DriveInfo> ListDisks() = 0;
};

// Disk arrivals and removals, delivered with the device interface name of the disk
// (e.g. "\\?\USBSTOR#Disk&Ven_..." on Windows). Delivery may come from any thread.
class DriveChangeSource {
 public:
  enum class Change { Arrival, Removal };
  using Listener = std::function<void(Change change, const std::u16string& interfaceName)>;
  virtual ~DriveChangeSource() = default;
  // Returns a token for Unsubscribe. After Unsubscribe returns, the listener is never called again.
  virtual int Subscribe(Listener listener) = 0;
  virtual void Unsubscribe(int token) = 0;
};

// The device tree (the system's device nodes): the parent of a disk's node, which for a USB disk is
// the USB device with its vendor and product ids, and whether the system expects that parent to be
// unplugged.
class DeviceTree {
 public:
  struct Parent {
    std::u16string id;                // device instance id of the parent, e.g. "USB\VID_0A1B&PID_0014\serial"
    bool hasRemovalPolicy = false;    // false when the property cannot be read
    std::uint32_t removalPolicy = 0;  // 1 none expected, 2 orderly, 3 surprise removal
  };
  virtual ~DeviceTree() = default;
  // False when the node with this PnP device id, or its parent, cannot be located.
  virtual bool FindParent(const std::u16string& pnpDeviceId, Parent& parent) = 0;
};

// What the running program talks to: the real machine, or a virtual bus in demos and tests.
struct DeviceEnvironment {
  std::shared_ptr<DevicePlatform> platform;
  std::shared_ptr<DriveEnumerator> enumerator;
  std::shared_ptr<DriveChangeSource> changes;  // may be null: no notifications
  std::shared_ptr<DeviceTree> tree = nullptr;  // may be null: parents, removability and USB ids stay unset
};

// Installed once at start by the front end (or by a test fixture); clients made without an explicit
// platform use it.
const DeviceEnvironment& CurrentDeviceEnvironment();
void SetDeviceEnvironment(DeviceEnvironment environment);

}  // namespace rle
