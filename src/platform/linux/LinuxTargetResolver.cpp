/*
 * Turns a drive path into an open command target. The path is classified by its text alone, then
 * looked up in the disk table with at most one rescan, and the resulting node is opened through
 * the injected opener or directly. Physical drive and SCSI port paths need a table entry; a device
 * node path is opened even without one, but then has no disk number.
 */
#include "platform/linux/LinuxTargetResolver.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "platform/linux/ErrorMapping.h"
#include "platform/linux/NvmeTarget.h"
#include "platform/linux/SgIoTarget.h"

namespace rle::linuxdev {

namespace {
bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Decimal digits only, at most `max`.
bool ParseNumber(std::string_view digits, long max, std::int32_t& out) {
  // Ten digits are enough for INT32_MAX (2147483647), and the cap keeps a 64-bit `long` from
  // overflowing in the loop. Leading zeros count towards it.
  if (digits.empty() || digits.size() > 10) return false;
  long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > max) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

// Accepts paths under /dev/ in which no segment is empty, "." or "..", so "/dev/../etc/x" and
// "/dev//sda" fail. It judges the text only and does not resolve symbolic links.
bool SafeNode(const std::string& path) {
  if (path.rfind("/dev/", 0) != 0 || path.size() == 5) return false;
  std::size_t start = 5;
  // The `<=` lets the loop see the empty segment after a trailing slash: for "/dev/sda/" `start`
  // reaches 9, the size, and the path is refused.
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment(path.data() + start, (end == std::string::npos ? path.size() : end) - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// Looks at the last path component only: "nvme0" and "nvme0n1" match, while "nvme0n1p1" has
// characters left after the second number and does not.
bool IsNvmeNode(const std::string& node) {
  const std::string name = node.substr(node.rfind('/') + 1);
  if (name.rfind("nvme", 0) != 0) return false;
  std::size_t i = 4;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i == name.size()) return true;  // controller
  if (name[i] != 'n') return false;
  ++i;
  return digits() && i == name.size();  // namespace
}
}  // namespace

DrivePath ParseDrivePath(const std::string& path) {
  DrivePath out;
  static constexpr std::string_view kPhysical = "\\\\.\\PHYSICALDRIVE";
  static constexpr std::string_view kScsi = "\\\\.\\SCSI";
  if (StartsWithNoCase(path, kPhysical)) {
    if (ParseNumber(std::string_view(path).substr(kPhysical.size()), INT32_MAX, out.number))
      out.kind = DrivePath::Kind::PhysicalDrive;
  } else if (StartsWithNoCase(path, kScsi) && path.size() > kScsi.size() + 1 && path.back() == ':') {
    // Takes what lies between the prefix and the colon, "2" for a path ending in SCSI2:, and the
    // size test above ensures at least one character.
    const auto digits = std::string_view(path).substr(kScsi.size(), path.size() - kScsi.size() - 1);
    if (ParseNumber(digits, 255, out.number)) out.kind = DrivePath::Kind::ScsiPort;
  } else if (SafeNode(path)) {
    out.kind = DrivePath::Kind::Node;
    out.node = path;
  }
  return out;
}

LinuxTargetResolver::LinuxTargetResolver(std::shared_ptr<DiskTable> table, std::function<void()> refresh,
                                         std::shared_ptr<const Syscalls> sys)
    : table_(std::move(table)), refresh_(std::move(refresh)), sys_(std::move(sys)) {}

// With an empty `opener`, OpenNode falls back to the real system calls set here.
LinuxTargetResolver::LinuxTargetResolver(std::shared_ptr<DiskTable> table, std::function<void()> refresh,
                                         NodeOpener opener)
    : table_(std::move(table)), refresh_(std::move(refresh)), sys_(RealSyscalls()), opener_(std::move(opener)) {}

template <typename Find>
auto LinuxTargetResolver::Lookup(Find find) {
  auto entry = find(*table_);
  if (!entry && refresh_) {
    refresh_();
    entry = find(*table_);
  }
  return entry;
}

ResultCode LinuxTargetResolver::Resolve(const std::string& path, std::shared_ptr<stack::CommandTarget>& target) {
  // Cleared first, so a failed call cannot leave the caller with a target from an earlier one.
  target.reset();
  const DrivePath parsed = ParseDrivePath(path);
  switch (parsed.kind) {
    case DrivePath::Kind::Invalid: return win_error::kFileNotFound;
    case DrivePath::Kind::PhysicalDrive: {
      const auto entry = Lookup([&](const DiskTable& t) { return t.ByNumber(parsed.number); });
      if (!entry) return win_error::kFileNotFound;
      return OpenNode(entry->node, entry->number, entry->port, target);
    }
    case DrivePath::Kind::ScsiPort: {
      // ParseDrivePath accepted at most 255, so the narrowing loses nothing.
      const auto port = static_cast<std::uint8_t>(parsed.number);
      const auto entry = Lookup([&](const DiskTable& t) { return t.ByPort(port); });
      if (!entry || entry->controllerNode.empty()) return win_error::kFileNotFound;
      return OpenNode(entry->controllerNode, -1, port, target);
    }
    case DrivePath::Kind::Node: {
      const auto entry = Lookup([&](const DiskTable& t) { return t.ByNode(parsed.node); });
      // The disk number is passed on only when the path is the entry's own node; for any other
      // match the port is kept and the number is -1.
      const bool disk = entry && entry->node == parsed.node;
      return OpenNode(parsed.node, disk ? entry->number : -1, entry ? entry->port : std::nullopt, target);
    }
  }
  return win_error::kFileNotFound;
}

ResultCode LinuxTargetResolver::OpenNode(const std::string& node, std::int32_t diskNumber,
                                         std::optional<std::uint8_t> port,
                                         std::shared_ptr<stack::CommandTarget>& target) {
  // The opener gets the node as it is, and the file type check below does not run here. A missing
  // port becomes 0 on both routes.
  if (opener_) return opener_(node, NodeIdentity{port.value_or(0), diskNumber}, target);
  const int fd = sys_->open(node, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return ErrorFromOpenErrno(-fd);
  auto file = std::make_unique<DeviceFile>(sys_, fd);
  const int mode = sys_->fileMode(fd);
  if (mode < 0) return ErrorFromOpenErrno(-mode);
  // The type is taken from the open descriptor, not the path, so the file checked is the file
  // used. Character devices pass too, because an NVMe controller node is one.
  if (!S_ISBLK(static_cast<mode_t>(mode)) && !S_ISCHR(static_cast<mode_t>(mode))) return win_error::kFileNotFound;
  const NodeIdentity identity{port.value_or(0), diskNumber};
  if (IsNvmeNode(node))
    target = std::make_shared<NvmeTarget>(std::move(file), identity);
  else
    target = std::make_shared<SgIoTarget>(std::move(file), identity);
  return kResultSuccess;
}

}  // namespace rle::linuxdev
