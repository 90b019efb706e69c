/*
 * Models a bus to which disks are attached and from which they are detached at run time. The bus
 * keeps one slot per path, each with a wrapper round the real target and the disk's record, and
 * serves enumeration, parent lookup and path resolution from that list. Environment ties these
 * views to a storage stack whose resolver leads back to the bus. Attach and Detach change the list
 * under the lock and notify listeners after releasing it, because a listener may call back into
 * the bus.
 */
#include "platform/virtual/VirtualBus.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>

#include "platform/stack/StackPlatform.h"
#include "platform/virtual/BusChanges.h"
#include "support/Utf.h"

namespace rle::virt {

namespace {

// What the stack opens: the attached target until it is detached, then a device that is gone.
class BusTarget final : public stack::CommandTarget {
 public:
  BusTarget(std::shared_ptr<stack::CommandTarget> inner, std::int32_t diskNumber)
      : inner_(std::move(inner)), diskNumber_(diskNumber) {}

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override {
    // Handles opened before a detach still point at this wrapper, so the flag is checked on each
    // command and they get a not-connected error. A command already past the check runs to its
    // end.
    if (!attached_) return stack::ScsiOutcome{win_error::kDeviceNotConnected, 0, {}, 0, 0};
    return inner_->ExecuteScsi(command);
  }
  stack::NvmeOutcome ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) override {
    if (!attached_) return stack::NvmeOutcome{win_error::kDeviceNotConnected, 0, 0, 0};
    return inner_->ExecuteNvmeAdmin(command);
  }
  // Port and disk numbers are still answered after the disk is unplugged.
  std::uint8_t PortNumber() const override { return inner_->PortNumber(); }
  std::int32_t DiskNumber() const override { return diskNumber_; }

  void Unplug() { attached_ = false; }
  const std::shared_ptr<stack::CommandTarget>& Inner() const { return inner_; }

 private:
  std::shared_ptr<stack::CommandTarget> inner_;
  std::int32_t diskNumber_;
  // Atomic because Detach may clear it on one thread while another is executing a command.
  std::atomic<bool> attached_{true};
};

// `path` is the key for attaching, detaching and finding. It stays unique because Attach first
// detaches whatever holds the same path.
struct Slot {
  std::string path;
  std::shared_ptr<BusTarget> target;
  DriveInfo record;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// "<digits>" followed by `suffix` exactly; false on anything else.
bool ParseNumber(std::string_view text, std::string_view suffix, int& number) {
  // The text must be longer than the suffix, so at least one digit is needed: with suffix ":",
  // "2:" gives 2, while ":" and "2" fail.
  if (text.size() <= suffix.size() || text.substr(text.size() - suffix.size()) != suffix) return false;
  text.remove_suffix(suffix.size());
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars reports overflow as an error and accepts a minus sign, hence the separate test for
  // negative numbers.
  return error == std::errc{} && end == text.data() + text.size() && number >= 0;
}

bool HasLetter(const DriveInfo& record, char letter) {
  const std::u16string_view letters = record.DriveLetters.View();
  const char16_t wanted = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(letter)));
  for (std::size_t i = 0; i < letters.size(); ++i) {
    // A letter counts only when it stands alone between spaces or at an end: "C E" contains E, but
    // "CE" does not.
    const bool startsToken = i == 0 || letters[i - 1] == u' ';
    const bool endsToken = i + 1 == letters.size() || letters[i + 1] == u' ';
    char16_t c = letters[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (startsToken && endsToken && c == wanted) return true;
  }
  return false;
}

class Bus;

// Resolves paths for the bus's own storage stack; holds the bus weakly so the stack never keeps it alive.
class BusResolver final : public stack::TargetResolver {
 public:
  explicit BusResolver(std::weak_ptr<Bus> bus) : bus_(std::move(bus)) {}
  ResultCode Resolve(const std::string& path, std::shared_ptr<stack::CommandTarget>& target) override;

 private:
  std::weak_ptr<Bus> bus_;
};

// What enumeration knows of a disk; the rest is learnt from the device by the drive check.
DriveInfo EnumerationView(const DriveInfo& attached) {
  // Fields not copied here, such as Removable and ParentDeviceId, keep their defaults.
  DriveInfo listed;
  listed.Path = attached.Path;
  listed.BusType = attached.BusType;
  listed.Model = attached.Model;
  listed.SerialNumber = attached.SerialNumber;
  listed.DiskNumber = attached.DiskNumber;
  listed.DriveLetters = attached.DriveLetters;
  listed.PnpDeviceId = attached.PnpDeviceId;
  listed.InterfaceType = attached.InterfaceType;
  return listed;
}

// Must be owned by a shared_ptr, as Create arranges, because Environment calls shared_from_this.
class Bus final : public VirtualBus, public DriveEnumerator, public DeviceTree {
 public:
  void Attach(const std::string& path, std::shared_ptr<stack::CommandTarget> target, DriveInfo record) override {
    // Checked first, so a null target leaves a disk already attached at this path in place.
    if (!target) return;
    // Replacing a disk gives listeners a removal followed by an arrival. Detach takes the mutex
    // itself, so it has to run before the lock below.
    Detach(path);
    record.Path.Assign(Utf8ToUtf16(path));
    // The record is copied into the slot, since it is needed again for the notification after the
    // slot has been moved away.
    auto slot = Slot{path, std::make_shared<BusTarget>(std::move(target), record.DiskNumber), record};
    {
      std::lock_guard lock(mutex_);
      slots_.push_back(std::move(slot));
    }
    changes_->Raise(DriveChangeSource::Change::Arrival, DeviceInterfaceName(record));
  }

  void Detach(const std::string& path) override {
    Slot removed;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.path == path; });
      if (it == slots_.end()) return;
      removed = std::move(*it);
      slots_.erase(it);
    }
    // The slot has left the list and the target is cut off before listeners hear of it, so a
    // listener can neither resolve this slot again nor reach the device through an old handle.
    removed.target->Unplug();
    changes_->Raise(DriveChangeSource::Change::Removal, DeviceInterfaceName(removed.record));
  }

  std::shared_ptr<stack::CommandTarget> Find(const std::string& path) const override {
    std::lock_guard lock(mutex_);
    for (const auto& s : slots_)
      if (s.path == path) return s.target->Inner();
    return nullptr;
  }

  std::vector<DriveInfo> Records() const override {
    std::lock_guard lock(mutex_);
    std::vector<DriveInfo> records;
    for (const auto& s : slots_) records.push_back(s.record);
    return records;
  }

  std::vector<DriveInfo> ListDisks() override {
    std::vector<DriveInfo> disks;
    for (const auto& record : Records()) disks.push_back(EnumerationView(record));
    return disks;
  }

  // The parent of an attached disk is its record's ParentDeviceId; a removable record's parent
  // expects surprise removal.
  bool FindParent(const std::u16string& pnpDeviceId, Parent& parent) override {
    std::lock_guard lock(mutex_);
    for (const auto& s : slots_) {
      // A record without a parent id is passed over, and the search goes on to later slots.
      if (s.record.PnpDeviceId.View() != pnpDeviceId || s.record.ParentDeviceId.Empty()) continue;
      parent.id = std::u16string(s.record.ParentDeviceId.View());
      parent.hasRemovalPolicy = true;
      parent.removalPolicy = s.record.Removable ? 3 : 1;
      return true;
    }
    return false;
  }

  DeviceEnvironment Environment() override {
    std::lock_guard lock(mutex_);
    // Built on first use and then shared, so all environments of this bus use one handle table.
    if (!platform_) {
      auto self = std::static_pointer_cast<Bus>(shared_from_this());
      platform_ = std::make_shared<stack::StackPlatform>(std::make_shared<BusResolver>(self));
    }
    auto self = std::static_pointer_cast<Bus>(shared_from_this());
    // These pointers share ownership of the bus, so an environment keeps it alive. The resolver
    // holds only a weak reference; a strong one would form a cycle, with bus and stack owning each
    // other.
    std::shared_ptr<DriveEnumerator> enumerator(self, static_cast<DriveEnumerator*>(this));
    std::shared_ptr<DeviceTree> tree(self, static_cast<DeviceTree*>(this));
    return DeviceEnvironment{platform_, enumerator, changes_, tree};
  }

  ResultCode Resolve(const std::string& path, std::shared_ptr<stack::CommandTarget>& target) const {
    std::lock_guard lock(mutex_);
    const Slot* found = nullptr;
    int number = 0;
    // An exact, case-sensitive path match comes first; the device-name forms are tried only when
    // it finds nothing.
    for (const auto& s : slots_)
      if (s.path == path) found = &s;
    // The prefix is 17 characters long, so \\.\PHYSICALDRIVE3 leaves "3" to parse.
    if (found == nullptr && StartsWithNoCase(path, "\\\\.\\PHYSICALDRIVE") &&
        ParseNumber(std::string_view(path).substr(17), "", number)) {
      for (const auto& s : slots_)
        if (s.record.DiskNumber == number && !found) found = &s;
    } else if (found == nullptr && StartsWithNoCase(path, "\\\\.\\SCSI") &&
               ParseNumber(std::string_view(path).substr(8), ":", number)) {
      // Several disks can share a port; the one attached earliest is taken.
      for (const auto& s : slots_)
        if (s.target->PortNumber() == number && !found) found = &s;
    } else if (found == nullptr && path.size() == 6 && StartsWithNoCase(path, "\\\\.\\") && path[5] == ':' &&
               std::isalpha(static_cast<unsigned char>(path[4]))) {
      // In a six-character path such as \\.\E: the letter is at index 4 and the colon at index 5.
      for (const auto& s : slots_)
        if (HasLetter(s.record, path[4]) && !found) found = &s;
    }
    if (found == nullptr) return win_error::kFileNotFound;
    // The caller gets the wrapper, not the inner target, so a later detach reaches handles opened
    // through it.
    target = found->target;
    return kResultSuccess;
  }

 private:
  // Guards slots_ and platform_. It is not recursive, so no method may call another locking method
  // while holding it.
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::shared_ptr<stack::StackPlatform> platform_;
  std::shared_ptr<BusChanges> changes_ = std::make_shared<BusChanges>();
};

ResultCode BusResolver::Resolve(const std::string& path, std::shared_ptr<stack::CommandTarget>& target) {
  // Holding the locked pointer keeps the bus alive until the lookup ends; once the bus is gone,
  // paths are reported as not found.
  auto bus = bus_.lock();
  if (!bus) return win_error::kFileNotFound;
  return bus->Resolve(path, target);
}

}  // namespace

std::shared_ptr<VirtualBus> VirtualBus::Create() { return std::make_shared<Bus>(); }

}  // namespace rle::virt
