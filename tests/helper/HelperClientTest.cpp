#include "platform/linux/HelperClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "HelperFixture.h"

namespace rle::helper::test {
namespace {

using linuxdev::HelperTarget;
using rle::DataDirection;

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
    const ssize_t got = ::recv(fd, open.data(), open.size(), 0);
    ASSERT_GT(got, 0);
    linuxdev::helper::Reply answer;
    answer.sequence = linuxdev::helper::ParseRequest({open.data(), static_cast<std::size_t>(got)}).request.sequence;
    const auto ok = linuxdev::helper::EncodeReply(answer);
    ASSERT_EQ(::send(fd, ok.data(), ok.size(), 0), static_cast<ssize_t>(ok.size()));
    ::close(fd);  // gone before the first command
  });
  std::shared_ptr<HelperTarget> target;
  ASSERT_EQ(HelperTarget::Open(linuxdev::ChannelOverSocket(pair[0]), "/dev/sdc", {}, target), 0u);
  helper.join();
  const std::uint8_t tur[6] = {};
  EXPECT_EQ(target->ExecuteScsi({tur, DataDirection::None, {}, 1}).transportError, win_error::kGenFailure);
}

namespace proto = linuxdev::helper;

// What a helper out of step does with the first command after the Open.
enum class Fault { Late, Twice, NextNumber, OtherKind, Malformed, DiesMidReply };

// A helper played by a thread on the other end of a socket pair. It answers the Open, then each
// command with data filled with its turn (1, 2, ...); the first command gets `fault` instead. The
// program's end waits a short grace only, so an answer held back is late within milliseconds.
class FaultyHelper {
 public:
  static constexpr std::chrono::milliseconds kGrace{100};

  explicit FaultyHelper(Fault fault) : fault_(fault) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    client_ = pair[0];
    thread_ = std::thread([this, fd = pair[1]] {
      Serve(fd);
      ::close(fd);
    });
  }
  ~FaultyHelper() {
    Release();
    thread_.join();
  }

  std::unique_ptr<linuxdev::HelperChannel> Channel() { return linuxdev::ChannelOverSocket(client_, -1, kGrace); }
  // A late answer goes out now; returns once the helper has done all it does with the first command.
  void Release() {
    std::unique_lock lock(mutex_);
    released_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return turnsDone_ >= 2 || ended_; });
  }
  // Whether the helper's loop has ended (it read the end of the socket, or died); waits only when it
  // has not, and a bounded time.
  bool Ended() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ended_; });
  }
  int Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool SawEnd() {
    std::lock_guard lock(mutex_);
    return sawEnd_;
  }

 private:
  void Serve(int fd) {
    std::vector<std::uint8_t> message(proto::kMaxMessage + 1);
    for (int turn = 0;; ++turn) {
      const ssize_t got = ::recv(fd, message.data(), message.size(), 0);
      if (got <= 0) {
        // A peer that closes with a reply still unread resets the connection instead.
        Finish(got == 0 || errno == ECONNRESET);
        return;
      }
      {
        std::lock_guard lock(mutex_);
        ++requests_;
      }
      const proto::Request request = proto::ParseRequest({message.data(), static_cast<std::size_t>(got)}).request;
      proto::Reply reply;
      reply.kind = request.kind;
      reply.sequence = request.sequence;
      if (request.direction == DataDirection::In)
        reply.data.assign(request.dataLength, static_cast<std::uint8_t>(turn));
      reply.scsi.transferred = reply.nvme.transferred = static_cast<std::uint32_t>(reply.data.size());
      if (turn == 1 && fault_ == Fault::NextNumber) ++reply.sequence;
      if (turn == 1 && fault_ == Fault::OtherKind) reply.kind = proto::RequestKind::Nvme;
      std::vector<std::vector<std::uint8_t>> out = {proto::EncodeReply(reply)};
      if (turn == 1) {
        switch (fault_) {
          case Fault::Late: {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return released_; });
            break;
          }
          case Fault::Twice: out.push_back(out.front()); break;
          case Fault::Malformed: out.front().pop_back(); break;
          case Fault::DiesMidReply: out.front().resize(out.front().size() / 2); break;
          default: break;
        }
      }
      for (const auto& datagram : out) ::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
      {
        std::lock_guard lock(mutex_);
        turnsDone_ = turn + 1;
      }
      changed_.notify_all();
      if (turn == 1 && fault_ == Fault::DiesMidReply) {
        Finish(false);
        return;
      }
    }
  }
  void Finish(bool sawEnd) {
    std::lock_guard lock(mutex_);
    sawEnd_ = sawEnd;
    ended_ = true;
    changed_.notify_all();
  }

  const Fault fault_;
  int client_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int turnsDone_ = 0;
  int requests_ = 0;
  bool sawEnd_ = false;
  bool ended_ = false;
};

// A missed reply fails the handle for good: no command takes another command's answer, the helper
// sees the end of its socket at once, and nothing more is sent.
TEST(HelperChannelOutOfStep, AMissedReplyFailsTheHandleForGood) {
  const struct {
    const char* what;
    Fault fault;
    bool firstTaken;
  } cases[] = {
      {"answers after the wait", Fault::Late, false},
      {"answers twice", Fault::Twice, true},
      {"numbers its reply for the next request", Fault::NextNumber, false},
      {"answers as to another kind of request", Fault::OtherKind, false},
      {"sends a malformed reply and goes on", Fault::Malformed, false},
      {"dies in the middle of its reply", Fault::DiesMidReply, false},
  };
  const std::uint8_t poll[16] = {0xE2, 0, 0, 0, 0xBA, 0, 1, 0, 0, 0, 0, 0, 4, 0, 0, 0};
  const std::vector<std::uint8_t> untouched(4, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyHelper helper(c.fault);
    std::shared_ptr<HelperTarget> target;
    ASSERT_EQ(HelperTarget::Open(helper.Channel(), "/dev/sdc", {}, target), 0u);

    // No device time: the program waits the grace alone.
    std::vector<std::uint8_t> first(4);
    const stack::ScsiOutcome one = target->ExecuteScsi({poll, DataDirection::In, first, 0});
    EXPECT_EQ(one.transportError, c.firstTaken ? 0u : win_error::kGenFailure);
    EXPECT_EQ(first, c.firstTaken ? std::vector<std::uint8_t>(4, 1) : untouched);
    helper.Release();

    std::vector<std::uint8_t> second(4);
    EXPECT_EQ(target->ExecuteScsi({poll, DataDirection::In, second, 0}).transportError, win_error::kGenFailure);
    EXPECT_EQ(second, untouched) << "took another command's reply";
    std::vector<std::uint8_t> identify(8);
    EXPECT_EQ(target->ExecuteNvmeAdmin({0x06, 0, {1}, DataDirection::In, identify, 0}).transportError,
              win_error::kGenFailure);
    EXPECT_EQ(identify, std::vector<std::uint8_t>(8, 0));
    // The target still lives, yet the helper has read its socket to the end: it can exit.
    EXPECT_TRUE(helper.Ended()) << "the channel stays open";
    if (c.fault != Fault::DiesMidReply) {
      EXPECT_TRUE(helper.SawEnd());
    }
    EXPECT_EQ(helper.Requests(), 2) << "sent after the missed reply";
  }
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
