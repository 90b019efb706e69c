/*
 * Turns a state file into a running drive and puts a drive on the virtual bus. Loading takes the
 * file's lock first, then reads or creates the state, and only then builds the drive and logs its
 * start; a failure before the drive is built returns an error and no drive.
 */
#include "virtualdrive/VirtualDriveFactory.h"

#include <filesystem>
#include <system_error>

#include "virtualdrive/StateFile.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rle::vdrive {
namespace {

bool WritableStateFile(const std::string& path) {
#ifdef _WIN32
  std::error_code ec;
  const auto perms = std::filesystem::status(path, ec).permissions();
  return !ec && (perms & std::filesystem::perms::owner_write) != std::filesystem::perms::none;
#else
  // Mode 0444 & 0222 is 0 and is refused, while 0644 leaves 0200 and goes on to the access check.
  struct stat info {};
  // root may write anything; a file nobody may write was made read-only on purpose.
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
#endif
}

}  // namespace

LoadedDrive LoadOrCreateVirtualDrive(const std::string& path, VirtualDriveOptions options, DriveFamily familyIfNew) {
  LoadedDrive result;
  options.statePath = path;
  std::shared_ptr<StateFileLock> lock = StateFileLock::Acquire(path, result.error, result.busy);
  if (!lock) return result;
  // Held in the options from here, so an early return below lets the lock go and a finished drive
  // keeps it.
  options.heldWhileAlive = std::move(lock);
  DriveState state;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    if (!LoadStateFile(path, state, result.error)) return result;
    if (!WritableStateFile(path)) {
      // Every start logs an event: a drive that cannot keep it is refused before it runs.
      result.error = "virtual drive state file " + path + " is read-only";
      return result;
    }
  } else if (ec) {
    // A failed lookup is not a missing file: creating one here could overwrite a state that
    // exists.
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
  // The weak pointer keeps the drive from holding the bus alive; with the bus gone, this handler
  // does nothing.
  drive->SetRemovalHandler([weakBus, path] {
    if (auto b = weakBus.lock()) b->Detach(path);
  });
  bus.Attach(path, drive, drive->EnumerationRecord());
  return path;
}

}  // namespace rle::vdrive
