#pragma once
#include <filesystem>
#include <istream>
#include <memory>
#include <string>

#include "device/DevicePlatform.h"

namespace rle::trace {

// A trace played back as the drive: the enumerator lists the recorded drive records, and each
// drive path gets the recorded opens, calls and closes back in their recorded order with the same
// replies. A request that is not the recorded one (a masked byte matches any byte), or one after the
// trace has ended, stops the replay: that call and every later one fail as a transport error, and
// Divergence() says which step was expected and what came instead.
class Replay {
 public:
  // Null with the reason in `error` when the file is no trace this program reads, or breaks a
  // trace's bounds (support/InputBounds.h): no regular file, too large, a line too long or nested
  // too deep. A support report holding a trace is read as its trace.
  static std::shared_ptr<Replay> Load(const std::filesystem::path& path, std::string& error);
  static std::shared_ptr<Replay> Read(std::istream& lines, std::string& error);

  virtual ~Replay() = default;
  virtual DeviceEnvironment Environment() = 0;
  // Empty while the replay follows the trace.
  virtual std::string Divergence() const = 0;
  // Recorded opens, calls and closes not played back (yet).
  virtual std::size_t Remaining() const = 0;
};

// The transport error a diverged replay answers with.
inline constexpr ResultCode kReplayDiverged = 1167;  // the device is not connected

}  // namespace rle::trace
