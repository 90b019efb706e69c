#include <gtest/gtest.h>

#include <random>

#include "DriveFixture.h"

namespace rle::vdrive::testing {
namespace {

using rle::DataDirection;

// Whatever a host sends, the drive answers with a status and never reads or writes outside the
// CDB and the data buffer it was given (the sanitizers watch this).
TEST(RobustnessTest, RandomCdbsOfEveryKnownOperationCode) {
  const std::uint8_t opcodes[] = {0x00, 0x12, 0xA2, 0xE3, 0xE2, 0xEE, 0x85, 0xA1, 0xEA, 0xEB, 0xE6, 0xE4, 0xE5, 0x28};
  std::mt19937 random(1234);
  FakeClock clock(FakeClock::Mode::Manual);
  for (DriveState state : {DemoVendorDrive(), DemoDirectDrive()}) {
    for (std::uint32_t form : {2u, 3u, 4u}) {
      state.presentation.bridgeForm = form;
      VirtualDriveOptions options;
      options.clock = &clock;
      VirtualDrive drive(state, options);
      drive.PlaceCard({1, {1}});
      for (int i = 0; i < 4000; ++i) {
        Bytes cdb(1 + random() % 16);
        for (auto& b : cdb) b = static_cast<std::uint8_t>(random());
        cdb[0] = opcodes[random() % std::size(opcodes)];
        Bytes data(random() % 3 == 0 ? random() % 8 : random() % 700);
        for (auto& b : data) b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 0);
        if (cdb[0] == 0xE3 && data.size() >= 5 && random() % 2 == 0) {
          // A well-formed frame now and then, so the commands behind the frame are reached too.
          const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), 512));
          cdb = RawHost::WriteCdb(n);
          data[0] = static_cast<std::uint8_t>(random() % 0x50);
          data[3] = static_cast<std::uint8_t>(n - 5);
          data[4] = static_cast<std::uint8_t>((n - 5) >> 8);
        }
        stack::ScsiCommand command;
        command.cdb = cdb;
        command.direction = static_cast<DataDirection>(random() % 3);
        command.data = data;
        const auto out = drive.ExecuteScsi(command);
        EXPECT_LE(out.transferred, data.size());
        if (out.status != 0) {
          EXPECT_GT(out.senseLength, 0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace rle::vdrive::testing
