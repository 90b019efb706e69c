/*
 * Builds the drive from its parts and carries what the world does to it: cards, clock, locks, log,
 * faults and unplugging. Changes to the stored state go through Mutate, which applies them to the
 * core and writes the state file under one lock, then calls the change handler with the lock free.
 * Card moves call the handler but write no file; changes to latency, faults, presence or handlers
 * do neither. Getters copy their answer out under the same lock, so callers hold no reference into
 * live state.
 */
#include "virtualdrive/VirtualDrive.h"

#include <chrono>
#include <cstdio>

#include "support/DebugTrace.h"
#include "support/Utf.h"
#include "virtualdrive/AtaDevice.h"
#include "virtualdrive/DirectFirmware.h"
#include "virtualdrive/DriveCore.h"
#include "virtualdrive/NvmeController.h"
#include "virtualdrive/ReplyChannel.h"
#include "virtualdrive/StateFile.h"
#include "virtualdrive/UsbNvmeBridge.h"
#include "virtualdrive/VendorFirmware.h"

namespace rle::vdrive {

namespace {
std::int64_t SystemSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

// options_ is declared before clock_, so the clock can be picked from the moved options; it is
// kept by reference and must outlive the drive. The core comes first because the firmware parts
// are built on it, and the bridge needs the NVMe controller.
VirtualDrive::VirtualDrive(DriveState state, VirtualDriveOptions options)
    : options_(std::move(options)), clock_(options_.clock ? *options_.clock : DefaultClock()) {
  core_ = std::make_unique<DriveCore>(std::move(state), clock_, options_.wallClockStart.value_or(SystemSeconds()));
  vendor_ = std::make_unique<VendorFirmware>(*core_);
  direct_ = std::make_unique<DirectFirmware>(*core_);
  ata_ = std::make_unique<AtaDevice>(*core_);
  nvme_ = std::make_unique<NvmeController>(*core_);
  bridge_ = std::make_unique<UsbNvmeBridge>(*nvme_);
  replies_ = std::make_unique<ReplyChannel>();
}

VirtualDrive::~VirtualDrive() = default;

// Needs mutex_ held by the caller. Without a path there is nothing to write and it succeeds. An
// injected failure uses up one count and never reaches the file; the error text stays until a
// later write succeeds.
bool VirtualDrive::Store() {
  if (options_.statePath.empty()) return true;
  std::string error;
  if (faults_.storeFailures > 0 && FaultsArmed()) {
    --faults_.storeFailures;
    error = "could not write " + options_.statePath + ": injected write failure";
  } else if (SaveStateFile(options_.statePath, core_->State(), error)) {
    storeError_.clear();
    return true;
  }
  storeError_ = error;
  Trace("virtual drive: " + error);
  return false;
}

// mutex_ is not recursive, so a change must work on the core it is given and not call the drive's
// own locking methods. A failed write does not undo the change here: it stays in memory and the
// error is kept in storeError_.
template <typename Change>
void VirtualDrive::Mutate(Change change) {
  {
    std::lock_guard lock(mutex_);
    change(*core_);
    core_->TakeChanged();
    Store();
  }
  Notify();
}

// Copies the handler under the lock and calls the copy without it, so the handler may call back
// into the drive or replace itself without deadlock.
void VirtualDrive::Notify() {
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    changed = onChanged_;
  }
  if (changed) changed();
}

std::int32_t VirtualDrive::DiskNumber() const {
  std::lock_guard lock(mutex_);
  return core_->State().presentation.diskNumber;
}

void VirtualDrive::PowerOn() {
  Mutate([](DriveCore& core) { core.Log(LogCode::PowerOn); });
}

DriveInfo VirtualDrive::EnumerationRecord() const {
  std::lock_guard lock(mutex_);
  const DrivePresentation& p = core_->State().presentation;
  DriveInfo info;
  info.BusType = p.busType;
  info.Model.Assign(Utf8ToUtf16(p.model));
  info.SerialNumber.Assign(Utf8ToUtf16(p.serial));
  info.DiskNumber = p.diskNumber;
  info.DriveLetters.Assign(Utf8ToUtf16(p.driveLetters));
  info.InterfaceType.Assign(Utf8ToUtf16(p.interfaceType));
  info.Removable = p.removable;
  if (p.busType != kBusTypeUsb) {
    // On another bus the disk hangs off a storage adapter: no USB device above it, so no USB ids either.
    info.PnpDeviceId.Assign(Utf8ToUtf16("SCSI\\DISK&VEN_" + p.vendor + "&PROD_" + p.product + "\\" + p.serial));
    info.ParentDeviceId.Assign(Utf8ToUtf16("SCSI\\ADAPTER\\" + p.serial));
    return info;
  }
  // Ids are padded to four hex digits: 0x12 and 0xAB give VID_0012&PID_00AB.
  char ids[64];
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", p.usbVendorId, p.usbProductId);
  info.ParentDeviceId.Assign(Utf8ToUtf16("USB\\" + std::string(ids) + "\\" + p.serial));
  info.PnpDeviceId.Assign(Utf8ToUtf16("USBSTOR\\DISK&VEN_" + p.vendor + "&PROD_" + p.product + "&REV_" + p.revision +
                                      "\\" + p.serial + "&0"));
  info.UsbVendorId = p.usbVendorId;
  info.UsbProductId = p.usbProductId;
  return info;
}

// The card is due at an absolute tick: at tick 1000 with afterMs 500 it is placed for 1500. The
// handler is called at once, not when the card becomes visible.
void VirtualDrive::PlaceCard(const WorldCard& card, std::uint32_t afterMs) {
  {
    std::lock_guard lock(mutex_);
    core_->Reader().Place(card, clock_.TickMs() + afterMs);
  }
  Notify();
}

void VirtualDrive::TakeCardOff() {
  {
    std::lock_guard lock(mutex_);
    core_->Reader().TakeOff();
  }
  Notify();
}

std::optional<WorldCard> VirtualDrive::CardOnReader() const {
  std::lock_guard lock(mutex_);
  return core_->Reader().CardOn(clock_.TickMs());
}

void VirtualDrive::SetAccessPointsInRange(std::vector<AccessPointInRange> accessPoints) {
  Mutate([&](DriveCore& core) { core.State().accessPointsInRange = std::move(accessPoints); });
}

void VirtualDrive::SetClockSeconds(std::int64_t seconds) {
  Mutate([&](DriveCore& core) { core.SetNowSeconds(seconds); });
}

void VirtualDrive::SetClockOffset(std::int64_t seconds) {
  Mutate([&](DriveCore& core) { core.State().clockOffsetSeconds = seconds; });
}

std::int64_t VirtualDrive::ClockSeconds() const {
  std::lock_guard lock(mutex_);
  return core_->NowSeconds();
}

void VirtualDrive::SetLockState(bool locked, std::uint8_t unlockLevel) {
  Mutate([&](DriveCore& core) {
    core.State().security.locked = locked;
    core.State().security.unlockLevel = unlockLevel;
  });
}

void VirtualDrive::UnlockWith(LogCode event, std::uint8_t unlockLevel) {
  Mutate([&](DriveCore& core) {
    core.State().security.locked = false;
    core.State().security.unlockLevel = unlockLevel;
    core.Log(event);
  });
}

void VirtualDrive::ReplaceLog(std::vector<LogEvent> log) {
  // Drops from the front: a log three events over capacity loses its first three, and one at or
  // below capacity is left whole.
  if (log.size() > kLogCapacity) log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(kLogCapacity));
  Mutate([&](DriveCore& core) { core.State().log = std::move(log); });
}

void VirtualDrive::SetLeMode(bool on) {
  Mutate([&](DriveCore& core) { core.State().security.leMode = on; });
}

void VirtualDrive::SetMasterPasswordByOtherTool(const std::string& password) {
  Mutate([&](DriveCore& core) {
    SecurityState& sec = core.State().security;
    // A longer password is cut to kPasswordBytes; an empty one clears both flags and leaves LE
    // mode as it is.
    sec.masterPassword = password.substr(0, kPasswordBytes);
    sec.masterSet = !password.empty();
    sec.masterSetByOtherTool = !password.empty();
    // The other tools work outside LE mode; their master password takes the drive out of it.
    if (!password.empty()) sec.leMode = false;
  });
}

void VirtualDrive::SetDriveLetters(const std::string& letters) {
  Mutate([&](DriveCore& core) { core.State().presentation.driveLetters = letters; });
}

void VirtualDrive::SetBridgeForm(std::uint32_t form) {
  Mutate([&](DriveCore& core) { core.State().presentation.bridgeForm = form; });
}

void VirtualDrive::SetBusType(std::uint16_t busType) {
  Mutate([&](DriveCore& core) { core.State().presentation.busType = busType; });
}

void VirtualDrive::SetLatencyMs(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  options_.latencyMs = ms;
}

void VirtualDrive::SetReplyDelayMs(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  options_.replyDelayMs = ms;
}

void VirtualDrive::InjectFaults(const FaultPlan& plan) {
  std::lock_guard lock(mutex_);
  faults_ = plan;
  // afterCommands counts from here, so commands seen under an earlier plan do not arm this one.
  commandsSeen_ = 0;
}

FaultPlan VirtualDrive::Faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void VirtualDrive::SetPresent(bool present) {
  std::lock_guard lock(mutex_);
  present_ = present;
  // An unread reply is dropped, so it cannot turn up after the drive is plugged in again.
  if (!present) replies_->Clear();
}

void VirtualDrive::ReleaseStateFile() {
  std::lock_guard lock(mutex_);
  present_ = false;
  replies_->Clear();
  // With the path empty Store writes nothing more, so the file's lock can be let go; a drive made
  // present again would run from memory only.
  options_.statePath.clear();
  options_.heldWhileAlive.reset();
}

bool VirtualDrive::Present() const {
  std::lock_guard lock(mutex_);
  return present_;
}

void VirtualDrive::SetRemovalHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  onRemoved_ = std::move(handler);
}

void VirtualDrive::SetChangeHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  onChanged_ = std::move(handler);
}

DriveState VirtualDrive::Snapshot() const {
  std::lock_guard lock(mutex_);
  return core_->State();
}

std::vector<ReceivedFrame> VirtualDrive::ReceivedFrames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::string VirtualDrive::LastStoreError() const {
  std::lock_guard lock(mutex_);
  return storeError_;
}

}  // namespace rle::vdrive
