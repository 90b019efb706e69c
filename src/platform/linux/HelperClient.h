#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/SgIoTarget.h"
#include "platform/stack/CommandTarget.h"

// The program's side of the drive helper: a target whose commands a helper process carries out.
namespace rle::linuxdev {

// One conversation with a helper: send a request, wait for its reply.
class HelperChannel {
 public:
  virtual ~HelperChannel() = default;
  // False when the helper is gone or does not answer within `waitMs`.
  virtual bool Exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
                        int waitMs) = 0;
};

// A helper process started for one drive, with a socket pair (descriptor 3 on its side), an empty
// environment and /dev/null as standard input and output. The process ends when the channel closes.
// nullptr with `error` (the start's errno) when it cannot start.
std::unique_ptr<HelperChannel> StartHelper(const std::string& helperPath, int& error);
// A channel over a connected SOCK_SEQPACKET socket it takes over; when `helper` is a process id, that
// process is waited for once the socket is closed.
std::unique_ptr<HelperChannel> ChannelOverSocket(int socket, int helper = -1);

// A device opened through a helper. Open asks the helper for the node; the helper's refusal comes
// back as a code and a text. Commands cross the channel; a helper that dies or answers nonsense gives
// a general failure (31).
class HelperTarget final : public stack::CommandTarget {
 public:
  static ResultCode Open(std::unique_ptr<HelperChannel> channel, const std::string& node, NodeIdentity identity,
                         std::shared_ptr<HelperTarget>& target, std::string* refusal = nullptr);

  stack::ScsiOutcome ExecuteScsi(const stack::ScsiCommand& command) override;
  stack::NvmeOutcome ExecuteNvmeAdmin(const stack::NvmeAdminCommand& command) override;
  std::uint8_t PortNumber() const override { return identity_.port; }
  std::int32_t DiskNumber() const override { return identity_.diskNumber; }

 private:
  HelperTarget(std::unique_ptr<HelperChannel> channel, NodeIdentity identity)
      : channel_(std::move(channel)), identity_(identity) {}

  std::mutex mutex_;
  std::unique_ptr<HelperChannel> channel_;
  NodeIdentity identity_;
};

// The installed helper this process should use, or nothing: none beside the program
// (<prefix>/libexec/registerle/registerle-helper for <prefix>/bin/<program>), or the process runs as
// root or holds CAP_SYS_RAWIO itself and reaches drives directly.
std::optional<std::string> InstalledDriveHelper();

// The helper's path for a program file, whether or not it exists.
std::string HelperPathFor(const std::string& programFile);

}  // namespace rle::linuxdev
