// A drive whose every answer comes from the fuzz input: once the drive is found, each data-in
// command (reply polls, reply chunks, status and identity reads) is filled from the input, in
// order, and each command's outcome byte is taken from it too. Drives selection, key operations
// and the security log read through the whole host stack.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/DriveClient.h"
#include "device/Enumeration.h"
#include "platform/stack/CommandTarget.h"
#include "platform/virtual/VirtualBus.h"
#include "protocol/KTWSession.h"
#include "protocol/SecurityLogReader.h"
#include "support/Clock.h"
#include "support/Utf.h"
#include "virtualdrive/VirtualDrive.h"

namespace {

using namespace rle;

class FuzzedDrive final : public stack::CommandTarget {
 public:
  explicit FuzzedDrive(std::shared_ptr<vdrive::VirtualDrive> drive) : drive_(std::move(drive)) {}
  // From the first feed on, the input answers everything.
  void Feed(const std::uint8_t* data, std::size_t size) {
    armed_ = true;
    input_ = data;
    left_ = size;
  }

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override {
    if (!armed_) return drive_->ExecuteScsi(command);
    stack::ScsiOutcome outcome;
    if (left_ == 0) {  // the input is used up: the drive is gone, so every loop ends
      outcome.transportError = 1167;
      return outcome;
    }
    const std::uint8_t how = Take();
    if ((how & 0xE0) == 0xE0) {
      outcome.status = 2;  // CHECK CONDITION with fuzzed sense
      outcome.senseLength = static_cast<std::uint8_t>(std::min<std::size_t>(how & 0x1F, outcome.sense.size()));
      Fill(outcome.sense.data(), outcome.senseLength);
      return outcome;
    }
    if (command.direction == stack::DataDirection::In) Fill(command.data.data(), command.data.size());
    outcome.transferred = static_cast<std::uint32_t>(command.data.size());
    if ((how & 0xC0) == 0xC0) outcome.transferred = std::min<std::uint32_t>(outcome.transferred, how & 0x3F);
    return outcome;
  }
  stack::NvmeOutcome ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) override {
    return drive_->ExecuteNvmeAdmin(command);
  }

 private:
  std::uint8_t Take() {
    --left_;
    return *input_++;
  }
  void Fill(std::uint8_t* out, std::size_t n) {
    const std::size_t k = std::min(n, left_);
    std::copy_n(input_, k, out);
    std::fill(out + k, out + n, std::uint8_t{0});
    input_ += k;
    left_ -= k;
  }

  std::shared_ptr<vdrive::VirtualDrive> drive_;
  bool armed_ = false;
  const std::uint8_t* input_ = nullptr;
  std::size_t left_ = 0;
};

// Found once, as the real drive answers; the drive itself is never reached again afterwards.
struct World {
  FakeClock clock{FakeClock::Mode::Auto};
  std::shared_ptr<FuzzedDrive> fuzzed;
  std::shared_ptr<virt::VirtualBus> bus = virt::VirtualBus::Create();
  DriveInfo record;
  bool found = false;

  World() {
    ScopedDefaultClock scoped(clock);
    vdrive::VirtualDriveOptions options;
    options.clock = &clock;
    options.wallClockStart = 1'760'000'000;
    auto drive = std::make_shared<vdrive::VirtualDrive>(vdrive::DemoVendorDrive(), options);
    fuzzed = std::make_shared<FuzzedDrive>(drive);
    bus->Attach("virtual:fuzz", fuzzed, drive->EnumerationRecord());
    TDriveClient client(bus->Environment(), false);
    DriveList list;
    EnumerateDrives(&client, &list, true);
    found = !list.empty() && list.front();
    if (found) record = *list.front();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (!world.found) return 0;
  ScopedDefaultClock scoped(world.clock);
  world.fuzzed->Feed(data, size);
  DriveInfo record = world.record;
  auto& bus = world.bus;

  TKTWSession session(false, &record, bus->Environment());
  DriveHandle handle = kInvalidDriveHandle;
  (void)session.QueryStatus(&record, &handle);
  DriveIdentity identity;
  (void)session.ReadIdentity(identity);
  std::uint64_t seconds = 0;
  (void)session.ReadDriveClock(seconds);
  std::string comment;
  (void)session.ReadComment(comment);
  (void)session.ReadCardList();
  (void)session.ReadUserPasswordList();
  (void)session.ReadAccessPointList();
  (void)session.ScanAccessPoints();
  (void)session.RegisterUserPassword(0, "password1", "fuzz", 0, KeyOptions{});
  (void)session.DeleteCard(0);
  std::vector<std::uint8_t> image;
  DriveHandle logHandle = kInvalidDriveHandle;
  if (session.OpenDrive(&logHandle) == 0) {
    (void)ReadSecurityLogImage(session, &logHandle, image);
    session.CloseDrive(&logHandle);
  }
  world.fuzzed->Feed(nullptr, 0);  // nothing of this input is read after it ends
  return 0;
}
