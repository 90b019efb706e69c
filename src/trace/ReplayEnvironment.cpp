/*
 * Parses a recorded trace into queues of events and answers device calls from them. ReadText
 * checks the text's bounds and unwraps a report, then ReadLines sorts the lines into the event
 * queues, disk listings and parent records of one TraceReplay. The platform, enumerator and tree
 * objects are thin fronts that forward to that TraceReplay, whose mutex guards how far playback
 * has come. A device call looks at the front event of its path, compares, answers, and only then
 * removes it. The divergence text doubles as the stop switch: once it is set, no further event is
 * handed out.
 */
#include "trace/ReplayEnvironment.h"

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "support/AtomicFile.h"
#include "support/InputBounds.h"
#include "support/Utf.h"
#include "trace/Exchange.h"
#include "trace/TraceLog.h"

namespace rle::trace {

namespace {

using nlohmann::json;

// One open, close or control line, kept whole because its fields are read only when it is played
// back. `step` is copied out for the divergence messages and is 0 when the line has none.
struct Event {
  json line;
  std::uint64_t step = 0;
};

class TraceReplay;

// Holds a plain reference because it is itself a member of the replay it refers to. Its bodies
// stand below TraceReplay, which is still an incomplete type here.
class ReplayPlatform final : public DevicePlatform {
 public:
  explicit ReplayPlatform(TraceReplay& replay) : replay_(replay) {}
  ResultCode Open(const std::string& path, DriveHandle& handle) override;
  ResultCode Close(DriveHandle handle) override;
  ResultCode Control(DriveHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                     std::uint32_t outLength, std::uint32_t& bytesReturned) override;

 private:
  TraceReplay& replay_;
};

class TraceReplay final : public Replay, public std::enable_shared_from_this<TraceReplay> {
 public:
  // Events of one path stay in file order, but nothing orders two paths against each other: a
  // program that interleaves its drives differently still matches.
  std::map<std::string, std::deque<Event>> queues;
  std::vector<std::vector<DriveInfo>> listings;
  // The whole "parent" line by its UTF-8 device id; when an id is recorded twice, the later line
  // wins.
  std::map<std::string, json> parents;

  DeviceEnvironment Environment() override {
    // Needs a shared_ptr that already owns the replay, otherwise this throws; ReadLines therefore
    // creates it with make_shared.
    auto self = shared_from_this();
    DeviceEnvironment environment;
    // The platform and the enumerator keep the replay alive through these aliases.
    environment.platform = std::shared_ptr<DevicePlatform>(self, &platform_);
    environment.enumerator = std::shared_ptr<DriveEnumerator>(self, &enumerator_);
    environment.tree = std::shared_ptr<DeviceTree>(self, &tree_);
    return environment;
  }

  std::string Divergence() const override {
    std::lock_guard lock(mutex_);
    return divergence_;
  }

  std::size_t Remaining() const override {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Listings and parent records are not used up by playback, so only the queues count. An empty
    // queue that Next created for an unknown path adds 0.
    for (const auto& [path, queue] : queues) n += queue.size();
    return n;
  }

  ResultCode Open(const std::string& path, DriveHandle& handle) {
    std::lock_guard lock(mutex_);
    const Event* event = Next(path, "open", "open " + path);
    if (event == nullptr) return kReplayDiverged;
    // Copied out before pop_front, which destroys the event behind the pointer.
    const ResultCode result = event->line.value("result", 0u);
    queues[path].pop_front();
    // A recorded failure is a faithful answer, not a divergence: the event is used up and `handle`
    // stays as the caller had it.
    if (result != kResultSuccess) return result;
    // Numbers rise from 1000 and are not given out again, so a closed handle stays unknown even
    // after its path is reopened.
    handle = nextHandle_++;
    paths_[handle] = path;
    return result;
  }

  ResultCode Close(DriveHandle handle) {
    std::lock_guard lock(mutex_);
    const auto it = paths_.find(handle);
    // An unknown handle gets its own error without touching a queue or setting a divergence, even
    // when the replay has already stopped.
    if (it == paths_.end()) return win_error::kInvalidHandle;
    // A copy, since the erase destroys the stored string. The handle is gone from here on, even if
    // the close then diverges or was recorded as failed.
    const std::string path = it->second;
    paths_.erase(it);
    const Event* event = Next(path, "close", "close " + path);
    if (event == nullptr) return kReplayDiverged;
    const ResultCode result = event->line.value("result", 0u);
    queues[path].pop_front();
    return result;
  }

  ResultCode Control(DriveHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                     std::uint32_t outLength, std::uint32_t& bytesReturned) {
    std::lock_guard lock(mutex_);
    const auto it = paths_.find(handle);
    if (it == paths_.end()) return win_error::kInvalidHandle;
    const std::string& path = it->second;
    const json actual = DescribeRequest(code, in, inLength);
    const std::string summary = RequestSummary(actual);
    const Event* event = Next(path, "control", summary);
    if (event == nullptr) return kReplayDiverged;
    const json& line = event->line;
    char codeText[16];
    // Codes are compared as text, so the spelling must match the trace: 0x4D014 gives "0x4d014",
    // in lower case and without padding. Eight digits with prefix and terminator take 11 of the 16
    // characters.
    std::snprintf(codeText, sizeof codeText, "0x%x", static_cast<unsigned>(code));
    std::string difference;
    if (line.value("code", "") != codeText)
      difference = std::string("control code ") + codeText + ", recorded " + line.value("code", "?");
    else
      difference = RequestDifference(line.at("request"), actual);
    // On a mismatch the event is not removed, so Remaining still counts the step at which the
    // replay stopped.
    if (!difference.empty()) {
      Diverge(*event, path, RequestSummary(line.at("request")), summary + " (" + difference + ")");
      return kReplayDiverged;
    }
    std::string error;
    // The live input goes in along with the recorded request and reply. A reply that cannot be
    // applied to the caller's buffers stops the replay, and bytesReturned is then left alone.
    if (!ApplyReply(line.at("request"), line.value("reply", json::object()), in, inLength, out, outLength, error)) {
      Diverge(*event, path, RequestSummary(line.at("request")), summary + " (" + error + ")");
      return kReplayDiverged;
    }
    bytesReturned = line.value("returned", 0u);
    const ResultCode result = line.value("result", 0u);
    queues[path].pop_front();
    return result;
  }

  // Takes the lock itself, so it may run only after the method that threw has unwound and released
  // it; calling it from inside Open, Close or Control would lock the same std::mutex twice. An
  // earlier divergence is kept, as it names the first cause.
  ResultCode Unreadable(const std::string& what, const json::exception& error) {
    std::lock_guard lock(mutex_);
    if (divergence_.empty()) divergence_ = "the trace's step for " + what + " cannot be read: " + error.what();
    return kReplayDiverged;
  }

  std::vector<DriveInfo> ListDisks() {
    std::lock_guard lock(mutex_);
    if (listings.empty()) return {};
    // Each call moves one listing on and the last one repeats: with two recorded, successive calls
    // get index 0, 1, 1, 1. The empty check above keeps size() - 1 from wrapping around.
    std::vector<DriveInfo> disks = listings[std::min(listed_, listings.size() - 1)];
    ++listed_;
    return disks;
  }

  // Lookups may come in any order and number. An id that was not recorded, one recorded as not
  // found and a malformed record all give false, and none of them stops the replay.
  bool FindParent(const std::u16string& pnpDeviceId, DeviceTree::Parent& parent) {
    std::lock_guard lock(mutex_);
    const auto it = parents.find(Utf16ToUtf8(pnpDeviceId));
    try {
      if (it == parents.end() || !it->second.value("found", false)) return false;
      const json& p = it->second.at("parent");
      parent.id = Utf8ToUtf16(p.value("id", ""));
      parent.hasRemovalPolicy = p.value("hasRemovalPolicy", false);
      parent.removalPolicy = p.value("removalPolicy", 0u);
      return true;
    } catch (const json::exception&) {
      return false;
    }
  }

 private:
  class Enumerator final : public DriveEnumerator {
   public:
    explicit Enumerator(TraceReplay& replay) : replay_(replay) {}
    std::vector<DriveInfo> ListDisks() override { return replay_.ListDisks(); }

   private:
    TraceReplay& replay_;
  };
  class Tree final : public DeviceTree {
   public:
    explicit Tree(TraceReplay& replay) : replay_(replay) {}
    bool FindParent(const std::u16string& id, Parent& parent) override { return replay_.FindParent(id, parent); }

   private:
    TraceReplay& replay_;
  };

  // The path's next recorded event when it is of `type`; else the replay stops here.
  const Event* Next(const std::string& path, const char* type, const std::string& actual) {
    // The caller must hold mutex_. The pointer returned below refers to the queue's front and is
    // good only until the caller's pop_front.
    if (!divergence_.empty()) return nullptr;
    auto& queue = queues[path];
    if (queue.empty()) {
      divergence_ = "the trace has nothing more for " + path + "; the program sent " + actual;
      return nullptr;
    }
    const Event& event = queue.front();
    const std::string recordedType = event.line.value("type", "");
    if (recordedType != type) {
      std::string expected = recordedType;
      // A control step is named by its request instead of its path; ReadLines admits no control
      // line without a request object, so `at` finds one.
      if (recordedType == "control")
        expected = RequestSummary(event.line.at("request"));
      else
        expected += " " + path;
      Diverge(event, path, expected, actual);
      return nullptr;
    }
    return &event;
  }

  void Diverge(const Event& event, const std::string& path, const std::string& expected, const std::string& actual) {
    divergence_ = "step " + std::to_string(event.step) + " (" + path + "): the trace expects " + expected +
                  ", the program sent " + actual;
  }

  mutable std::mutex mutex_;
  std::string divergence_;
  std::map<DriveHandle, std::string> paths_;
  DriveHandle nextHandle_ = 1000;
  std::size_t listed_ = 0;
  ReplayPlatform platform_{*this};
  Enumerator enumerator_{*this};
  Tree tree_{*this};
};

// A trace is the user's file: a step whose fields are of the wrong kinds ends the replay like a
// divergence, never the program.
ResultCode ReplayPlatform::Open(const std::string& path, DriveHandle& handle) {
  try {
    return replay_.Open(path, handle);
  } catch (const json::exception& error) {
    return replay_.Unreadable(path, error);
  }
}
ResultCode ReplayPlatform::Close(DriveHandle handle) {
  try {
    return replay_.Close(handle);
  } catch (const json::exception& error) {
    return replay_.Unreadable("a closed handle", error);
  }
}
ResultCode ReplayPlatform::Control(DriveHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength,
                                   void* out, std::uint32_t outLength, std::uint32_t& bytesReturned) {
  try {
    return replay_.Control(handle, code, in, inLength, out, outLength, bytesReturned);
  } catch (const json::exception& error) {
    return replay_.Unreadable("a device-control call", error);
  }
}

}  // namespace

namespace {

// Declared ahead because ReadText hands its lines to it and the definition follows Replay's own
// functions.
std::shared_ptr<Replay> ReadLines(std::string_view text, std::string& error);

// A trace or a support report holding one, already within the file's size.
std::shared_ptr<Replay> ReadText(std::string_view text, std::string& error) {
  if (const std::size_t line = FirstLongLine(text, kMaxTraceLineBytes)) {
    error = LongLineRefusal(line);
    return nullptr;
  }
  // A support report (one JSON document, not lines) carries a trace: its session plays back as well.
  if (text.starts_with("{\n") || text.starts_with("{\r\n")) {
    // Depth is checked before the parser sees the document; ReadLines does the same for each
    // single line.
    if (NestsDeeperThan(text)) {
      error = NestingRefusal();
      return nullptr;
    }
    const json report = json::parse(text, nullptr, false);
    const auto kind = report.is_object() ? report.find("kind") : report.end();
    if (kind != report.end() && kind->is_string() && *kind == "registerle-report") {
      if (!report.contains("trace") || !report["trace"].is_array()) {
        error = "is a report without a trace";
        return nullptr;
      }
      std::string lines;
      // dump() without an indent writes no line break and escapes those inside strings, so each
      // array element becomes exactly one line. Line numbers in later errors then count elements
      // of the array.
      for (const json& line : report["trace"]) lines += line.dump() + '\n';
      return ReadLines(lines, error);
    }
  }
  return ReadLines(text, error);
}

}  // namespace

std::shared_ptr<Replay> Replay::Load(const std::filesystem::path& path, std::string& error) {
  std::string text;
  std::string why;
  switch (ReadRegularFile(path, kMaxTraceFileBytes, text, why)) {
    case ReadFileStatus::Read: return ReadText(text, error);
    case ReadFileStatus::Missing: error = "does not exist"; return nullptr;
    // The reasons written here are predicates to follow the file's name, so a reason that already
    // begins with "is " is passed on unwrapped.
    case ReadFileStatus::Failed: error = why.starts_with("is ") ? why : "cannot be read (" + why + ")"; return nullptr;
  }
  return nullptr;
}

std::shared_ptr<Replay> Replay::Read(std::istream& lines, std::string& error) {
  // Never more than a trace file may hold, whatever the stream would give.
  std::string text;
  std::array<char, 64 * 1024> buffer;
  // A short last block sets the stream's fail state but still delivers bytes, hence the gcount
  // test: 100,000 bytes arrive as 65,536, then 34,464, then 0, which ends the loop.
  while (lines.read(buffer.data(), buffer.size()) || lines.gcount() > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(lines.gcount()));
    // Tested after each block, so an endless stream is cut off at most one buffer past the limit.
    if (text.size() > kMaxTraceFileBytes) {
      error = "is larger than " + std::to_string(kMaxTraceFileBytes) + " bytes";
      return nullptr;
    }
  }
  return ReadText(text, error);
}

namespace {

std::shared_ptr<Replay> ReadLines(std::string_view lines, std::string& error) {
  auto replay = std::make_shared<TraceReplay>();
  std::size_t number = 0;
  bool headerSeen = false;
  for (std::size_t start = 0; start < lines.size();) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    std::string_view text = lines.substr(start, end - start);
    start = end + 1;
    // Blank lines are counted before they are skipped, so the numbers in errors agree with the
    // text.
    ++number;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) continue;
    if (NestsDeeperThan(text)) {
      error = NestingRefusal() + " at line " + std::to_string(number);
      return nullptr;
    }
    const json line = json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) {
      error = "has no JSON at line " + std::to_string(number);
      return nullptr;
    }
    try {
      // The first line that is not blank must be the header; no step is accepted before it.
      if (!headerSeen) {
        if (line.value("kind", "") != kKind) {
          error = "is not a drive trace of this program";
          return nullptr;
        }
        // Compared for equality, so an older format is refused just like a newer one.
        if (line.value("format", 0) != kFormat) {
          error = "has trace format " + line.value("format", json()).dump() + "; this program reads format " +
                  std::to_string(kFormat);
          return nullptr;
        }
        headerSeen = true;
        continue;
      }
      const std::string type = line.value("type", "");
      const std::uint64_t step = line.value("step", std::uint64_t{0});
      if (type == "drives") {
        std::vector<DriveInfo> disks;
        for (const json& record : line.value("drives", json::array())) {
          DriveInfo disk;
          if (!DriveRecordFromJson(record, disk)) {
            error = "has a drive record that cannot be read at line " + std::to_string(number);
            return nullptr;
          }
          disks.push_back(disk);
        }
        replay->listings.push_back(std::move(disks));
      } else if (type == "parent") {
        replay->parents[line.value("pnpDeviceId", "")] = line;
      } else if (type == "open" || type == "close" || type == "control") {
        // Checked at load time so that playback can rely on the path and on a control step's
        // request being there.
        if (!line.contains("path") || !line["path"].is_string() ||
            (type == "control" && !(line.contains("request") && line["request"].is_object()))) {
          error = "has an incomplete " + type + " step at line " + std::to_string(number);
          return nullptr;
        }
        replay->queues[line["path"].get<std::string>()].push_back({line, step});
      }
      // Other lines (notes of later formats' readers) do not take part in the replay.
    } catch (const json::exception&) {
      // value() falls back to its default only for an absent key; one present with another kind,
      // such as a "step" of "7" in quotes, throws and ends up here.
      error = "has no trace line this program reads at line " + std::to_string(number);
      return nullptr;
    }
  }
  if (!headerSeen) {
    error = "is empty";
    return nullptr;
  }
  return replay;
}

}  // namespace

}  // namespace rle::trace
