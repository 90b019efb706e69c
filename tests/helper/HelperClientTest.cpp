#include "platform/linux/HelperClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "HelperFixture.h"

namespace rle::helper::test {
namespace {

using linuxdev::HelperTarget;
using stack::DataDirection;

// The program's side against a helper session served on the other end of a socket pair.
class HelperClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<linuxdev::HelperChannel> Connect() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    server_ = std::thread([this, fd = pair[1]] {
      served_ = Serve(fd, session_);
      ::close(fd);
    });
    return linuxdev::ChannelOverSocket(pair[0]);
  }
  void Finish() {
    if (server_.joinable()) server_.join();
  }
  ~HelperClientTest() override { Finish(); }

  HelperWorld world_;
  HelperSession session_{world_.System()};
  std::thread server_;
  int served_ = -1;
};

TEST_F(HelperClientTest, CommandsCrossToTheHelperAndBack) {
  std::shared_ptr<HelperTarget> target;
  ASSERT_EQ(HelperTarget::Open(Connect(), "/dev/sdc", {4, 2}, target), 0u);
  EXPECT_EQ(target->DiskNumber(), 2);
  EXPECT_EQ(target->PortNumber(), 4);

  std::vector<std::uint8_t> status(4);
  const std::uint8_t poll[16] = {0xE2, 0, 0, 0, 0xBA, 0, 1, 0, 0, 0, 0, 0, 4, 0, 0, 0};
  const stack::ScsiOutcome outcome = target->ExecuteScsi({poll, DataDirection::In, status, 1});
  EXPECT_EQ(outcome.transportError, 0u);
  EXPECT_EQ(outcome.transferred, 4u);
  EXPECT_EQ(status, std::vector<std::uint8_t>(4, 0xA5));

  const std::uint8_t write10[10] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  std::vector<std::uint8_t> sector(512);
  EXPECT_EQ(target->ExecuteScsi({write10, DataDirection::Out, sector, 1}).transportError, win_error::kAccessDenied);
  target.reset();  // closing the channel ends the helper's session cleanly
  Finish();
  EXPECT_EQ(served_, 0);
}

TEST_F(HelperClientTest, TheHelpersRefusalReachesTheCaller) {
  std::shared_ptr<HelperTarget> target;
  std::string refusal;
  EXPECT_EQ(HelperTarget::Open(Connect(), "/dev/sdb", {}, target, &refusal), win_error::kAccessDenied);
  EXPECT_FALSE(target);
  EXPECT_EQ(refusal, "/dev/sdb is not a supported drive (QV-DKL)");
}

TEST_F(HelperClientTest, AHelperThatDiesIsAFailureNotAHang) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  std::thread helper([fd = pair[1]] {
    std::vector<std::uint8_t> open(300);
    ASSERT_GT(::recv(fd, open.data(), open.size(), 0), 0);
    const auto ok = linuxdev::helper::EncodeReply({});
    ASSERT_EQ(::send(fd, ok.data(), ok.size(), 0), static_cast<ssize_t>(ok.size()));
    ::close(fd);  // gone before the first command
  });
  std::shared_ptr<HelperTarget> target;
  ASSERT_EQ(HelperTarget::Open(linuxdev::ChannelOverSocket(pair[0]), "/dev/sdc", {}, target), 0u);
  helper.join();
  const std::uint8_t tur[6] = {};
  EXPECT_EQ(target->ExecuteScsi({tur, DataDirection::None, {}, 1}).transportError, win_error::kGenFailure);
}

TEST(HelperProcess, TheBuiltHelperStartsOverItsSocketAndRefusesWhatIsNoDrive) {
  int error = 0;
  auto channel = linuxdev::StartHelper(RLE_HELPER_BINARY, error);
  ASSERT_TRUE(channel) << std::strerror(error);
  std::shared_ptr<HelperTarget> target;
  std::string refusal;
  EXPECT_EQ(HelperTarget::Open(std::move(channel), "/dev/null", {}, target, &refusal), win_error::kAccessDenied);
  EXPECT_EQ(refusal, "/dev/null is not a disk");

  EXPECT_FALSE(linuxdev::StartHelper("/nonexistent/registerle-helper", error));
  EXPECT_EQ(error, ENOENT);
  const auto plain = std::filesystem::temp_directory_path() / "rle-helper-not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(linuxdev::StartHelper(plain.string(), error));
  EXPECT_EQ(error, EACCES);
  std::filesystem::remove(plain);
}

TEST(HelperProcess, TheHelperLivesInLibexecBesideTheProgramsBin) {
  EXPECT_EQ(linuxdev::HelperPathFor("/usr/bin/registerle"), "/usr/libexec/registerle/registerle-helper");
  EXPECT_EQ(linuxdev::HelperPathFor("/opt/rle/bin/RegisterLE"), "/opt/rle/libexec/registerle/registerle-helper");
}

}  // namespace
}  // namespace rle::helper::test
