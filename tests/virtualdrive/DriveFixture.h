#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "codec/BlockCodec.h"
#include "support/Clock.h"
#include "virtualdrive/DriveState.h"
#include "virtualdrive/VirtualDrive.h"
#include "virtualdrive/RawHost.h"

namespace rle::vdrive::testing {

inline constexpr std::int64_t kDriveStart = 1756684800;  // the drive's clock when the fixture starts

inline Bytes Text(std::string_view text, std::size_t width) {
  Bytes field(width);
  std::copy_n(text.begin(), std::min(text.size(), width), field.begin());
  return field;
}
inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
inline Bytes Le64(std::uint64_t v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// Payload of 0Dh: slot, flags, period, password (32) and 0, comment (120) and 0.
inline Bytes UserPasswordPayload(std::uint8_t slot, std::uint8_t flags, std::uint64_t seconds,
                                 std::string_view password, std::string_view comment) {
  Bytes p{slot, flags};
  Append(p, Le64(seconds));
  Append(p, Text(password, 33));
  Append(p, Text(comment, 121));
  return p;
}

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

  // Reads a data image (command 42h) and decodes it with the host's decoder.
  Bytes ReadImage(std::uint8_t kind) {
    Bytes payload(34);
    payload[0] = kind;
    const auto reply = host->Vendor(0x42, payload);
    EXPECT_TRUE(reply.complete) << "kind " << int(kind);
    Bytes image(81920 + 1);
    image.resize(RunBlockCodec(true, reply.data.data(), reply.data.size(), image.data(), image.size()).length);
    return image;
  }

  FakeClock clock{FakeClock::Mode::Manual};
  std::shared_ptr<VirtualDrive> drive;
  std::unique_ptr<RawHost> host;
};

}  // namespace rle::vdrive::testing
