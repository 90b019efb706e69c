/*
 * Checks how StackPlatform turns Windows-style control requests into SCSI and NVMe commands for a
 * target, and how it writes the outcome back. The fixture opens the path "dev", which MapResolver
 * leads to a ScriptedTarget. Tests build a raw request, send it through Call, and then inspect
 * both the bytes of the request and the commands the target recorded. One buffer serves as input
 * and output, so a comparison with an earlier copy shows whether a failed call wrote anything.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "device/IoRequests.h"
#include "device/ScriptedTarget.h"
#include "platform/stack/StackPlatform.h"

namespace rle::testing {
namespace {

using stack::StackPlatform;

class MapResolver : public stack::TargetResolver {
 public:
  std::map<std::string, std::shared_ptr<stack::CommandTarget>> targets;
  // The code for a path that is not in the map. Tests change it to see that Open passes the
  // resolver's own error on.
  ResultCode failure = win_error::kFileNotFound;
  ResultCode Resolve(const std::string& path, std::shared_ptr<stack::CommandTarget>& target) override {
    auto it = targets.find(path);
    if (it == targets.end()) return failure;
    target = it->second;
    return kResultSuccess;
  }
};

class StackModel : public ::testing::Test {
 protected:
  void SetUp() override {
    resolver->targets["dev"] = target;
    ASSERT_EQ(platform.Open("dev", handle), 0u);
  }
  // One control call on a request of `size` bytes used as input and output.
  ResultCode Call(std::uint32_t code, std::vector<std::uint8_t>& request) {
    std::uint32_t returned = 0;
    const auto size = static_cast<std::uint32_t>(request.size());
    return platform.Control(handle, code, request.data(), size, request.data(), size, returned);
  }
  // Lays out a request as header, 32 sense bytes, then data. Sense starts at byte 60 and data at
  // 92, so a 36-byte transfer makes a request of 128 bytes.
  std::vector<std::uint8_t> ScsiRequest(std::initializer_list<std::uint8_t> cdb, std::uint8_t dataIn,
                                        std::uint32_t length) {
    std::vector<std::uint8_t> request(io::kScsiRequestHeader + length);
    io::ScsiPassThrough h{};
    h.Length = 56;
    h.CdbLength = static_cast<std::uint8_t>(cdb.size());
    h.SenseInfoLength = 32;
    h.DataIn = dataIn;
    h.DataTransferLength = length;
    h.TimeOutValue = 1;
    h.DataBufferOffset = io::kScsiRequestHeader;
    h.SenseInfoOffset = io::kScsiSenseOffset;
    std::copy(cdb.begin(), cdb.end(), h.Cdb);
    io::Store(request.data(), h);
    return request;
  }
  // The 48-byte header is followed directly by the data. The command goes into the last used task
  // file register, index 6, which holds the status once the call returns.
  std::vector<std::uint8_t> AtaRequest(std::uint8_t command, std::uint16_t flags, std::uint32_t length) {
    std::vector<std::uint8_t> request(sizeof(io::AtaPassThroughEx) + length);
    io::AtaPassThroughEx h{};
    h.Length = 48;
    h.AtaFlags = flags;
    h.DataTransferLength = length;
    h.TimeOutValue = 1;
    h.DataBufferOffset = 48;
    h.CurrentTaskFile[6] = command;
    io::Store(request.data(), h);
    return request;
  }

  std::shared_ptr<MapResolver> resolver = std::make_shared<MapResolver>();
  std::shared_ptr<ScriptedTarget> target = std::make_shared<ScriptedTarget>();
  // Declared after resolver, since members are initialised in this order and the platform takes
  // the resolver in its constructor.
  StackPlatform platform{resolver};
  DriveHandle handle = kInvalidDriveHandle;
};

TEST_F(StackModel, HandlesAreDistinctAndCloseOnce) {
  DriveHandle second = kInvalidDriveHandle;
  ASSERT_EQ(platform.Open("dev", second), 0u);
  EXPECT_NE(second, handle);
  EXPECT_EQ(platform.OpenHandleCount(), 2u);
  EXPECT_EQ(platform.Close(second), 0u);
  EXPECT_EQ(platform.Close(second), win_error::kInvalidHandle);
  // A nonzero start value shows that the failing call itself resets the count. The handle of the
  // refused Open below is tested the same way.
  std::uint32_t returned = 7;
  EXPECT_EQ(platform.Control(second, io::kIoctlScsiGetAddress, nullptr, 0, nullptr, 0, returned),
            win_error::kInvalidHandle);
  EXPECT_EQ(returned, 0u);

  resolver->failure = win_error::kAccessDenied;
  DriveHandle denied = 5;
  EXPECT_EQ(platform.Open("other", denied), win_error::kAccessDenied);
  EXPECT_EQ(denied, kInvalidDriveHandle);
}

TEST_F(StackModel, MalformedRequestsFailAndWriteNothing) {
  struct Case {
    const char* name;
    std::uint32_t code;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    ResultCode expected;
  };
  // Each case spoils one header field of a valid 128-byte request. Data of 200 bytes from offset
  // 92 would end at 292, and 32 sense bytes from offset 120 would end at 152. A CDB has room for
  // 16 bytes, and direction 3 is none of in, out or unspecified.
  const std::vector<Case> cases = {
      {"scsi length", io::kIoctlScsiPassThrough, [](auto& r) { r[0] = 44; }, win_error::kInvalidParameter},
      {"scsi cdb length", io::kIoctlScsiPassThrough, [](auto& r) { r[6] = 17; }, win_error::kInvalidParameter},
      {"scsi data outside", io::kIoctlScsiPassThrough, [](auto& r) { r[12] = 200; }, win_error::kInvalidParameter},
      {"scsi sense outside", io::kIoctlScsiPassThrough, [](auto& r) { r[32] = 120; }, win_error::kInvalidParameter},
      {"scsi direction", io::kIoctlScsiPassThrough, [](auto& r) { r[8] = 3; }, win_error::kInvalidParameter},
      {"unknown control code", 0x12345, [](auto&) {}, win_error::kNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = ScsiRequest({0x12, 0, 0, 0, 36, 0}, 1, 36);
    c.spoil(request);
    const auto before = request;
    EXPECT_EQ(Call(c.code, request), c.expected);
    EXPECT_EQ(request, before);
  }
  // Checked after the loop: the requests were refused before a command reached the target.
  EXPECT_TRUE(target->ScsiCalls().empty());
  std::vector<std::uint8_t> tiny(20);
  EXPECT_EQ(Call(io::kIoctlScsiPassThrough, tiny), win_error::kInvalidParameter);
  // The address answer takes 8 bytes, so 4 are too few. This is reported as a short buffer, unlike
  // the cut SCSI header above, which is a bad parameter.
  EXPECT_EQ(Call(io::kIoctlScsiGetAddress, tiny = std::vector<std::uint8_t>(4)), win_error::kInsufficientBuffer);
}

TEST_F(StackModel, ScsiWritesStatusSenseAndShortTransferBack) {
  target->onScsi = [](const stack::ScsiCommand& c) {
    auto o = DescriptorSense(0x03);
    o.sense[2] = 0x11;
    o.senseLength = 40;  // more than there is room for: cut to the request's sense length
    c.data[0] = 0x99;
    o.transferred = 1;
    return o;
  };
  auto request = ScsiRequest({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 1, 512);
  // A check condition still counts as a successful call: the device answered, and the caller finds
  // the failure in the status and sense fields.
  ASSERT_EQ(Call(io::kIoctlScsiPassThrough, request), 0u);
  const auto h = io::Load<io::ScsiPassThrough>(request.data());
  EXPECT_EQ(h.ScsiStatus, 2);
  EXPECT_EQ(h.SenseInfoLength, 32);
  EXPECT_EQ(h.DataTransferLength, 1u);
  EXPECT_EQ(request[60], 0x72);
  EXPECT_EQ(request[61], 0x03);
  EXPECT_EQ(request[62], 0x11);
  // Data starts after the 32 sense bytes at 60 to 91. Sense written at its full 40 bytes would
  // have run over it.
  EXPECT_EQ(request[92], 0x99);
  EXPECT_EQ(target->ScsiCalls()[0].cdb.size(), 10u);
}

TEST_F(StackModel, TransportErrorFailsTheCall) {
  target->onScsi = [](const stack::ScsiCommand& c) {
    // The target has already written data when it reports the timeout. The comparison below
    // demands that this byte does not reach the caller's request.
    c.data[0] = 1;
    return stack::ScsiOutcome{win_error::kSemTimeout, 0, {}, 0, 0};
  };
  auto request = ScsiRequest({0x12, 0, 0, 0, 36, 0}, 1, 36);
  const auto before = request;
  EXPECT_EQ(Call(io::kIoctlScsiPassThrough, request), win_error::kSemTimeout);
  EXPECT_EQ(request, before);
}

TEST_F(StackModel, AtaRegistersComeFromTheReturnDescriptor) {
  target->onScsi = [](const stack::ScsiCommand&) {
    stack::ScsiOutcome o;
    o.status = 2;
    o.sense[0] = 0x72;
    o.sense[1] = 0x01;
    o.sense[7] = 14;
    // Registers sit at the odd offsets from 3 to 11, followed by device and status at 12 and 13.
    // The even bytes between them are the upper halves of 48-bit values. With the 8-byte sense
    // header this makes the 22 bytes of senseLength.
    const std::uint8_t descriptor[14] = {0x09, 0x0C, 0, 0x04, 0, 0x01, 0, 0x22, 0, 0x33, 0, 0x44, 0xE0, 0x51};
    std::memcpy(&o.sense[8], descriptor, sizeof descriptor);
    o.senseLength = 22;
    return o;
  };
  auto request = AtaRequest(0xF1, io::kAtaFlagDrdyRequired | io::kAtaFlagDataOut, 512);
  ASSERT_EQ(Call(io::kIoctlAtaPassThrough, request), 0u);
  const auto h = io::Load<io::AtaPassThroughEx>(request.data());
  EXPECT_EQ(h.CurrentTaskFile[0], 0x04);  // error
  EXPECT_EQ(h.CurrentTaskFile[1], 0x01);
  EXPECT_EQ(h.CurrentTaskFile[2], 0x22);
  EXPECT_EQ(h.CurrentTaskFile[3], 0x33);
  EXPECT_EQ(h.CurrentTaskFile[4], 0x44);
  EXPECT_EQ(h.CurrentTaskFile[5], 0xE0);
  EXPECT_EQ(h.CurrentTaskFile[6], 0x51);  // status
  const auto call = target->ScsiCalls().back();
  // The ATA command is wrapped in a 16-byte SCSI pass-through CDB with the command at byte 14. The
  // second byte, 0x0A, is protocol 5, data out, shifted left by one.
  EXPECT_EQ(call.cdb, (std::vector<std::uint8_t>{0x85, 0x0A, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0}));
  EXPECT_EQ(call.dataOut.size(), 512u);

  // Good status reads as ready; a device without ATA refuses the request.
  target->onScsi = nullptr;
  request = AtaRequest(0xE5, io::kAtaFlagDrdyRequired | io::kAtaFlagDataIn, 0);
  ASSERT_EQ(Call(io::kIoctlAtaPassThrough, request), 0u);
  EXPECT_EQ(request[46], 0x50);
  EXPECT_EQ(target->ScsiCalls().back().cdb[2], 0x20);  // non-data asks for the registers back
  // Illegal request with an unknown opcode means that the device does not understand the wrapper,
  // so the call itself fails. The aborted command further down is an ATA result: the call succeeds
  // and the registers show an error.
  target->onScsi = [](const auto&) { return FixedSense(0x05, 0x20); };
  EXPECT_EQ(Call(io::kIoctlAtaPassThrough, request), win_error::kNotSupported);
  target->onScsi = [](const auto&) { return FixedSense(0x0B); };
  ASSERT_EQ(Call(io::kIoctlAtaPassThrough, request), 0u);
  EXPECT_EQ(request[46], 0x51);
  EXPECT_EQ(request[40], 0x04);
}

TEST_F(StackModel, NvmeRequestsAreChecked) {
  std::vector<std::uint8_t> command(io::kProtocolRequestHeader);
  io::StorageProtocolCommand h{};
  h.Version = 1;
  h.Length = 84;
  h.ProtocolType = 3;
  h.CommandLength = 64;
  h.CommandSpecific = 1;
  io::Store(command.data(), h);
  EXPECT_EQ(Call(io::kIoctlStorageProtocolCommand, command), 0u);
  h.Version = 2;
  io::Store(command.data(), h);
  EXPECT_EQ(Call(io::kIoctlStorageProtocolCommand, command), win_error::kInvalidParameter);
  h.Version = 1;
  h.ProtocolType = 2;
  io::Store(command.data(), h);
  EXPECT_EQ(Call(io::kIoctlStorageProtocolCommand, command), win_error::kNotSupported);
  h.ProtocolType = 3;
  h.DataFromDeviceTransferLength = 64;
  // Only the data range is wrong now, as version and protocol type are valid again.
  h.DataFromDeviceBufferOffset = 208;  // 208 + 64 is past the 212-byte request
  io::Store(command.data(), h);
  EXPECT_EQ(Call(io::kIoctlStorageProtocolCommand, command), win_error::kInvalidParameter);

  std::vector<std::uint8_t> query(io::kPropertyQueryLength);
  io::StoragePropertyQuery q{};
  q.PropertyId = 49;
  q.Specific.ProtocolType = 3;
  q.Specific.DataType = 1;
  q.Specific.ProtocolDataOffset = 4000;  // data would end past the buffer
  q.Specific.ProtocolDataLength = 4096;
  io::Store(query.data(), q);
  EXPECT_EQ(Call(io::kIoctlStorageQueryProperty, query), win_error::kInvalidParameter);
  // The bad offset is still in place, yet the answer changes to not supported, so the property is
  // judged before the range.
  q.PropertyId = 0;
  io::Store(query.data(), q);
  EXPECT_EQ(Call(io::kIoctlStorageQueryProperty, query), win_error::kNotSupported);

  std::vector<std::uint8_t> miniport(io::kNvmeMiniportHeader);
  EXPECT_EQ(Call(io::kIoctlScsiMiniport, miniport), win_error::kNotSupported);  // no signature
  // Only the first, valid command got through to the target; the refused ones stopped in the
  // platform.
  EXPECT_EQ(target->NvmeCalls().size(), 1u);
}

TEST_F(StackModel, DeviceNumberNeedsANumberedTarget) {
  // Twelve bytes are enough for the answer, so the refusal comes from the target having no number.
  std::vector<std::uint8_t> answer(12);
  EXPECT_EQ(Call(io::kIoctlStorageGetDeviceNumber, answer), win_error::kNotSupported);
}

}  // namespace
}  // namespace rle::testing
