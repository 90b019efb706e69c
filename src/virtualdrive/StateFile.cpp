#include "virtualdrive/StateFile.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/AtomicFile.h"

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

std::string ToHex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw BadState("odd number of hex digits");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw BadState("not a hex digit");
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
  return out;
}

// Byte texts are kept readable when they are UTF-8, otherwise as hex.
json TextJson(const std::string& bytes) {
  if (ValidUtf8(bytes)) return bytes;
  return json{{"hex", ToHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())}};
}

std::string Text(const json& j, const char* key, std::size_t maxBytes) {
  if (!j.contains(key)) return {};
  const json& v = j.at(key);
  std::string s = v.is_object() ? FromHex(v.at("hex").get<std::string>()) : v.get<std::string>();
  if (s.size() > maxBytes) throw BadState(std::string(key) + " longer than " + std::to_string(maxBytes) + " bytes");
  if (s.find('\0') != std::string::npos) throw BadState(std::string(key) + " holds a zero byte");
  return s;
}

template <typename T>
T Number(const json& j, const char* key, T fallback) {
  if (!j.contains(key)) return fallback;
  return j.at(key).get<T>();
}

json KeyCommon(int slot, std::uint8_t flags, std::uint64_t registered, std::uint64_t seconds, const std::string& comment) {
  return json{{"slot", slot},
              {"flags", flags},
              {"registeredTime", registered},
              {"effectiveSeconds", seconds},
              {"comment", TextJson(comment)}};
}

template <typename Key>
void ReadCommon(const json& j, Key& key) {
  key.flags = Number<std::uint8_t>(j, "flags", kKeyRegistered);
  if ((key.flags & kKeyRegistered) == 0) throw BadState("stored key without its registered bit");
  key.registeredTime = Number<std::uint64_t>(j, "registeredTime", 0);
  key.effectiveSeconds = Number<std::uint64_t>(j, "effectiveSeconds", 0);
  key.comment = Text(j, "comment", kCommentBytes);
}

template <typename Key, typename Read>
void ReadTable(const json& root, const char* name, std::array<Key, kKeySlots>& table, Read read) {
  if (!root.contains(name)) return;
  std::set<int> seen;
  for (const json& j : root.at(name)) {
    const int slot = j.at("slot").get<int>();
    if (slot < 0 || slot >= kKeySlots || !seen.insert(slot).second)
      throw BadState(std::string(name) + ": bad or repeated slot " + std::to_string(slot));
    Key key;
    ReadCommon(j, key);
    read(j, key);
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
      cards.push_back(j);
    }
    if (const PasswordKey& k = s.userPasswords[slot]; k.Registered()) {
      json j = KeyCommon(i, k.flags, k.registeredTime, k.effectiveSeconds, k.comment);
      j["password"] = TextJson(k.password);
      users.push_back(j);
    }
    if (const AccessPointKey& k = s.accessPoints[slot]; k.Registered()) {
      json j = KeyCommon(i, k.flags, k.registeredTime, k.effectiveSeconds, k.comment);
      j["ssid"] = TextJson(k.ssid);
      j["password"] = TextJson(k.password);
      j["security"] = k.security;
      j["aux"] = k.aux;
      j["rssi"] = k.rssi;
      aps.push_back(j);
    }
  }
  root["cards"] = cards;
  root["userPasswords"] = users;
  root["accessPoints"] = aps;
  json inRange = json::array();
  for (const AccessPointInRange& ap : s.accessPointsInRange)
    inRange.push_back({{"ssid", TextJson(ap.ssid)},
                       {"security", ap.security},
                       {"aux", ap.aux},
                       {"rssi", ap.rssi},
                       {"password", TextJson(ap.password)}});
  root["accessPointsInRange"] = inRange;
  json log = json::array();
  for (const LogEvent& e : s.log) log.push_back(json::array({e.code, e.time}));
  root["log"] = log;
  root["clockOffsetSeconds"] = s.clockOffsetSeconds;
  return root;
}

DriveState FromJson(const json& root) {
  if (!root.is_object() || !root.contains("format") || root.at("format") != kFormat)
    throw BadState("not a virtual drive state file");
  if (root.at("version") != kVersion) throw BadState("unknown version " + root.at("version").dump());
  DriveState s;
  const std::string family = root.at("family").get<std::string>();
  if (family == "direct") {
    s = DemoDirectDrive();
  } else if (family != "vendor") {
    throw BadState("unknown drive family \"" + family + "\"");
  }
  s.accessPointsInRange.clear();
  if (root.contains("identity")) {
    const json& j = root.at("identity");
    s.identity.firmwareVersion = Number(j, "firmwareVersion", s.identity.firmwareVersion);
    if (j.contains("maker")) s.identity.maker = Text(j, "maker", 10);
    if (j.contains("model")) s.identity.model = Text(j, "model", 7);
    s.identity.interfaceKind = Number(j, "interfaceKind", s.identity.interfaceKind);
    s.identity.byte23 = Number(j, "byte23", s.identity.byte23);
  }
  if (root.contains("presentation")) {
    const json& j = root.at("presentation");
    DrivePresentation& p = s.presentation;
    if (j.contains("vendor")) p.vendor = Text(j, "vendor", 8);
    if (j.contains("product")) p.product = Text(j, "product", 16);
    if (j.contains("revision")) p.revision = Text(j, "revision", 4);
    if (j.contains("model")) p.model = Text(j, "model", 260);
    if (j.contains("serial")) p.serial = Text(j, "serial", 20);
    p.usbVendorId = Number(j, "usbVendorId", p.usbVendorId);
    p.usbProductId = Number(j, "usbProductId", p.usbProductId);
    p.bridgeForm = Number(j, "bridgeForm", p.bridgeForm);
    if (p.bridgeForm > 4) throw BadState("bridge form " + std::to_string(p.bridgeForm) + " is not 0 to 4");
    p.busType = Number(j, "busType", p.busType);
    if (j.contains("interfaceType")) p.interfaceType = Text(j, "interfaceType", 260);
    if (j.contains("driveLetters")) p.driveLetters = Text(j, "driveLetters", 260);
    p.diskNumber = Number(j, "diskNumber", p.diskNumber);
    p.removable = Number(j, "removable", p.removable);
  }
  if (root.contains("security")) {
    const json& j = root.at("security");
    SecurityState& sec = s.security;
    sec.enabled = Number(j, "enabled", false);
    sec.locked = Number(j, "locked", false);
    sec.unlockLevel = Number<std::uint8_t>(j, "unlockLevel", sec.unlockLevel);
    sec.leMode = Number(j, "leMode", false);
    sec.masterSet = Number(j, "masterSet", false);
    sec.masterSetByOtherTool = Number(j, "masterSetByOtherTool", false);
    sec.masterPassword = Text(j, "masterPassword", kPasswordBytes);
    sec.note = Text(j, "note", kCommentBytes);
    sec.ataUserPassword = Text(j, "ataUserPassword", kPasswordBytes);
    sec.ataMasterPasswordId = Number(j, "ataMasterPasswordId", sec.ataMasterPasswordId);
    sec.ataMaximumLevel = Number(j, "ataMaximumLevel", false);
  }
  s.comment = Text(root, "comment", kSsdCommentBytes);
  ReadTable(root, "cards", s.cards, [](const json& j, CardKey& k) {
    k.type = j.at("type").get<std::uint8_t>();
    const std::string id = FromHex(j.at("id").get<std::string>());
    if (id.size() != k.id.size()) throw BadState("card id is not 8 bytes");
    std::copy(id.begin(), id.end(), k.id.begin());
  });
  ReadTable(root, "userPasswords", s.userPasswords,
            [](const json& j, PasswordKey& k) { k.password = Text(j, "password", kPasswordBytes); });
  ReadTable(root, "accessPoints", s.accessPoints, [](const json& j, AccessPointKey& k) {
    k.ssid = Text(j, "ssid", kSsidBytes);
    k.password = Text(j, "password", kPasswordBytes);
    k.security = Number<std::uint32_t>(j, "security", 0);
    k.aux = Number<std::uint16_t>(j, "aux", 0);
    k.rssi = Number<std::int8_t>(j, "rssi", 0);
  });
  if (root.contains("accessPointsInRange")) {
    for (const json& j : root.at("accessPointsInRange")) {
      AccessPointInRange ap;
      ap.ssid = Text(j, "ssid", kSsidBytes);
      ap.security = Number<std::uint32_t>(j, "security", 0);
      ap.aux = Number<std::uint16_t>(j, "aux", 0);
      ap.rssi = Number<std::int8_t>(j, "rssi", 0);
      ap.password = Text(j, "password", kPasswordBytes);
      s.accessPointsInRange.push_back(ap);
    }
  }
  if (root.contains("log")) {
    for (const json& j : root.at("log")) {
      if (!j.is_array() || j.size() != 2) throw BadState("log entry is not [code, time]");
      const int code = j.at(0).get<int>();
      if (code < 0 || code > 127) throw BadState("log event code out of range");
      s.log.push_back({static_cast<std::uint8_t>(code), j.at(1).get<std::int64_t>()});
    }
    if (s.log.size() > kLogCapacity) throw BadState("log longer than the drive holds");
  }
  s.clockOffsetSeconds = Number<std::int64_t>(root, "clockOffsetSeconds", 0);
  return s;
}

}  // namespace

std::string StateToJsonText(const DriveState& state) { return ToJson(state).dump(2) + "\n"; }

bool StateFromJsonText(const std::string& text, DriveState& state, std::string& error) {
  try {
    state = FromJson(json::parse(text));
    return true;
  } catch (const json::parse_error& e) {
    // The parser's own message quotes the text around the fault, which may be a stored password.
    error = "not valid JSON at byte " + std::to_string(e.byte);
    return false;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool LoadStateFile(const std::string& path, DriveState& state, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open virtual drive state file " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  if (!StateFromJsonText(text.str(), state, why)) {
    error = "virtual drive state file " + path + " is damaged or unknown (" + why + "); it was left unchanged";
    return false;
  }
  return true;
}

bool SaveStateFile(const std::string& path, const DriveState& state, std::string& error) {
  std::string why;
  if (WriteFileAtomically(path, StateToJsonText(state), why)) return true;
  error = "cannot save virtual drive state file " + path + ": " + why;
  return false;
}

}  // namespace rle::vdrive
