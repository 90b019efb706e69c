/*
 * Wraps a device environment so that calls still go to the inner objects and leave JSON lines in
 * the trace log. A control call is described before and after it runs, then goes through Pass,
 * which decides whether its line can be written yet. Once a password-bearing table is requested on
 * a handle, Hold collects the reply steps and Finish writes them out, either as a rebuilt masked
 * image or with the chunk data starred out. Paths and image reads are kept per handle under one
 * mutex, which Pass, Hold, Finish and PathOf expect their caller to hold.
 */
#include "trace/TracingEnvironment.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/CdbForms.h"
#include "device/FrameTable.h"
#include "protocol/records/KeyTables.h"
#include "support/Utf.h"
#include "trace/Exchange.h"

namespace rle::trace {

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kReadDataCode = frame::kReadData.code;
constexpr std::uint8_t kContinueCode = frame::kContinue.code;
constexpr std::uint8_t kChunkValid = frame::kChunkValid;
constexpr std::uint8_t kChunkLast = frame::kChunkLast;
constexpr std::uint8_t kChunkMore = frame::kChunkMore;
constexpr std::size_t kChunkData = frame::kChunkData;
constexpr std::uint8_t kMarker = '*';

// Lower-case hex without leading zeros: 315412 becomes "0x4d014". The longest result, ten
// characters and the terminator, fits the buffer.
std::string CodeText(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(code));
  return text;
}

// A value that is no string, such as the null of an absent field, gives no bytes, so callers check
// the size before they index.
Bytes HexBytes(const json& value) {
  Bytes bytes;
  if (value.is_string()) ParseHex(value.get<std::string>(), bytes);
  return bytes;
}

// Masks the data of a reply chunk read (CDB 0xE2 ... 0xB8) whole.
void MaskChunk(json& line) {
  if (line["request"].value("form", "") != kFormScsi || !line["request"].value("cdb", "").starts_with("e2000000b8"))
    return;
  json& reply = line["reply"];
  // One star replaces each hex digit, so the text still shows how many bytes were read.
  if (reply.is_object() && reply.contains("data") && reply["data"].is_string())
    reply["data"] = std::string(reply["data"].get<std::string>().size(), '*');
}

bool IsScsi(const json& line) { return line["request"].value("form", "") == kFormScsi; }
std::string CdbOf(const json& line) { return line["request"].value("cdb", ""); }
// The defaults count as failure: a line without a result or a reply status is not taken for a good
// one.
bool Good(const json& line) { return line.value("result", 1u) == 0 && line["reply"].value("status", 1) == 0; }

// The secret-bearing images of the read-data command (0x42), by the kind in its first payload byte.
bool SecretImageKind(std::uint8_t kind) {
  return kind == frame::kDataUserPasswordTable || kind == frame::kDataAccessPointTable ||
         kind == frame::kDataApScanList;
}

// A field of zeros stays as it is, so the trace still tells an unset password from a set one. A
// set field is filled to its full size, which also hides the password's length.
template <typename Field>
void Blank(Field& field) {
  bool set = false;
  for (auto b : field) set = set || b != 0;
  if (set)
    for (auto& b : field) b = kMarker;
}

// Decodes a table image, replaces every stored password by the marker and returns the table as an
// image of literals only (9 bits a byte, most significant first), which the host's decoder reads alike.
std::optional<Bytes> MaskedImage(std::uint8_t kind, const Bytes& compressed) {
  Bytes plain;
  // Works for each table type: the requires checks blank whichever password fields its record has.
  // If decoding fails, plain stays empty and the caller gets nullopt.
  auto take = [&](auto& table) {
    if (!DecodeTableImage(compressed, table)) return false;
    for (auto& record : table) {
      if constexpr (requires { record.Password; }) Blank(record.Password);
      if constexpr (requires { record.ApPassword; }) Blank(record.ApPassword);
    }
    const auto bytes = TableBytes(table);
    plain.assign(bytes.begin(), bytes.end());
    return true;
  };
  bool decoded = false;
  if (kind == 2) {
    UserPasswordTable table;
    decoded = take(table);
  } else if (kind == 3) {
    AccessPointTable table;
    decoded = take(table);
  } else {
    // Kinds other than 2 and 3 are decoded as the scan list, so this relies on Pass starting an
    // image for the kinds in SecretImageKind alone.
    ApScanList list;
    decoded = take(list);
  }
  if (!decoded) return std::nullopt;
  // Nine bits for each byte, rounded up to whole bytes: 10 plain bytes need 90 bits and so 12
  // image bytes. The zero fill matters because put only sets bits.
  Bytes image((plain.size() * 9 + 7) / 8, 0);
  std::size_t bit = 0;
  auto put = [&](unsigned value, unsigned bits) {
    for (unsigned i = bits; i-- > 0; ++bit)
      if ((value >> i) & 1) image[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
  };
  // The ninth bit, set and sent first, marks a literal. A lone 0x41 goes out as 1 0100 0001, which
  // is stored as A0 80.
  for (std::uint8_t b : plain) put(0x100u | b, 9);
  return image;
}

class TracingPlatform final : public DevicePlatform {
 public:
  TracingPlatform(std::shared_ptr<DevicePlatform> inner, std::shared_ptr<TraceLog> log, Clock& clock)
      : inner_(std::move(inner)), log_(std::move(log)), clock_(clock) {}

  ResultCode Open(const std::string& path, DriveHandle& handle) override {
    const std::uint64_t start = clock_.TickMs();
    const ResultCode result = inner_->Open(path, handle);
    json line = {{"type", "open"}, {"path", path}, {"result", result}, {"ms", clock_.TickMs() - start}};
    std::lock_guard lock(mutex_);
    // The handle means something only after a successful open, so a failed one is logged without
    // it and no path is remembered.
    if (result == kResultSuccess) {
      line["handle"] = handle;
      paths_[handle] = path;
    }
    log_->Append(std::move(line));
    return result;
  }

  ResultCode Close(DriveHandle handle) override {
    const ResultCode result = inner_->Close(handle);
    std::lock_guard lock(mutex_);
    // An image still under way can no longer be completed. Its held lines are written masked
    // before the close line, which keeps the order of the calls.
    if (auto image = images_.find(handle); image != images_.end()) {
      Finish(image->second, false);
      images_.erase(image);
    }
    log_->Append({{"type", "close"}, {"path", PathOf(handle)}, {"handle", handle}, {"result", result}});
    // Erased after the close line has been built, since PathOf needs the entry for it.
    paths_.erase(handle);
    return result;
  }

  ResultCode Control(DriveHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                     std::uint32_t outLength, std::uint32_t& bytesReturned) override {
    // Taken before the call: the buffer may be answered in place.
    json request = DescribeRequest(code, in, inLength);
    const std::uint64_t start = clock_.TickMs();
    const ResultCode result = inner_->Control(handle, code, in, inLength, out, outLength, bytesReturned);
    // Taken before the reply is described, so that the tracing work does not count as drive time.
    const std::uint64_t ms = clock_.TickMs() - start;
    json reply = DescribeReply(request, out, outLength);
    // Locked only after the inner call, so a slow command on one handle does not block calls on
    // another.
    std::lock_guard lock(mutex_);
    json line = {{"type", "control"},      {"path", PathOf(handle)},        {"handle", handle},
                 {"code", CodeText(code)}, {"request", std::move(request)}, {"reply", std::move(reply)},
                 {"result", result},       {"returned", bytesReturned},     {"ms", ms}};
    Pass(handle, std::move(line));
    return result;
  }

 private:
  // A read of a secret-bearing image under way on one handle.
  struct ImageRead {
    bool active = false;
    std::uint8_t kind = 0;
    Bytes frameHead;  // the 0x42 frame's header, for the timeout of the continue frames
    // Lines kept back in call order, until Finish replaces or masks them.
    std::vector<json> held;
    // The chunks' data joined together, without the flag byte that leads each chunk.
    Bytes compressed;
    // Time summed over the held lines, which Finish puts on the first rewritten line.
    std::uint64_t ms = 0;
  };

  // An unknown handle gives an empty path, so the line is still logged.
  std::string PathOf(DriveHandle handle) const {
    const auto it = paths_.find(handle);
    return it == paths_.end() ? std::string() : it->second;
  }

  void Pass(DriveHandle handle, json line) {
    ImageRead& image = images_[handle];
    if (image.active) {
      // Hold moves the line away only when it returns true; after false the line is intact and is
      // handled below.
      if (Hold(image, line)) return;
      // A foreign or failed step breaks off the image, so the held lines go out ahead of this one.
      Finish(image, false);
      // A chunk read that failed may still have brought part of the image.
      MaskChunk(line);
    }
    if (IsScsi(line) && Good(line) && CdbOf(line).starts_with("e3")) {
      const Bytes sent = HexBytes(line["request"]["data"]);
      // The size check protects the read of the first payload byte, which sits right behind the
      // header. The request line itself is logged at once; only the steps that follow are held.
      if (sent.size() > frame::kHeader && sent[0] == kReadDataCode && SecretImageKind(sent[frame::kHeader])) {
        image.active = true;
        image.kind = sent[frame::kHeader];
        image.frameHead.assign(sent.begin(), sent.begin() + frame::kHeader);
      }
    }
    log_->Append(std::move(line));
  }

  // Keeps a step of the image's reply back; false when the line is no part of it.
  bool Hold(ImageRead& image, json& line) {
    // A failed step is not held, which makes Pass give up the image.
    if (!IsScsi(line) || !Good(line)) return false;
    const std::string cdb = CdbOf(line);
    const bool poll = cdb.starts_with("e2000000ba");
    const bool read = cdb.starts_with("e2000000b8");
    const bool next = cdb.starts_with("e3") && line["request"].value("data", "").starts_with("41");
    if (!poll && !read && !next) return false;
    image.ms += line.value("ms", std::uint64_t{0});
    if (read) {
      const Bytes chunk = HexBytes(line["reply"]["data"]);
      image.held.push_back(std::move(line));
      // A chunk without the valid flag ends the image as incomplete. The line was stored first so
      // that Finish masks it with the others, and true tells Pass that it has been consumed.
      if (chunk.empty() || (chunk[0] & kChunkValid) == 0) {
        Finish(image, false);
        return true;
      }
      image.compressed.insert(image.compressed.end(), chunk.begin() + 1, chunk.end());
      // The last flag alone ends the image. Together with the more flag it ends just one frame,
      // and a continue frame will ask for the next.
      if ((chunk[0] & (kChunkLast | kChunkMore)) == kChunkLast) Finish(image, true);
      return true;
    }
    image.held.push_back(std::move(line));
    return true;
  }

  // Builds a successful control line that never took place as such: path, handle and code come
  // from a held line, and "rewritten" marks it. The data goes into the request or the reply,
  // depending on the direction.
  static json Step(const json& like, const cdb::Cdb& c, const char* direction, std::uint32_t length,
                   const Bytes& data) {
    json request = {{"form", kFormScsi}, {"cdb", Hex(c.View())}, {"direction", direction}, {"length", length}};
    json reply = {{"status", 0}, {"sense", ""}, {"transferred", length}};
    if (std::string(direction) == "out")
      request["data"] = Hex(data);
    else
      reply["data"] = Hex(data);
    return {{"type", "control"},    {"path", like["path"]},    {"handle", like["handle"]},
            {"code", like["code"]}, {"request", request},      {"reply", reply},
            {"result", 0},          {"returned", 92 + length}, {"ms", 0},
            {"rewritten", true}};
  }

  void Finish(ImageRead& image, bool complete) {
    std::optional<Bytes> masked;
    if (complete) masked = MaskedImage(image.kind, image.compressed);
    if (masked && !image.held.empty()) {
      // A copy, as the held lines are dropped when the image is reset.
      const json like = image.held.front();
      std::vector<json> lines;
      // Each round writes one chunk as a status poll and a read. An image of two and a half chunks
      // takes three rounds, the last with half a chunk of data.
      for (std::size_t at = 0; at < masked->size(); at += kChunkData) {
        const std::size_t n = std::min(kChunkData, masked->size() - at);
        const bool last = at + n == masked->size();
        // The first chunk answers the read request already in the log, so only later ones need a
        // continue frame before them.
        if (at > 0) {
          Bytes next = image.frameHead;
          next[0] = kContinueCode;
          next[3] = next[4] = 0;
          lines.push_back(Step(like, cdb::VendorWrite(frame::kHeader), "out", frame::kHeader, next));
        }
        // The flag byte counts too. The poll reply gives the count low byte first: 513 is written
        // as 01 02 00 00.
        const auto count = static_cast<std::uint32_t>(n + 1);
        lines.push_back(Step(like, cdb::VendorReplyStatus(), "in", 4,
                             {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), 0, 0}));
        Bytes chunk(n + 1);
        // Mirrors the test in Hold: the more flag is set on every chunk but the final one.
        chunk[0] = static_cast<std::uint8_t>(kChunkValid | kChunkLast | (last ? 0 : kChunkMore));
        std::copy_n(masked->begin() + static_cast<std::ptrdiff_t>(at), n, chunk.begin() + 1);
        lines.push_back(Step(like, cdb::VendorReplyRead(count), "in", count, chunk));
      }
      // The rewritten steps have no times of their own, so the first carries the total and the
      // others stay at 0.
      lines.front()["ms"] = image.ms;
      for (json& line : lines) log_->Append(std::move(line));
    } else {
      // Not a whole image: its bytes cannot be told apart, so none of them is kept.
      for (json& line : image.held) {
        MaskChunk(line);
        log_->Append(std::move(line));
      }
    }
    // Makes the handle idle again, so the next table request starts with empty buffers.
    image = ImageRead{};
  }

  std::shared_ptr<DevicePlatform> inner_;
  std::shared_ptr<TraceLog> log_;
  // Held by reference, so the clock must outlive this object.
  Clock& clock_;
  std::mutex mutex_;
  std::map<DriveHandle, std::string> paths_;
  std::map<DriveHandle, ImageRead> images_;
};

class TracingEnumerator final : public DriveEnumerator {
 public:
  TracingEnumerator(std::shared_ptr<DriveEnumerator> inner, std::shared_ptr<TraceLog> log, Clock& clock)
      : inner_(std::move(inner)), log_(std::move(log)), clock_(clock) {}

  std::vector<DriveInfo> ListDisks() override {
    const std::uint64_t start = clock_.TickMs();
    try {
      std::vector<DriveInfo> disks = inner_->ListDisks();
      // An explicit array, so that finding no disks is logged as [] and not as null.
      json records = json::array();
      for (const DriveInfo& disk : disks) records.push_back(DriveRecordJson(disk));
      log_->Append({{"type", "drives"}, {"drives", std::move(records)}, {"ms", clock_.TickMs() - start}});
      return disks;
    } catch (const std::exception& error) {
      log_->Append({{"type", "drives"}, {"error", error.what()}, {"ms", clock_.TickMs() - start}});
      // Rethrows the same exception, so the caller sees the failure as it would without tracing.
      throw;
    }
  }

 private:
  std::shared_ptr<DriveEnumerator> inner_;
  std::shared_ptr<TraceLog> log_;
  Clock& clock_;
};

class TracingTree final : public DeviceTree {
 public:
  TracingTree(std::shared_ptr<DeviceTree> inner, std::shared_ptr<TraceLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  bool FindParent(const std::u16string& pnpDeviceId, Parent& parent) override {
    const bool found = inner_->FindParent(pnpDeviceId, parent);
    json line = {{"type", "parent"}, {"pnpDeviceId", Utf16ToUtf8(pnpDeviceId)}, {"found", found}};
    // The parent's fields are written only when the lookup succeeded.
    if (found)
      line["parent"] = {{"id", Utf16ToUtf8(parent.id)},
                        {"hasRemovalPolicy", parent.hasRemovalPolicy},
                        {"removalPolicy", parent.removalPolicy}};
    log_->Append(std::move(line));
    return found;
  }

 private:
  std::shared_ptr<DeviceTree> inner_;
  std::shared_ptr<TraceLog> log_;
};

}  // namespace

DeviceEnvironment TraceEnvironment(DeviceEnvironment inner, std::shared_ptr<TraceLog> log, Clock& clock) {
  // Starts as a copy, so a null member stays null and is not wrapped.
  DeviceEnvironment traced = inner;
  if (inner.platform) traced.platform = std::make_shared<TracingPlatform>(inner.platform, log, clock);
  if (inner.enumerator) traced.enumerator = std::make_shared<TracingEnumerator>(inner.enumerator, log, clock);
  if (inner.tree) traced.tree = std::make_shared<TracingTree>(inner.tree, log);
  return traced;
}

}  // namespace rle::trace
