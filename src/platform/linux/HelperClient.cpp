#include "platform/linux/HelperClient.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/DriveAccess.h"
#include "platform/linux/HelperProtocol.h"
#include "support/DebugTrace.h"
#include "support/SecureRandom.h"

namespace rle::linuxdev {

namespace proto = helper;

namespace {

constexpr int kHelperChannel = 3;
constexpr int kGraceMs = 10'000;

class SocketChannel final : public HelperChannel {
 public:
  SocketChannel(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  ~SocketChannel() override {
    ::close(fd_);  // the helper sees the end and exits
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  bool Exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply, int waitMs) override {
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return false;
    pollfd p{fd_, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, waitMs)) < 0 && errno == EINTR) {
    }
    if (ready != 1) return false;
    reply.resize(proto::kMaxMessage + 1);
    ssize_t got;
    while ((got = ::recv(fd_, reply.data(), reply.size(), MSG_TRUNC)) < 0 && errno == EINTR) {
    }
    if (got <= 0 || static_cast<std::size_t>(got) > reply.size()) return false;
    reply.resize(static_cast<std::size_t>(got));
    return true;
  }

 private:
  int fd_;
  pid_t pid_;
};

int WaitMs(std::uint32_t timeoutSeconds) {
  return static_cast<int>(std::min<std::uint32_t>(timeoutSeconds, proto::kMaxTimeoutSeconds)) * 1000 + kGraceMs;
}

void TraceRefusal(const std::string& text) {
  if (TraceEnabled() && !text.empty()) Trace("drive helper: " + text);
}

}  // namespace

std::unique_ptr<HelperChannel> StartHelper(const std::string& helperPath, int& error) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error = errno;
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // dup2 clears close-on-exec on the copy; the original end closes at exec.
  posix_spawn_file_actions_adddup2(&actions, pair[1], kHelperChannel);
  char* const argv[] = {const_cast<char*>(helperPath.c_str()), nullptr};
  char* const envp[] = {nullptr};
  pid_t pid = -1;
  error = posix_spawn(&pid, helperPath.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (error != 0) {
    ::close(pair[0]);
    return nullptr;
  }
  return std::make_unique<SocketChannel>(pair[0], pid);
}

std::unique_ptr<HelperChannel> ChannelOverSocket(int socket, int helper) {
  return std::make_unique<SocketChannel>(socket, helper);
}

ResultCode HelperTarget::Open(std::unique_ptr<HelperChannel> channel, const std::string& node, NodeIdentity identity,
                              std::shared_ptr<HelperTarget>& target, std::string* refusal) {
  target.reset();
  if (!channel) return win_error::kGenFailure;
  std::vector<std::uint8_t> reply;
  if (!channel->Exchange(proto::EncodeOpen(node), reply, kGraceMs)) return win_error::kGenFailure;
  const auto parsed = proto::ParseReply(reply, proto::RequestKind::Open);
  if (!parsed) return win_error::kGenFailure;
  if (parsed->code != kResultSuccess) {
    TraceRefusal(parsed->text);
    if (refusal) *refusal = parsed->text;
    return parsed->code;
  }
  target.reset(new HelperTarget(std::move(channel), identity));
  return kResultSuccess;
}

stack::ScsiOutcome HelperTarget::ExecuteScsi(const stack::ScsiCommand& command) {
  stack::ScsiOutcome failed{win_error::kGenFailure, 0, {}, 0, 0};
  if (command.cdb.empty() || command.cdb.size() > 16 || command.data.size() > proto::kMaxTransfer)
    return stack::ScsiOutcome{win_error::kInvalidParameter, 0, {}, 0, 0};
  std::vector<std::uint8_t> request = proto::EncodeScsi(command);
  std::vector<std::uint8_t> reply;
  bool answered;
  {
    std::lock_guard lock(mutex_);
    answered = channel_->Exchange(request, reply, WaitMs(command.timeoutSeconds));
  }
  SecureWipe(request.data(), request.size());  // may hold a password
  if (!answered) return failed;
  auto parsed = proto::ParseReply(reply, proto::RequestKind::Scsi);
  SecureWipe(reply.data(), reply.size());
  if (!parsed) return failed;
  TraceRefusal(parsed->text);
  if (parsed->code != kResultSuccess || command.direction != stack::DataDirection::In) {
    if (!parsed->data.empty()) return failed;
    return parsed->scsi;
  }
  if (parsed->data.size() > command.data.size()) {
    SecureWipe(parsed->data.data(), parsed->data.size());
    return failed;
  }
  std::copy(parsed->data.begin(), parsed->data.end(), command.data.begin());
  SecureWipe(parsed->data.data(), parsed->data.size());
  return parsed->scsi;
}

stack::NvmeOutcome HelperTarget::ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) {
  stack::NvmeOutcome failed{win_error::kGenFailure, 0, 0, 0};
  if (command.data.size() > proto::kMaxTransfer) return stack::NvmeOutcome{win_error::kInvalidParameter, 0, 0, 0};
  std::vector<std::uint8_t> request = proto::EncodeNvme(command);
  std::vector<std::uint8_t> reply;
  bool answered;
  {
    std::lock_guard lock(mutex_);
    answered = channel_->Exchange(request, reply, WaitMs(command.timeoutSeconds));
  }
  SecureWipe(request.data(), request.size());
  if (!answered) return failed;
  auto parsed = proto::ParseReply(reply, proto::RequestKind::Nvme);
  SecureWipe(reply.data(), reply.size());
  if (!parsed) return failed;
  TraceRefusal(parsed->text);
  if (parsed->code != kResultSuccess || command.direction != stack::DataDirection::In) {
    if (!parsed->data.empty()) return failed;
    return parsed->nvme;
  }
  if (parsed->data.size() > command.data.size()) {
    SecureWipe(parsed->data.data(), parsed->data.size());
    return failed;
  }
  std::copy(parsed->data.begin(), parsed->data.end(), command.data.begin());
  SecureWipe(parsed->data.data(), parsed->data.size());
  return parsed->nvme;
}

std::string HelperPathFor(const std::string& programFile) {
  const std::filesystem::path program(programFile);
  return (program.parent_path().parent_path() / "libexec" / "registerle" / "registerle-helper").string();
}

std::optional<std::string> InstalledDriveHelper() {
  if (::geteuid() == 0) return std::nullopt;
  const AccessProbe probe = RealAccessProbe();
  if (HasEffectiveCapability(probe.processStatus(), kCapSysRawio)) return std::nullopt;
  const std::string path = HelperPathFor(probe.executable());
  struct stat st {};
  // Its existence decides, not whether this user may run it: a user outside the group is told so.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

}  // namespace rle::linuxdev
