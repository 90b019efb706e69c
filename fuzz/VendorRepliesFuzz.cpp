// A drive whose every answer comes from the fuzz input: once the drive is found, each data-in
// command (reply polls, reply chunks, status and identity reads) is filled from the input, in
// order, and each command's outcome byte is taken from it too. Drives selection, key operations
// and the security log read through the whole host stack.
//
// The same bytes are also a reply the drive's own reply channel sends, in chunks of a size and after
// a delay the input chooses: the host's chunk reader must hand over exactly those bytes, or refuse as
// documented (a refusal, a chunk too long, a reply larger than the buffer, a drive that never answers)
// without writing past the buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "device/CdbForms.h"
#include "device/DriveClient.h"
#include "device/Enumeration.h"
#include "platform/stack/CommandTarget.h"
#include "platform/virtual/VirtualBus.h"
#include "protocol/KTWSession.h"
#include "protocol/SecurityLogReader.h"
#include "protocol/VendorCommand.h"
#include "support/Clock.h"
#include "support/Utf.h"
#include "virtualdrive/ReplyChannel.h"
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

// Answers the vendor frame exchange from the drive's reply channel: every new frame posts the armed
// reply, a continue frame moves to the next chunk, the status and read CDBs take what is waiting.
class EchoDrive final : public stack::CommandTarget {
 public:
  explicit EchoDrive(Clock& clock) : clock_(clock) {}
  void Arm(std::span<const std::uint8_t> reply, bool valid, const vdrive::ReplyChannel::Shape& shape) {
    reply_.assign(reply.begin(), reply.end());
    valid_ = valid;
    shape_ = shape;
    channel_.Clear();
  }

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override {
    stack::ScsiOutcome outcome;
    const auto is = [&](const cdb::Cdb& form) {
      return std::equal(command.cdb.begin(), command.cdb.end(), form.View().begin(), form.View().end());
    };
    const std::uint64_t now = clock_.TickMs();
    const auto size = static_cast<std::uint32_t>(command.data.size());
    if (command.direction == stack::DataDirection::Out && size >= vendor::kFrameHeader && is(cdb::VendorWrite(size))) {
      if (command.data[0] == vendor::kContinueCode) {
        channel_.Continue();
      } else {
        vdrive::ReplyChannel::Shape shape = shape_;
        shape.readyAtMs += now;
        channel_.Post(reply_, valid_, shape);
      }
      outcome.transferred = size;
    } else if (command.direction == stack::DataDirection::In && size == 4 && is(cdb::VendorReplyStatus())) {
      const std::uint32_t pending = channel_.PendingCount(now);
      for (int i = 0; i < 4; ++i)
        command.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(pending >> (8 * i));
      outcome.transferred = 4;
    } else if (command.direction == stack::DataDirection::In && is(cdb::VendorReplyRead(size))) {
      outcome.transferred = channel_.Read(now, command.data);
      if (outcome.transferred == 0) outcome.transportError = 1167;  // nothing was waiting: a host error
    } else {
      outcome.transportError = 1;  // no other command belongs to this exchange
    }
    return outcome;
  }

 private:
  Clock& clock_;
  vdrive::ReplyChannel channel_;
  std::vector<std::uint8_t> reply_;
  bool valid_ = true;
  vdrive::ReplyChannel::Shape shape_;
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

    DriveInfo echoRecord = drive->EnumerationRecord();
    echoRecord.DriveLetters.Assign(u"");  // opened by its path
    bus->Attach("virtual:echo", echo, echoRecord);
    echoRecord.Path.Assign(u"virtual:echo");
    echoClient = std::make_unique<TDriveClient>(bus->Environment(), false);
    echoOpen = echoClient->OpenDrive(&echoRecord, &echoHandle) == kResultSuccess;
  }

  std::shared_ptr<EchoDrive> echo = std::make_shared<EchoDrive>(clock);
  std::unique_ptr<TDriveClient> echoClient;
  DriveHandle echoHandle = kInvalidDriveHandle;
  bool echoOpen = false;
};

// The reply channel's chunks read back by the host's chunk reader.
void CheckReplyRoundTrip(World& world, const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const std::uint8_t how = data[0];
  vdrive::ReplyChannel::Shape shape;
  shape.chunkData = 1 + data[1] % (vdrive::ReplyChannel::kMaxChunk - 1);
  shape.readyAtMs = data[2] % 64;  // well inside the timeout below
  shape.neverReady = (how & 0x07) == 0x01;
  shape.invalidFlags = (how & 0x07) == 0x02;
  if ((how & 0x07) == 0x03) shape.announceLength = vendor::kChunkSize + 1 + data[3] % 64;
  const bool valid = (how & 0x07) != 0x04;
  const std::span<const std::uint8_t> reply(data + 4, std::min<std::size_t>(size - 4, 8192));
  // The buffer: as long as the reply, shorter or longer by what the input says, or none at all.
  const bool drop = (how & 0x18) == 0x18;
  std::size_t capacity = reply.size();
  if ((how & 0x18) == 0x08) capacity -= std::min<std::size_t>(capacity, 1 + data[3] % 16);
  if ((how & 0x18) == 0x10) capacity += 1 + data[3] % 16;
  world.echo->Arm(reply, valid, shape);

  // Exactly `capacity` bytes on the heap, so a store past them is caught.
  std::unique_ptr<std::uint8_t[]> buffer(drop ? nullptr : new std::uint8_t[capacity]);
  constexpr std::uint32_t kUntouched = 0xFFFFFFFF;
  std::uint32_t length = kUntouched;
  TVendorCommand command(world.echoClient.get(), &world.echoHandle, vendor::Word(0x1E, 1 + (how >> 5) % 2));
  const ResultCode code = command.Execute(nullptr, 0, buffer.get(), drop ? 0 : capacity, length, 100);

  ResultCode expected = kResultSuccess;
  if (shape.neverReady)
    expected = kResultVendorTimeout;
  else if (shape.announceLength > 0)
    expected = kResultVendorChunkTooLong;
  else if (!valid || shape.invalidFlags)
    expected = kResultVendorInvalidReply;
  else if (!drop && reply.size() > capacity)
    expected = kResultVendorReplyOverflow;
  if (code != expected) __builtin_trap();
  if (code != kResultSuccess) {
    if (length != kUntouched) __builtin_trap();  // written only once the last chunk has arrived
    return;
  }
  if (length != reply.size()) __builtin_trap();
  if (!drop && !std::equal(reply.begin(), reply.end(), buffer.get())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (!world.found || !world.echoOpen) std::abort();
  ScopedDefaultClock scoped(world.clock);
  CheckReplyRoundTrip(world, data, size);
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
