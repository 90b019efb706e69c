#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "support/Clock.h"
#include "virtualdrive/DriveState.h"
#include "virtualdrive/VirtualDrive.h"
#include "virtualdrive/RawHost.h"

namespace rle::vdrive::testing {

inline constexpr std::int64_t kDriveStart = 1756684800;  // the drive's clock when the fixture starts

// A drive on a manual fake clock, with a raw host talking to it.
class DriveFixture : public ::testing::Test {
 protected:
  explicit DriveFixture(DriveState state = DemoVendorDrive()) {
    VirtualDriveOptions options;
    options.clock = &clock;
    options.wallClockStart = kDriveStart;
    drive = std::make_shared<VirtualDrive>(std::move(state), options);
    host = std::make_unique<RawHost>(*drive);
  }

  FakeClock clock{FakeClock::Mode::Manual};
  std::shared_ptr<VirtualDrive> drive;
  std::unique_ptr<RawHost> host;
};

}  // namespace rle::vdrive::testing
