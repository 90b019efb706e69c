/*
 * Answers a client's requests to open one supported drive and to send it SCSI or NVMe admin
 * commands. Serve reads a message from the socket and gives it to Handle, which parses it, calls
 * Open, Scsi or Nvme, and encodes the reply. Open has to succeed first, since it creates the
 * target_ that both kinds of command run on; it can do so once per session. Commands pass the
 * policy check before PassThrough gives them a buffer and runs them.
 */
#include "helper/HelperSession.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "device/SupportedModel.h"
#include "platform/linux/CommandPolicy.h"
#include "platform/linux/ErrorMapping.h"
#include "platform/linux/LinuxTargetResolver.h"
#include "platform/linux/NvmeTarget.h"
#include "platform/linux/SgIoTarget.h"
#include "platform/linux/SupportedDrive.h"
#include "support/SecureRandom.h"

namespace rle::helper {

namespace proto = linuxdev::helper;
using proto::Reply;
using proto::RequestKind;

namespace {

// Builds a reply without data, for refusals and for a successful Open alike. Its sequence number
// is filled in later by Handle.
Reply Answer(RequestKind kind, ResultCode code, std::string text) {
  Reply reply;
  reply.kind = kind;
  reply.code = code;
  reply.text = std::move(text);
  return reply;
}

// Labels the reply to a message that did not parse. The second byte is used only if it is one of
// the kinds 1 to 3; a one-byte message, or a 7 in that place, is answered as Open.
RequestKind KindOf(std::span<const std::uint8_t> message) {
  if (message.size() >= 2 && message[1] >= 1 && message[1] <= 3) return static_cast<RequestKind>(message[1]);
  return RequestKind::Open;
}

// "/dev/nvme0n1" is cut to "nvme0n1" and matches. Without a slash rfind returns npos, and npos + 1
// wraps to 0, so the whole string is tested.
bool IsNvmeName(const std::string& node) {
  const std::string name = node.substr(node.rfind('/') + 1);
  return name.rfind("nvme", 0) == 0;
}

}  // namespace

HelperSession::HelperSession(HelperSystem system) : system_(std::move(system)) {}
HelperSession::~HelperSession() = default;

// target_ is assigned only in the last step, so after a failed Open the client may try again in
// the same session.
Reply HelperSession::Open(const std::string& node) {
  if (target_) return Answer(RequestKind::Open, win_error::kInvalidParameter, "a device is already open");
  const linuxdev::DrivePath path = linuxdev::ParseDrivePath(node);
  if (path.kind != linuxdev::DrivePath::Kind::Node)
    return Answer(RequestKind::Open, win_error::kFileNotFound, "not a device path: " + node);

  mode_t mode = 0;
  dev_t device = 0;
  if (const int error = system_.statNode(node, mode, device); error < 0)
    return Answer(RequestKind::Open, linuxdev::ErrorFromOpenErrno(-error), "cannot find " + node);
  // statNode does not follow links, so a symbolic link to a disk is turned down here too.
  if (!S_ISBLK(mode)) return Answer(RequestKind::Open, win_error::kAccessDenied, node + " is not a disk");
  // The lookup goes by device number, not by path, so it describes the very device whose number is
  // compared again after the open.
  const auto record = system_.describe(device);
  if (!record || !linuxdev::IsSupportedDrive(*record))
    return Answer(RequestKind::Open, win_error::kAccessDenied,
                  node + " is not a supported drive (" + std::string(model::kSecureSsd.model) + ")");

  // Opened with the caller's own rights (this process runs under the caller's ids and holds no DAC
  // capability): the node's mode and ACL decide who may, this helper adds none.
  const int fd = system_.sys->open(node, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    const int error = -fd;
    std::string text = "cannot open " + node;
    if (error == EACCES || error == EPERM)
      text += ": no permission (the person at the machine and the group registerle have access)";
    return Answer(RequestKind::Open, linuxdev::ErrorFromOpenErrno(error), text);
  }
  auto file = std::make_unique<linuxdev::DeviceFile>(system_.sys, fd);
  // The node may have been replaced between the check and the open: the open file must be the device
  // that was checked.
  mode_t openedMode = 0;
  dev_t openedDevice = 0;
  // Asks the descriptor itself, which can no longer be swapped. If the path was checked as device
  // 8:0 and the open file is 8:16, the numbers differ and the Open is refused.
  if (system_.statFile(fd, openedMode, openedDevice) < 0 || !S_ISBLK(openedMode) || openedDevice != device)
    return Answer(RequestKind::Open, win_error::kAccessDenied, node + " changed while it was opened");
  if (IsNvmeName(node))
    target_ = std::make_shared<linuxdev::NvmeTarget>(std::move(file), linuxdev::NodeIdentity{});
  else
    target_ = std::make_shared<linuxdev::SgIoTarget>(std::move(file), linuxdev::NodeIdentity{});
  return Answer(RequestKind::Open, kResultSuccess, {});
}

namespace {

// Runs one pass-through command on a buffer of the request's length (holding the request's data when
// it goes out); `execute` sets the reply's code and result and says how many bytes moved. What came
// in is copied to the reply, and the buffer is wiped.
template <typename Execute>
Reply PassThrough(RequestKind kind, const proto::Request& request, Execute execute) {
  // The buffer starts zeroed, so a command that brings in less than it reports cannot expose old
  // memory. For outgoing data it is replaced by a copy of the request's bytes.
  std::vector<std::uint8_t> buffer(request.dataLength);
  if (request.direction == stack::DataDirection::Out) buffer = request.data;
  Reply reply;
  reply.kind = kind;
  const std::size_t transferred = execute(std::span<std::uint8_t>(buffer), reply);
  if (reply.code == kResultSuccess && request.direction == stack::DataDirection::In) {
    // The reported count is capped at the buffer: with 512 bytes asked for, a count of 600 copies
    // 512 and a count of 100 copies 100.
    const std::size_t moved = std::min(transferred, buffer.size());
    reply.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(moved));
  }
  SecureWipe(buffer.data(), buffer.size());
  return reply;
}

}  // namespace

Reply HelperSession::Scsi(proto::Request& request) {
  if (!target_) return Answer(RequestKind::Scsi, win_error::kInvalidHandle, "no device is open");
  // A view into the request, not a copy; the request must outlive the command, as it does while
  // Handle holds it.
  const std::span<const std::uint8_t> cdb(request.cdb.data(), request.cdbLength);
  // A non-empty answer is the reason for refusing and goes back to the client; the command is then
  // never handed to the target.
  if (std::string why = linuxdev::RefuseScsi({cdb, request.direction, request.dataLength, request.data}); !why.empty())
    return Answer(RequestKind::Scsi, win_error::kAccessDenied, "refused: " + why);
  return PassThrough(RequestKind::Scsi, request, [&](std::span<std::uint8_t> buffer, Reply& reply) {
    stack::ScsiCommand command;
    command.cdb = cdb;
    command.direction = request.direction;
    command.data = buffer;
    command.timeoutSeconds = request.timeoutSeconds;
    reply.scsi = target_->ExecuteScsi(command);
    // The code tells only whether the transport worked. The rest of the outcome travels in
    // reply.scsi, so success here does not by itself mean that the drive accepted the command.
    reply.code = reply.scsi.transportError;
    return std::size_t{reply.scsi.transferred};
  });
}

Reply HelperSession::Nvme(proto::Request& request) {
  if (!target_) return Answer(RequestKind::Nvme, win_error::kInvalidHandle, "no device is open");
  if (std::string why =
          linuxdev::RefuseNvmeAdmin({request.opcode, request.nsid, request.cdw, request.direction, request.dataLength});
      !why.empty())
    return Answer(RequestKind::Nvme, win_error::kAccessDenied, "refused: " + why);
  // Follows the same path as Scsi. Capturing by reference works because PassThrough calls the
  // lambda before it returns.
  return PassThrough(RequestKind::Nvme, request, [&](std::span<std::uint8_t> buffer, Reply& reply) {
    stack::NvmeAdminCommand command;
    command.opcode = request.opcode;
    command.nsid = request.nsid;
    command.cdw = request.cdw;
    command.direction = request.direction;
    command.data = buffer;
    command.timeoutSeconds = request.timeoutSeconds;
    reply.nvme = target_->ExecuteNvmeAdmin(command);
    reply.code = reply.nvme.transportError;
    return std::size_t{reply.nvme.transferred};
  });
}

std::vector<std::uint8_t> HelperSession::Handle(std::span<const std::uint8_t> message, bool& keepGoing) {
  keepGoing = true;
  proto::ParsedRequest parsed = proto::ParseRequest(message);
  Reply reply;
  // Only a malformed message ends the session; an oversized one is refused and the client may go
  // on. Both still get a reply with the reason.
  switch (parsed.failure) {
    case proto::ParseFailure::Malformed:
      keepGoing = false;
      reply = Answer(KindOf(message), win_error::kInvalidParameter, "malformed request: " + parsed.reason);
      break;
    case proto::ParseFailure::Oversized:
      reply = Answer(KindOf(message), win_error::kInvalidParameter, "refused: " + parsed.reason);
      break;
    case proto::ParseFailure::None:
      switch (parsed.request.kind) {
        case RequestKind::Open: reply = Open(parsed.request.node); break;
        case RequestKind::Scsi: reply = Scsi(parsed.request); break;
        case RequestKind::Nvme: reply = Nvme(parsed.request); break;
      }
      break;
  }
  // Echoed so that the program never takes this reply for the answer to another request.
  reply.sequence = parsed.request.sequence;
  SecureWipe(parsed.request.data.data(), parsed.request.data.size());
  // Encoding has to come before the wipe of reply.data, which would otherwise send zeros. The
  // encoded copy still holds the data, and Serve wipes it after sending.
  std::vector<std::uint8_t> encoded = proto::EncodeReply(reply);
  SecureWipe(reply.data.data(), reply.data.size());
  return encoded;
}

int Serve(int socket, HelperSession& session) {
  // One byte more than the limit, so that even a cut message is still longer than kMaxMessage when
  // the session sees it.
  std::vector<std::uint8_t> message(proto::kMaxMessage + 1);
  for (;;) {
    const ssize_t got = ::recv(socket, message.data(), message.size(), MSG_TRUNC);
    if (got == 0) return 0;
    if (got < 0) {
      // A signal interrupted the wait before anything arrived, so it simply waits again.
      if (errno == EINTR) continue;
      return 1;
    }
    // MSG_TRUNC reports the whole datagram's length, so an oversized one is seen, not cut.
    const std::size_t length = static_cast<std::size_t>(got);
    bool keepGoing = true;
    std::vector<std::uint8_t> reply =
        length > message.size()
            ? session.Handle(std::span<const std::uint8_t>(message.data(), message.size()), keepGoing)
            : session.Handle(std::span<const std::uint8_t>(message.data(), length), keepGoing);
    // The reply is already built, so the request can go before the send. The whole buffer is
    // wiped, whatever the length of this message.
    SecureWipe(message.data(), message.size());
    // With MSG_NOSIGNAL a client that has gone away makes send fail, instead of ending the process
    // with SIGPIPE.
    const ssize_t sent = ::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL);
    SecureWipe(reply.data(), reply.size());
    // keepGoing is looked at only after the send, so the client still receives the reason for a
    // malformed message. A partial send counts as a failure, as does -1.
    if (sent != static_cast<ssize_t>(reply.size()) || !keepGoing) return 1;
  }
}

}  // namespace rle::helper
