#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/HelperProtocol.h"
#include "platform/linux/Syscalls.h"
#include "platform/linux/UdevRecord.h"
#include "platform/stack/CommandTarget.h"

namespace rle::helper {

// What the helper asks of the system; injectable so that every refusal is tested without a drive.
struct HelperSystem {
  // lstat of the node: 0 with its mode and device number, or -errno.
  std::function<int(const std::string& node, mode_t& mode, dev_t& device)> statNode;
  // fstat of an open descriptor, alike.
  std::function<int(int fd, mode_t& mode, dev_t& device)> statFile;
  // udev's description of the disk with this block device number, if any.
  std::function<std::optional<linuxdev::UdevDiskRecord>(dev_t device)> describe;
  // open, close and the pass-through ioctls.
  std::shared_ptr<const linuxdev::Syscalls> sys;
};
HelperSystem RealHelperSystem();

// One client's conversation: first an Open of the device node, then pass-through requests on it.
// Every request is checked before anything reaches the device; a refusal is a reply with a code and
// a text. The data of a request and of its reply are wiped once the reply is built.
class HelperSession {
 public:
  explicit HelperSession(HelperSystem system);
  ~HelperSession();

  // The reply to one message, carrying its sequence number; `keepGoing` turns false after a malformed
  // message, which ends the session.
  std::vector<std::uint8_t> Handle(std::span<const std::uint8_t> message, bool& keepGoing);

 private:
  linuxdev::helper::Reply Open(const std::string& node);
  linuxdev::helper::Reply Scsi(linuxdev::helper::Request& request);
  linuxdev::helper::Reply Nvme(linuxdev::helper::Request& request);

  HelperSystem system_;
  std::shared_ptr<stack::CommandTarget> target_;
};

// Serves one socket until the client closes it or sends a malformed message. Returns 0 at a clean
// end, 1 after a malformed message or a socket failure.
int Serve(int socket, HelperSession& session);

}  // namespace rle::helper
