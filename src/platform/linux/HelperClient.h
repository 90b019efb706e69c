#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/HelperProtocol.h"
#include "platform/linux/SgIoTarget.h"
#include "platform/stack/CommandTarget.h"

// The program's side of the drive helper: a target whose commands a helper process carries out.
namespace rle::linuxdev {

// How long past a command's own timeout the program waits for the helper's reply.
inline constexpr std::chrono::milliseconds kHelperReplyGrace{10'000};

// One conversation with a helper: send a request, take the one datagram that answers it.
class HelperChannel {
 public:
  virtual ~HelperChannel() = default;
  // False when the helper is gone, does not answer within the command's `timeoutSeconds` and the
  // channel's grace, or had sent something nobody asked for. A false exchange closes the channel: a
  // reply that comes late must never be read as the answer to a later request.
  virtual bool Exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
                        std::uint32_t timeoutSeconds) = 0;
  // Ends the conversation: the helper sees the socket's end and exits; every later exchange fails
  // without sending anything.
  virtual void Close() = 0;
};

// A helper process started for one drive, with a socket pair (descriptor 3 on its side), an empty
// environment and /dev/null as standard input and output. The process ends when the channel closes.
// nullptr with `error` (the start's errno) when it cannot start.
std::unique_ptr<HelperChannel> StartHelper(const std::string& helperPath, int& error);
// A channel over a connected SOCK_SEQPACKET socket it takes over; when `helper` is a process id, that
// process is waited for once the channel is destroyed.
std::unique_ptr<HelperChannel> ChannelOverSocket(int socket, int helper = -1,
                                                 std::chrono::milliseconds grace = kHelperReplyGrace);

// A device opened through a helper. Open asks the helper for the node; the helper's refusal comes
// back as a code and a text. Commands cross the channel, each numbered; a helper that dies, answers
// late, out of turn or with nonsense gives a general failure (31), and so does every later command:
// the channel is closed at the first reply missed and never used again.
class HelperTarget final : public stack::CommandTarget {
 public:
  static ResultCode Open(std::unique_ptr<HelperChannel> channel, const std::string& node, NodeIdentity identity,
                         std::shared_ptr<HelperTarget>& target, std::string* refusal = nullptr);

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override;
  stack::NvmeOutcome ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) override;
  std::uint8_t PortNumber() const override { return identity_.port; }
  std::int32_t DiskNumber() const override { return identity_.diskNumber; }

 private:
  HelperTarget(std::unique_ptr<HelperChannel> channel, NodeIdentity identity, std::uint32_t sequence)
      : channel_(std::move(channel)), identity_(identity), sequence_(sequence) {}

  // Sends the request numbered `sequence` and returns the reply with that number, or nothing: then
  // the channel is closed for good. Wipes the request. Called with `mutex_` held.
  std::optional<helper::Reply> Call(std::vector<std::uint8_t> request, helper::RequestKind kind, std::uint32_t sequence,
                                    std::uint32_t timeoutSeconds);
  // Moves the data of a reply into the command's buffer; false when the reply holds data it cannot
  // (more than asked, or any for a command that sends or failed), which also closes the channel.
  bool TakeData(helper::Reply& reply, stack::DataDirection direction, std::span<std::uint8_t> buffer);
  void Break(const char* why);

  std::mutex mutex_;
  std::unique_ptr<HelperChannel> channel_;
  NodeIdentity identity_;
  std::uint32_t sequence_;  // of the last request sent
  bool broken_ = false;
};

// The installed helper this process should use, or nothing: none beside the program
// (<prefix>/libexec/registerle/registerle-helper for <prefix>/bin/<program>), or the process runs as
// root or holds CAP_SYS_RAWIO itself and reaches drives directly.
std::optional<std::string> InstalledDriveHelper();

// The helper's path for a program file, whether or not it exists.
std::string HelperPathFor(const std::string& programFile);

}  // namespace rle::linuxdev
