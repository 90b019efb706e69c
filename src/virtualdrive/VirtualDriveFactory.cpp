#include "virtualdrive/VirtualDriveFactory.h"

#include <filesystem>
#include <system_error>

#include "virtualdrive/StateFile.h"

namespace rle::vdrive {

LoadedDrive LoadOrCreateVirtualDrive(const std::string& path, VirtualDriveOptions options, DriveFamily familyIfNew) {
  LoadedDrive result;
  options.statePath = path;
  DriveState state;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    if (!LoadStateFile(path, state, result.error)) return result;
  } else if (ec) {
    result.error = "cannot look for virtual drive state file " + path + ": " + ec.message();
    return result;
  } else {
    state = familyIfNew == DriveFamily::VendorCommand ? DemoVendorDrive() : DemoDirectDrive();
    if (!SaveStateFile(path, state, result.error)) return result;
    result.created = true;
  }
  result.drive = std::make_shared<VirtualDrive>(std::move(state), std::move(options));
  result.drive->PowerOn();
  return result;
}

std::string AttachToBus(virt::VirtualBus& bus, const std::string& name, const std::shared_ptr<VirtualDrive>& drive) {
  const std::string path = "virtual:" + name;
  std::weak_ptr<virt::VirtualBus> weakBus = bus.weak_from_this();
  drive->SetRemovalHandler([weakBus, path] {
    if (auto b = weakBus.lock()) b->Detach(path);
  });
  bus.Attach(path, drive, drive->EnumerationRecord());
  return path;
}

}  // namespace rle::vdrive
