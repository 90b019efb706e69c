#pragma once
#include <memory>
#include <string>

#include "platform/virtual/VirtualBus.h"
#include "virtualdrive/VirtualDrive.h"

namespace rle::vdrive {

struct LoadedDrive {
  std::shared_ptr<VirtualDrive> drive;  // null when the file could not be used
  std::string error;                    // why; the file is then left as it was
  bool created = false;                 // a fresh drive was made because the file did not exist
  bool busy = false;                    // another process works on this file
};

// Starts the drive kept in a JSON state file. A missing file gets a fresh, unlocked demo drive of the
// given family, written at once; a damaged or unknown file is refused and never overwritten.
// `options.statePath` is set to `path`. The drive holds the file's lock (StateFileLock) for as long
// as it exists; a file another process holds is refused with `busy` set.
LoadedDrive LoadOrCreateVirtualDrive(const std::string& path, VirtualDriveOptions options = {},
                                     DriveFamily familyIfNew = DriveFamily::VendorCommand);

// Attaches the drive to the bus under "virtual:NAME" with the enumeration record it presents, and
// lets the drive take itself off the bus when a fault removes it. Returns the path.
std::string AttachToBus(virt::VirtualBus& bus, const std::string& name, const std::shared_ptr<VirtualDrive>& drive);

}  // namespace rle::vdrive
