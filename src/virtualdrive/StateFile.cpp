#include "virtualdrive/StateFile.h"

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "support/AtomicFile.h"
#include "support/Hex.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace rle::vdrive {
namespace {

using nlohmann::json;

constexpr const char* kFormat = "registerle-virtual-drive";
constexpr int kVersion = 1;

class BadState : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON writer accepts only well-formed UTF-8; ask it rather than re-implement the rules.
bool ValidUtf8(const std::string& s) {
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

std::string ToHex(const std::uint8_t* p, std::size_t n) { return HexOfBytes(std::span(p, n)); }

std::string FromHex(const std::string& hex) {
  const auto bytes = BytesOfHex(hex);
  if (!bytes) throw BadState("not valid hex");
  return std::string(bytes->begin(), bytes->end());
}

// Byte texts are kept readable when they are UTF-8, otherwise as hex.
json TextJson(const std::string& bytes) {
  if (ValidUtf8(bytes)) return bytes;
  return json{{"hex", ToHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())}};
}

// Every field is checked on load; an error names the field (never its value, which may be a
// password) by its path in the file.
std::string Field(const std::string& where, const char* key) { return where.empty() ? key : where + "." + key; }

std::string Text(const json& j, const char* key, std::size_t maxBytes, const std::string& where = {},
                 bool anyBytes = true) {
  if (!j.contains(key)) return {};
  const json& v = j.at(key);
  const std::string name = Field(where, key);
  std::string s;
  if (v.is_string()) {
    s = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.contains("hex") && v.at("hex").is_string()) {
    try {
      s = FromHex(v.at("hex").get<std::string>());
    } catch (const BadState&) {
      throw BadState(name + " is not valid hex");
    }
  } else {
    throw BadState(name + " is not a text");
  }
  if (s.size() > maxBytes) throw BadState(name + " is longer than " + std::to_string(maxBytes) + " bytes");
  if (s.find('\0') != std::string::npos) throw BadState(name + " holds a zero byte");
  if (!anyBytes && !ValidUtf8(s)) throw BadState(name + " is not valid UTF-8");
  return s;
}

// Texts the drive presents to the host's enumeration: UTF-8 only.
std::string ShownText(const json& j, const char* key, std::size_t maxBytes, const std::string& where) {
  return Text(j, key, maxBytes, where, false);
}

template <typename T>
T Number(const json& j, const char* key, T fallback, const std::string& where = {},
         T low = std::numeric_limits<T>::min(), T high = std::numeric_limits<T>::max()) {
  if (!j.contains(key)) return fallback;
  const json& v = j.at(key);
  const std::string name = Field(where, key);
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) throw BadState(name + " is not true or false");
    return v.get<bool>();
  } else {
    bool inRange = false;
    if (v.is_number_unsigned()) {
      const auto value = v.get<std::uint64_t>();
      inRange = std::cmp_greater_equal(value, low) && std::cmp_less_equal(value, high);
    } else if (v.is_number_integer()) {
      const auto value = v.get<std::int64_t>();
      inRange = std::cmp_greater_equal(value, low) && std::cmp_less_equal(value, high);
    } else {
      throw BadState(name + " is not a whole number");
    }
    if (!inRange) throw BadState(name + " is out of range");
    return v.get<T>();
  }
}

const json& Object(const json& root, const char* key) {
  const json& j = root.at(key);
  if (!j.is_object()) throw BadState(std::string(key) + " is not an object");
  return j;
}

const json& Array(const json& root, const char* key) {
  const json& j = root.at(key);
  if (!j.is_array()) throw BadState(std::string(key) + " is not a list");
  return j;
}

// The fields this version reads; anything else in the file is kept for the next save.
const std::map<std::string, std::set<std::string>>& KnownFields() {
  static const std::map<std::string, std::set<std::string>> known = {
      {"", {"format", "version", "family", "identity", "presentation", "security", "comment", "cards",
            "userPasswords", "accessPoints", "accessPointsInRange", "log", "clockOffsetSeconds"}},
      {"identity", {"firmwareVersion", "maker", "model", "interfaceKind", "byte23"}},
      {"presentation", {"vendor", "product", "revision", "model", "serial", "usbVendorId", "usbProductId",
                        "bridgeForm", "busType", "interfaceType", "driveLetters", "diskNumber", "removable"}},
      {"security", {"enabled", "locked", "unlockLevel", "leMode", "masterSet", "masterSetByOtherTool",
                    "masterPassword", "note", "ataUserPassword", "ataMasterPasswordId", "ataMaximumLevel"}},
  };
  return known;
}

// The fields of one object this version does not read, as JSON text (empty: none).
std::string UnknownIn(const json& object, const std::set<std::string>& known) {
  json unknown = json::object();
  for (const auto& [key, value] : object.items())
    if (known.count(key) == 0) unknown[key] = value;
  return unknown.empty() ? std::string() : unknown.dump();
}

// Puts kept fields back beside the ones written now; a written field always wins.
void MergeUnknown(json& object, const std::string& unknownText) {
  if (unknownText.empty() || !object.is_object()) return;
  const json unknown = json::parse(unknownText, nullptr, false);
  if (!unknown.is_object()) return;
  for (const auto& [key, value] : unknown.items())
    if (!object.contains(key)) object[key] = value;
}

std::string UnknownFieldsOf(const json& root) {
  json unknown = json::object();
  for (const auto& [name, fields] : KnownFields()) {
    const json* object = &root;
    if (!name.empty()) {
      if (!root.contains(name) || !root.at(name).is_object()) continue;
      object = &root.at(name);
    }
    for (const auto& [key, value] : object->items()) {
      if (fields.count(key) != 0) continue;
      if (name.empty())
        unknown[key] = value;
      else
        unknown[name][key] = value;
    }
  }
  return unknown.empty() ? std::string() : unknown.dump();
}

void MergeUnknownFields(json& root, const std::string& unknownText) {
  if (unknownText.empty()) return;
  const json unknown = json::parse(unknownText, nullptr, false);
  if (!unknown.is_object()) return;
  for (const auto& [key, value] : unknown.items()) {
    const auto known = KnownFields().find(key);
    if (known != KnownFields().end() && !key.empty()) {
      if (!value.is_object() || !root.contains(key) || !root.at(key).is_object()) continue;
      for (const auto& [inner, innerValue] : value.items())
        if (known->second.count(inner) == 0) root[key][inner] = innerValue;
    } else if (!root.contains(key)) {
      root[key] = value;
    }
  }
}

const std::set<std::string> kCardFields = {"slot", "flags", "registeredTime", "effectiveSeconds", "comment", "type", "id"};
const std::set<std::string> kUserPasswordFields = {"slot", "flags", "registeredTime", "effectiveSeconds", "comment",
                                                   "password"};
const std::set<std::string> kAccessPointFields = {"slot",    "flags", "registeredTime", "effectiveSeconds", "comment",
                                                  "ssid",    "password", "security", "aux", "rssi"};
const std::set<std::string> kInRangeFields = {"ssid", "security", "aux", "rssi", "password"};

json KeyCommon(int slot, std::uint8_t flags, std::uint64_t registered, std::uint64_t seconds, const std::string& comment) {
  return json{{"slot", slot},
              {"flags", flags},
              {"registeredTime", registered},
              {"effectiveSeconds", seconds},
              {"comment", TextJson(comment)}};
}

template <typename Key>
void ReadCommon(const json& j, Key& key, const std::string& where) {
  key.flags = Number<std::uint8_t>(j, "flags", kKeyRegistered, where);
  if ((key.flags & kKeyRegistered) == 0) throw BadState(where + ".flags lacks the registered bit");
  key.registeredTime = Number<std::uint64_t>(j, "registeredTime", 0, where);
  key.effectiveSeconds = Number<std::uint64_t>(j, "effectiveSeconds", 0, where);
  key.comment = Text(j, "comment", kCommentBytes, where);
}

template <typename Key, typename Read>
void ReadTable(const json& root, const char* name, const std::set<std::string>& known,
               std::array<Key, kKeySlots>& table, Read read) {
  if (!root.contains(name)) return;
  std::set<int> seen;
  for (const json& j : Array(root, name)) {
    const std::string where = std::string(name) + "[]";
    if (!j.is_object()) throw BadState(where + " is not an object");
    if (!j.contains("slot")) throw BadState(where + ".slot is missing");
    const int slot = Number<int>(j, "slot", 0, where, 0, kKeySlots - 1);
    if (!seen.insert(slot).second) throw BadState(where + ".slot is repeated");
    Key key;
    ReadCommon(j, key, where);
    read(j, key, where);
    key.unknownFields = UnknownIn(j, known);
    table[static_cast<std::size_t>(slot)] = key;
  }
}

json ToJson(const DriveState& s) {
  json root;
  root["format"] = kFormat;
  root["version"] = kVersion;
  root["family"] = s.family == DriveFamily::VendorCommand ? "vendor" : "direct";
  root["identity"] = {{"firmwareVersion", s.identity.firmwareVersion},
                      {"maker", s.identity.maker},
                      {"model", s.identity.model},
                      {"interfaceKind", s.identity.interfaceKind},
                      {"byte23", s.identity.byte23}};
  const DrivePresentation& p = s.presentation;
  root["presentation"] = {{"vendor", p.vendor},         {"product", p.product},
                          {"revision", p.revision},     {"model", p.model},
                          {"serial", p.serial},         {"usbVendorId", p.usbVendorId},
                          {"usbProductId", p.usbProductId}, {"bridgeForm", p.bridgeForm}, {"busType", p.busType},
                          {"interfaceType", p.interfaceType}, {"driveLetters", p.driveLetters},
                          {"diskNumber", p.diskNumber}, {"removable", p.removable}};
  const SecurityState& sec = s.security;
  root["security"] = {{"enabled", sec.enabled},
                      {"locked", sec.locked},
                      {"unlockLevel", sec.unlockLevel},
                      {"leMode", sec.leMode},
                      {"masterSet", sec.masterSet},
                      {"masterSetByOtherTool", sec.masterSetByOtherTool},
                      {"masterPassword", TextJson(sec.masterPassword)},
                      {"note", TextJson(sec.note)},
                      {"ataUserPassword", TextJson(sec.ataUserPassword)},
                      {"ataMasterPasswordId", sec.ataMasterPasswordId},
                      {"ataMaximumLevel", sec.ataMaximumLevel}};
  root["comment"] = TextJson(s.comment);
  json cards = json::array(), users = json::array(), aps = json::array();
  for (int i = 0; i < kKeySlots; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    if (const CardKey& k = s.cards[slot]; k.Registered()) {
      json j = KeyCommon(i, k.flags, k.registeredTime, k.effectiveSeconds, k.comment);
      j["type"] = k.type;
      j["id"] = ToHex(k.id.data(), k.id.size());
      MergeUnknown(j, k.unknownFields);
      cards.push_back(j);
    }
    if (const PasswordKey& k = s.userPasswords[slot]; k.Registered()) {
      json j = KeyCommon(i, k.flags, k.registeredTime, k.effectiveSeconds, k.comment);
      j["password"] = TextJson(k.password);
      MergeUnknown(j, k.unknownFields);
      users.push_back(j);
    }
    if (const AccessPointKey& k = s.accessPoints[slot]; k.Registered()) {
      json j = KeyCommon(i, k.flags, k.registeredTime, k.effectiveSeconds, k.comment);
      j["ssid"] = TextJson(k.ssid);
      j["password"] = TextJson(k.password);
      j["security"] = k.security;
      j["aux"] = k.aux;
      j["rssi"] = k.rssi;
      MergeUnknown(j, k.unknownFields);
      aps.push_back(j);
    }
  }
  root["cards"] = cards;
  root["userPasswords"] = users;
  root["accessPoints"] = aps;
  json inRange = json::array();
  for (const AccessPointInRange& ap : s.accessPointsInRange) {
    json j = {{"ssid", TextJson(ap.ssid)},
              {"security", ap.security},
              {"aux", ap.aux},
              {"rssi", ap.rssi},
              {"password", TextJson(ap.password)}};
    MergeUnknown(j, ap.unknownFields);
    inRange.push_back(j);
  }
  root["accessPointsInRange"] = inRange;
  json log = json::array();
  for (const LogEvent& e : s.log) log.push_back(json::array({e.code, e.time}));
  root["log"] = log;
  root["clockOffsetSeconds"] = s.clockOffsetSeconds;
  MergeUnknownFields(root, s.unknownFields);
  return root;
}

DriveState FromJson(const json& root) {
  if (!root.is_object() || !root.contains("format") || root.at("format") != kFormat)
    throw BadState("not a virtual drive state file");
  if (!root.contains("version") || root.at("version") != kVersion) throw BadState("version is not one this tool reads");
  DriveState s;
  const std::string family = Text(root, "family", 16, {}, false);
  if (family == "direct") {
    s = DemoDirectDrive();
  } else if (family != "vendor") {
    throw BadState("family is neither vendor nor direct");
  }
  s.accessPointsInRange.clear();
  if (root.contains("identity")) {
    const json& j = Object(root, "identity");
    const std::string w = "identity";
    s.identity.firmwareVersion = Number(j, "firmwareVersion", s.identity.firmwareVersion, w);
    if (j.contains("maker")) s.identity.maker = ShownText(j, "maker", 10, w);
    if (j.contains("model")) s.identity.model = ShownText(j, "model", 7, w);
    s.identity.interfaceKind = Number(j, "interfaceKind", s.identity.interfaceKind, w);
    s.identity.byte23 = Number(j, "byte23", s.identity.byte23, w);
  }
  if (root.contains("presentation")) {
    const json& j = Object(root, "presentation");
    const std::string w = "presentation";
    DrivePresentation& p = s.presentation;
    if (j.contains("vendor")) p.vendor = ShownText(j, "vendor", 8, w);
    if (j.contains("product")) p.product = ShownText(j, "product", 16, w);
    if (j.contains("revision")) p.revision = ShownText(j, "revision", 4, w);
    if (j.contains("model")) p.model = ShownText(j, "model", 260, w);
    if (j.contains("serial")) p.serial = ShownText(j, "serial", 20, w);
    p.usbVendorId = Number(j, "usbVendorId", p.usbVendorId, w);
    p.usbProductId = Number(j, "usbProductId", p.usbProductId, w);
    p.bridgeForm = Number<std::uint32_t>(j, "bridgeForm", p.bridgeForm, w, 0, 4);
    p.busType = Number(j, "busType", p.busType, w);
    if (j.contains("interfaceType")) p.interfaceType = ShownText(j, "interfaceType", 260, w);
    if (j.contains("driveLetters")) p.driveLetters = ShownText(j, "driveLetters", 260, w);
    p.diskNumber = Number<std::int32_t>(j, "diskNumber", p.diskNumber, w, 0);
    p.removable = Number(j, "removable", p.removable, w);
  }
  if (root.contains("security")) {
    const json& j = Object(root, "security");
    const std::string w = "security";
    SecurityState& sec = s.security;
    sec.enabled = Number(j, "enabled", false, w);
    sec.locked = Number(j, "locked", false, w);
    sec.unlockLevel = Number<std::uint8_t>(j, "unlockLevel", sec.unlockLevel, w, 0, 7);
    sec.leMode = Number(j, "leMode", false, w);
    sec.masterSet = Number(j, "masterSet", false, w);
    sec.masterSetByOtherTool = Number(j, "masterSetByOtherTool", false, w);
    sec.masterPassword = Text(j, "masterPassword", kPasswordBytes, w);
    sec.note = Text(j, "note", kCommentBytes, w);
    sec.ataUserPassword = Text(j, "ataUserPassword", kPasswordBytes, w);
    sec.ataMasterPasswordId = Number(j, "ataMasterPasswordId", sec.ataMasterPasswordId, w);
    sec.ataMaximumLevel = Number(j, "ataMaximumLevel", false, w);
  }
  s.comment = Text(root, "comment", kSsdCommentBytes);
  ReadTable(root, "cards", kCardFields, s.cards, [](const json& j, CardKey& k, const std::string& w) {
    if (!j.contains("type") || !j.contains("id")) throw BadState(w + ".type or .id is missing");
    k.type = Number<std::uint8_t>(j, "type", 0, w);
    const std::string id = Text(j, "id", 16, w);
    std::string bytes;
    try {
      bytes = FromHex(id);
    } catch (const BadState&) {
      throw BadState(w + ".id is not valid hex");
    }
    if (bytes.size() != k.id.size()) throw BadState(w + ".id is not 8 bytes");
    std::copy(bytes.begin(), bytes.end(), k.id.begin());
  });
  ReadTable(root, "userPasswords", kUserPasswordFields, s.userPasswords, [](const json& j, PasswordKey& k, const std::string& w) {
    k.password = Text(j, "password", kPasswordBytes, w);
  });
  ReadTable(root, "accessPoints", kAccessPointFields, s.accessPoints, [](const json& j, AccessPointKey& k, const std::string& w) {
    k.ssid = Text(j, "ssid", kSsidBytes, w);
    k.password = Text(j, "password", kPasswordBytes, w);
    k.security = Number<std::uint32_t>(j, "security", 0, w);
    k.aux = Number<std::uint16_t>(j, "aux", 0, w);
    k.rssi = Number<std::int8_t>(j, "rssi", 0, w);
  });
  if (root.contains("accessPointsInRange")) {
    const std::string w = "accessPointsInRange[]";
    for (const json& j : Array(root, "accessPointsInRange")) {
      if (!j.is_object()) throw BadState(w + " is not an object");
      AccessPointInRange ap;
      ap.ssid = Text(j, "ssid", kSsidBytes, w);
      ap.security = Number<std::uint32_t>(j, "security", 0, w);
      ap.aux = Number<std::uint16_t>(j, "aux", 0, w);
      ap.rssi = Number<std::int8_t>(j, "rssi", 0, w);
      ap.password = Text(j, "password", kPasswordBytes, w);
      ap.unknownFields = UnknownIn(j, kInRangeFields);
      s.accessPointsInRange.push_back(ap);
    }
    if (s.accessPointsInRange.size() > 64) throw BadState("accessPointsInRange holds more than 64 entries");
  }
  if (root.contains("log")) {
    const json& log = Array(root, "log");
    if (log.size() > kLogCapacity) throw BadState("log is longer than the drive holds");
    for (const json& j : log) {
      if (!j.is_array() || j.size() != 2) throw BadState("log[] is not [code, time]");
      const json entry = {{"code", j.at(0)}, {"time", j.at(1)}};
      const auto code = Number<std::uint8_t>(entry, "code", 0, "log[]", 0, 127);
      const auto time = Number<std::int64_t>(entry, "time", 0, "log[]");
      s.log.push_back({code, time});
    }
  }
  s.clockOffsetSeconds =
      Number<std::int64_t>(root, "clockOffsetSeconds", 0, {}, -kMaxClockOffsetSeconds, kMaxClockOffsetSeconds);
  s.unknownFields = UnknownFieldsOf(root);
  return s;
}

}  // namespace

std::string StateToJsonText(const DriveState& state) { return ToJson(state).dump(2) + "\n"; }

namespace {

// No state file of ours nests deeper than 4 levels; far deeper nesting in kept unknown fields would
// make the library recurse (copying, writing) until the stack runs out.
json ParseNestingBounded(const std::string& text) {
  if (NestsDeeperThan(text)) throw BadState("it " + NestingRefusal());
  return json::parse(text);
}

}  // namespace

bool StateFromJsonText(const std::string& text, DriveState& state, std::string& error) {
  try {
    state = FromJson(ParseNestingBounded(text));
    return true;
  } catch (const json::parse_error& e) {
    // The parser's own message quotes the text around the fault, which may be a stored password.
    error = "not valid JSON at byte " + std::to_string(e.byte);
    return false;
  } catch (const BadState& e) {
    error = e.what();
    return false;
  } catch (const std::exception&) {
    // The library's own text may quote the value; the checks above should leave nothing here.
    error = "a field has the wrong form";
    return false;
  }
}

bool LoadStateFile(const std::string& path, DriveState& state, std::string& error) {
  std::string text;
  std::string why;
  switch (ReadRegularFile(path, kMaxStateFileBytes, text, why)) {
    case ReadFileStatus::Read:
      break;
    case ReadFileStatus::Missing:
      error = "virtual drive state file " + path + " does not exist";
      return false;
    case ReadFileStatus::Failed:
      error = "virtual drive state file " + path + " " + why + "; it was left unchanged";
      return false;
  }
  if (!StateFromJsonText(text, state, why)) {
    error = "virtual drive state file " + path + " is damaged or unknown (" + why + "); it was left unchanged";
    return false;
  }
  return true;
}

#ifdef _WIN32
std::unique_ptr<StateFileLock> StateFileLock::Acquire(const std::string&, std::string&, bool& busy) {
  busy = false;
  return std::unique_ptr<StateFileLock>(new StateFileLock(-1));
}
StateFileLock::~StateFileLock() = default;
#else
std::unique_ptr<StateFileLock> StateFileLock::Acquire(const std::string& statePath, std::string& error, bool& busy) {
  busy = false;
  // The name itself, links not followed: the file written is the name's own.
  const std::filesystem::path target(statePath);
  // Nothing is made beside a device, FIFO or folder: such a "state file" is refused when read.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    error = "virtual drive state file " + statePath + " is not a regular file";
    return nullptr;
  }
  std::string prefix = AtomicTemporaryPrefix(target);
  prefix.pop_back();  // the temporaries' "-"
  const std::filesystem::path path = target.parent_path() / (prefix + ".lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "cannot use the lock file " + path.string() + " of virtual drive state file " + statePath + ": " +
            (fd < 0 ? std::generic_category().message(errno) : std::string("not a regular file"));
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
    busy = errno == EAGAIN || errno == EACCES;
    error = busy ? "virtual drive state file " + statePath + " is in use by another process"
                 : "cannot lock virtual drive state file " + statePath + ": " + std::generic_category().message(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<StateFileLock>(new StateFileLock(fd));
}

StateFileLock::~StateFileLock() { ::close(fd_); }
#endif

bool SaveStateFile(const std::string& path, const DriveState& state, std::string& error) {
  std::string why;
  if (WriteFileAtomically(path, StateToJsonText(state), why, {.secret = true, .replace = true}) == WriteStatus::Written)
    return true;
  error = "cannot save virtual drive state file " + path + ": " + why;
  return false;
}

}  // namespace rle::vdrive
