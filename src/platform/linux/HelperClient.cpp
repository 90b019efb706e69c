/*
 * Runs the drive helper as a child process and passes drive commands to it over a socket, one
 * request and one reply at a time. StartHelper makes the channel, and HelperTarget::Open sends the
 * first request on it; only a success reply yields a target. The two Execute methods then work
 * under one mutex, through Call for the exchange and TakeData for the returned bytes. A missing or
 * mismatched reply closes the channel for good, because a late reply could otherwise be taken for
 * the answer to a later command.
 */
#include "platform/linux/HelperClient.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <chrono>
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

// The descriptor at which the helper is given its end of the socket. Descriptors 0 and 1 go to
// /dev/null.
constexpr int kHelperChannel = 3;
// The Open goes before any target exists; the target numbers its commands from the next one on.
constexpr std::uint32_t kOpenSequence = 1;

// Whether the socket has something to read (a datagram or the helper's end) within `wait`.
bool Readable(int fd, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so signals cannot stretch the wait: a 5 second wait interrupted
  // after 2 seconds polls again for 3.
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    // A deadline already past is clamped to 0, since a negative timeout would make poll wait
    // without end.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready >= 0) return ready == 1;
    if (errno != EINTR) return false;
  }
}

class SocketChannel final : public HelperChannel {
 public:
  // Takes over the socket and the child: the destructor closes the one and reaps the other.
  SocketChannel(int fd, pid_t pid, std::chrono::milliseconds grace) : fd_(fd), pid_(pid), grace_(grace) {}
  ~SocketChannel() override {
    // The socket must close before the wait, because its end is what makes the helper exit. A pid
    // of 0 or less means there is no child to wait for.
    Close();
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  bool Exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
                std::uint32_t timeoutSeconds) override {
    if (fd_ < 0) return false;
    // Anything waiting before the request goes out answers nothing that was asked: a helper out of
    // step, or its end.
    if (Readable(fd_, std::chrono::milliseconds{0})) return Fail();
    // MSG_NOSIGNAL turns a helper that has gone into an error return instead of a SIGPIPE that
    // could end the program.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return Fail();
    // The requested time is capped, then the grace is added for the helper's own work. A request
    // with 0 seconds, like the Open, waits for the grace alone.
    const auto wait = std::chrono::seconds{std::min(timeoutSeconds, proto::kMaxTimeoutSeconds)} + grace_;
    if (!Readable(fd_, wait)) return Fail();
    reply.resize(proto::kMaxMessage + 1);
    ssize_t got;
    while ((got = ::recv(fd_, reply.data(), reply.size(), MSG_TRUNC)) < 0 && errno == EINTR) {
    }
    // MSG_TRUNC gives the datagram's whole length: one too long for the buffer is seen, not cut.
    if (got <= 0 || static_cast<std::size_t>(got) > reply.size()) return Fail();
    reply.resize(static_cast<std::size_t>(got));
    return true;
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);  // the helper sees the end and exits
    fd_ = -1;
  }

 private:
  // A failure is final: with the descriptor at -1, every later Exchange returns false at once.
  bool Fail() {
    Close();
    return false;
  }

  int fd_;
  pid_t pid_;
  std::chrono::milliseconds grace_;
};

void TraceRefusal(const std::string& text) {
  if (TraceEnabled() && !text.empty()) Trace("drive helper: " + text);
}

}  // namespace

// Returns null with an errno value in error, or a channel with error set to 0.
std::unique_ptr<HelperChannel> StartHelper(const std::string& helperPath, int& error) {
  int pair[2];
  // SOCK_SEQPACKET keeps message boundaries, so one receive takes one whole reply. Close-on-exec
  // keeps this process's end out of the helper, which would otherwise hold its own peer open and
  // never see the end.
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
  // The helper gets an empty environment, so none of the user's variables reach it.
  char* const envp[] = {nullptr};
  pid_t pid = -1;
  // The helper starts with default signal handling and nothing blocked, whatever the program set up
  // for itself (the command line ignores SIGPIPE).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn returns its error instead of setting errno.
  error = posix_spawn(&pid, helperPath.c_str(), &actions, &attributes, argv, envp);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  // The helper's end is closed here by now whatever the outcome. If this process kept it, the
  // helper's exit would not show as an end on the other socket.
  if (error != 0) {
    ::close(pair[0]);
    return nullptr;
  }
  return std::make_unique<SocketChannel>(pair[0], pid, kHelperReplyGrace);
}

std::unique_ptr<HelperChannel> ChannelOverSocket(int socket, int helper, std::chrono::milliseconds grace) {
  return std::make_unique<SocketChannel>(socket, helper, grace);
}

ResultCode HelperTarget::Open(std::unique_ptr<HelperChannel> channel, const std::string& node, NodeIdentity identity,
                              std::shared_ptr<HelperTarget>& target, std::string* refusal) {
  // Cleared first, so that after any failure the caller holds no target from an earlier open.
  target.reset();
  if (!channel) return win_error::kGenFailure;
  std::vector<std::uint8_t> reply;
  // Any failure here drops the channel with the function: nothing is ever sent on it again.
  if (!channel->Exchange(proto::EncodeOpen(node, kOpenSequence), reply, 0)) return win_error::kGenFailure;
  const auto parsed = proto::ParseReply(reply, proto::RequestKind::Open, kOpenSequence);
  if (!parsed) return win_error::kGenFailure;
  if (parsed->code != kResultSuccess) {
    TraceRefusal(parsed->text);
    // Written only when the helper answered with a refusal; on the other failures the caller's
    // string stays as it was.
    if (refusal) *refusal = parsed->text;
    return parsed->code;
  }
  // The target starts from sequence 1, already used by the Open, so its first command carries 2.
  target.reset(new HelperTarget(std::move(channel), identity, kOpenSequence));
  return kResultSuccess;
}

// Runs with mutex_ held, through the Execute methods. Once broken_ is set, later commands fail
// without touching the channel.
void HelperTarget::Break(const char* why) {
  if (TraceEnabled()) Trace(std::string("drive helper: ") + why + "; the drive's handle fails from now on");
  channel_->Close();
  broken_ = true;
}

// Makes one exchange and gives back the parsed reply, or nothing after breaking the channel. A
// refusal by the helper is still a valid reply: it is traced and the channel stays usable.
std::optional<proto::Reply> HelperTarget::Call(std::vector<std::uint8_t> request, proto::RequestKind kind,
                                               std::uint32_t sequence, std::uint32_t timeoutSeconds) {
  std::vector<std::uint8_t> reply;
  const bool answered = channel_->Exchange(request, reply, timeoutSeconds);
  SecureWipe(request.data(), request.size());  // may hold a password
  std::optional<proto::Reply> parsed;
  if (answered) parsed = proto::ParseReply(reply, kind, sequence);
  // The raw bytes are wiped even after a failed exchange; the data in the parsed reply is wiped in
  // TakeData.
  SecureWipe(reply.data(), reply.size());
  if (!answered)
    Break("no reply in time, or the helper ended");
  else if (!parsed)
    Break("a reply that is not the answer to the request");
  else
    TraceRefusal(parsed->text);
  return parsed;
}

bool HelperTarget::TakeData(proto::Reply& reply, DataDirection direction, std::span<std::uint8_t> buffer) {
  // Data is allowed only on a successful read, up to the buffer's size. For a 512 byte buffer, 100
  // bytes are copied and the rest is left untouched, while 600 break the channel. Writes, commands
  // without data and failures must bring none.
  const bool fits = reply.code == kResultSuccess && direction == DataDirection::In ? reply.data.size() <= buffer.size()
                                                                                   : reply.data.empty();
  if (fits)
    std::copy(reply.data.begin(), reply.data.end(), buffer.begin());
  else
    Break("a reply with data the command cannot take");
  SecureWipe(reply.data.data(), reply.data.size());
  return fits;
}

stack::ScsiOutcome HelperTarget::ExecuteScsi(const stack::ScsiCommand& command) {
  const stack::ScsiOutcome failed{win_error::kGenFailure, 0, {}, 0, 0};
  // A command outside the limits is turned down before the lock, so it uses no sequence number and
  // leaves the channel as it was.
  if (command.cdb.empty() || command.cdb.size() > 16 || command.data.size() > proto::kMaxTransfer)
    return stack::ScsiOutcome{win_error::kInvalidParameter, 0, {}, 0, 0};
  // Held for the whole exchange, so commands from several threads go out in turn and one may wait
  // as long as another's timeout.
  std::lock_guard lock(mutex_);
  if (broken_) return failed;
  const std::uint32_t sequence = ++sequence_;
  auto reply = Call(proto::EncodeScsi(command, sequence), proto::RequestKind::Scsi, sequence, command.timeoutSeconds);
  if (!reply || !TakeData(*reply, command.direction, command.data)) return failed;
  return reply->scsi;
}

stack::NvmeOutcome HelperTarget::ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) {
  const stack::NvmeOutcome failed{win_error::kGenFailure, 0, 0, 0};
  if (command.data.size() > proto::kMaxTransfer) return stack::NvmeOutcome{win_error::kInvalidParameter, 0, 0, 0};
  std::lock_guard lock(mutex_);
  if (broken_) return failed;
  const std::uint32_t sequence = ++sequence_;
  auto reply = Call(proto::EncodeNvme(command, sequence), proto::RequestKind::Nvme, sequence, command.timeoutSeconds);
  // Only a lost, mismatched or ill-fitting reply ends here; an error the helper itself reports
  // goes up in the outcome below.
  if (!reply || !TakeData(*reply, command.direction, command.data)) return failed;
  return reply->nvme;
}

std::string HelperPathFor(const std::string& programFile) {
  const std::filesystem::path program(programFile);
  // Goes up from the program's directory to its parent: /opt/app/bin/tool gives
  // /opt/app/libexec/registerle/registerle-helper.
  return (program.parent_path().parent_path() / "libexec" / "registerle" / "registerle-helper").string();
}

std::optional<std::string> InstalledDriveHelper() {
  // Root, and below a process with CAP_SYS_RAWIO, gets no helper path, so the access check then
  // judges the process itself.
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
