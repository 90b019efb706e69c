/*
 * Turns a DriveState into JSON text and back, and loads, saves and locks the file that holds it.
 * One list of field descriptors per struct drives writing, reading and the set of known keys.
 * Loading goes from bounded file text through a nesting check and the parser to the readers, which
 * run in list order and throw BadState on the first bad field; StateFromJsonText turns that into
 * false and a message. Keys no descriptor knows are kept as JSON text in the state and merged back
 * on the next save. Loading and saving take no lock themselves, so a caller that must keep others
 * out holds a StateFileLock around both.
 */
#include "virtualdrive/StateFile.h"

#include <algorithm>
#include <functional>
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

// Its message is handed to the caller as it stands, unlike the library's own exceptions, so it may
// name a field but must not quote its value.
class BadState : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON writer accepts only well-formed UTF-8; ask it rather than re-implement the rules.
bool ValidUtf8(const std::string& s) {
  // Under its default error handling dump throws type_error on malformed UTF-8; the text it makes
  // is thrown away.
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

std::string ToHex(const std::uint8_t* p, std::size_t n) { return HexOfBytes(std::span(p, n)); }

// The exception does not say which field was wrong; Text and the card id reader catch it and throw
// again with the field's path.
std::string FromHex(const std::string& hex) {
  const auto bytes = BytesOfHex(hex);
  if (!bytes) throw BadState("not valid hex");
  return std::string(bytes->begin(), bytes->end());
}

// Byte texts are kept readable when they are UTF-8, otherwise as hex.
json TextJson(const std::string& bytes) {
  // A lone byte 0x80 is not UTF-8, so it is written as an object whose only key is "hex" with the
  // value "80"; Text reads both forms.
  if (ValidUtf8(bytes)) return bytes;
  return json{{"hex", ToHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())}};
}

// Every field is checked on load; an error names the field (never its value, which may be a
// password) by its path in the file.
std::string Field(const std::string& where, const char* key) { return where.empty() ? key : where + "." + key; }

// An absent key reads as empty. A value may be a string or an object with "hex" as its only key,
// and both end up as bytes before the checks, so maxBytes limits the decoded length and not the
// number of hex digits. A zero byte is refused in either form. With anyBytes false the decoded
// bytes must be UTF-8 too, which matters for the hex form, as the parser has already refused
// malformed strings.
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

// Reads a bool or a whole number and returns the fallback when the key is absent. The range is
// tested on the 64-bit value before it is narrowed to T; otherwise 256 would pass as 0 in an 8-bit
// field. Fractions, and numbers too large for 64 bits, which the parser stores as floating point,
// are refused as not whole.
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
    // Must come before the signed test, because is_number_integer is true for unsigned values as
    // well, and one above the int64 maximum would turn negative. The std::cmp functions compare by
    // true value, so -1 stays below an unsigned low of 0.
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

// The key must exist, since at() throws the library's own exception otherwise; callers test
// contains first. The reference returned points into root.
const json& Object(const json& root, const char* key) {
  const json& j = root.at(key);
  if (!j.is_object()) throw BadState(std::string(key) + " is not an object");
  return j;
}

// Has the same precondition as Object: callers test for the key first.
const json& Array(const json& root, const char* key) {
  const json& j = root.at(key);
  if (!j.is_array()) throw BadState(std::string(key) + " is not a list");
  return j;
}

// One field of a struct as the state file holds it: its key, how it is written and how it is read
// back. A struct's descriptor lists its fields in the order they are read (the first bad one is
// reported); the keys the file is known to hold come from the same list.
template <typename S>
struct FieldOf {
  // Kept as a bare pointer, so the text must outlive the descriptor; the lists here pass string
  // literals.
  const char* key;
  // Returns the value alone; WriteFields puts it under the key.
  std::function<json(const S&)> write;
  // Gets the enclosing object and not the value, so each reader decides for itself what an absent
  // key means.
  std::function<void(const json& object, S& s, const std::string& where)> read;
  // An object section whose own keys are known too (its other keys are kept for the next save).
  std::set<std::string> sectionKeys = {};
};
template <typename S>
using Descriptor = std::vector<FieldOf<S>>;

template <typename S>
std::set<std::string> KeysOf(const Descriptor<S>& fields) {
  std::set<std::string> keys;
  for (const FieldOf<S>& f : fields) keys.insert(f.key);
  return keys;
}

// The library's object type sorts its keys, so the file shows them alphabetically and not in list
// order. Loading does not mind, as readers look fields up by key.
template <typename S>
json WriteFields(const Descriptor<S>& fields, const S& s) {
  json j = json::object();
  for (const FieldOf<S>& f : fields) j[f.key] = f.write(s);
  return j;
}

// A reader that throws leaves s partly filled. FromJson therefore reads into a local state that is
// dropped on failure.
template <typename S>
void ReadFields(const Descriptor<S>& fields, const json& j, S& s, const std::string& where) {
  for (const FieldOf<S>& f : fields) f.read(j, s, where);
}

// A number or true/false; absent, it keeps the value it had.
template <typename S, typename T>
FieldOf<S> NumberField(const char* key, T S::*member, T low = std::numeric_limits<T>::min(),
                       T high = std::numeric_limits<T>::max()) {
  // The member's present value is the fallback, so a default or a value set by the family reader
  // survives. Bounds not given are the limits of T.
  return {key, [member](const S& s) { return json(s.*member); },
          [key, member, low, high](const json& j, S& s, const std::string& where) {
            s.*member = Number<T>(j, key, s.*member, where, low, high);
          }};
}

// A text the drive shows the machine: plain UTF-8; absent, it keeps the value it had.
template <typename S>
FieldOf<S> ShownTextField(const char* key, std::string S::*member, std::size_t maxBytes) {
  // Written without the hex fallback, so the member must already be UTF-8, or dumping the finished
  // JSON throws.
  return {key, [member](const S& s) { return json(s.*member); },
          [key, member, maxBytes](const json& j, S& s, const std::string& where) {
            // Text returns an empty string for an absent key, so without this test a missing field
            // would wipe the value already there.
            if (j.contains(key)) s.*member = ShownText(j, key, maxBytes, where);
          }};
}

// Bytes (comments, SSIDs, passwords): readable when they are UTF-8, else hex; absent, empty.
template <typename S>
FieldOf<S> BytesField(const char* key, std::string S::*member, std::size_t maxBytes) {
  return {key, [member](const S& s) { return TextJson(s.*member); },
          [key, member, maxBytes](const json& j, S& s, const std::string& where) {
            // There is no test for the key here, so an absent one clears the member, even if the
            // family's starting state had filled it.
            s.*member = Text(j, key, maxBytes, where);
          }};
}

// A nested object; absent, its fields keep their values.
template <typename S, typename T>
FieldOf<S> SectionField(const char* key, T S::*member, const Descriptor<T>& fields) {
  // The lambdas hold a reference to the descriptor, so it must live as long as this field does.
  // The descriptor functions meet this by returning function-local statics.
  return {key, [member, &fields](const S& s) { return WriteFields(fields, s.*member); },
          [key, member, &fields](const json& root, S& s, const std::string&) {
            // The section's key becomes the path of its fields, so an error reads like
            // "security.locked is not true or false".
            if (root.contains(key)) ReadFields(fields, Object(root, key), s.*member, key);
          },
          KeysOf(fields)};
}

// Built on first use and then kept for the whole run, which gives the other descriptors a stable
// object to refer to and avoids any dependence on initialization order. The other descriptor
// functions work the same way.
const Descriptor<DriveIdentity>& IdentityFields() {
  using T = DriveIdentity;
  static const Descriptor<T> fields = {NumberField("firmwareVersion", &T::firmwareVersion),
                                       ShownTextField("maker", &T::maker, 10), ShownTextField("model", &T::model, 7),
                                       NumberField("interfaceKind", &T::interfaceKind),
                                       NumberField("byte23", &T::byte23)};
  return fields;
}

const Descriptor<DrivePresentation>& PresentationFields() {
  using T = DrivePresentation;
  // Where bounds are passed, the value type is spelled out: an int literal would clash with the
  // type deduced from a member that is not an int.
  static const Descriptor<T> fields = {ShownTextField("vendor", &T::vendor, 8),
                                       ShownTextField("product", &T::product, 16),
                                       ShownTextField("revision", &T::revision, 4),
                                       ShownTextField("model", &T::model, 260),
                                       ShownTextField("serial", &T::serial, 20),
                                       NumberField("usbVendorId", &T::usbVendorId),
                                       NumberField("usbProductId", &T::usbProductId),
                                       NumberField<T, std::uint32_t>("bridgeForm", &T::bridgeForm, 0, 4),
                                       NumberField("busType", &T::busType),
                                       ShownTextField("interfaceType", &T::interfaceType, 260),
                                       ShownTextField("driveLetters", &T::driveLetters, 260),
                                       NumberField<T, std::int32_t>("diskNumber", &T::diskNumber, 0),
                                       NumberField("removable", &T::removable)};
  return fields;
}

const Descriptor<SecurityState>& SecurityFields() {
  using T = SecurityState;
  // An absent flag or number here keeps its value, while an absent password or note becomes empty.
  // An unlockLevel of 8 is refused as out of range.
  static const Descriptor<T> fields = {NumberField("enabled", &T::enabled),
                                       NumberField("locked", &T::locked),
                                       NumberField<T, std::uint8_t>("unlockLevel", &T::unlockLevel, 0, 7),
                                       NumberField("leMode", &T::leMode),
                                       NumberField("masterSet", &T::masterSet),
                                       NumberField("masterSetByOtherTool", &T::masterSetByOtherTool),
                                       BytesField("masterPassword", &T::masterPassword, kPasswordBytes),
                                       BytesField("note", &T::note, kCommentBytes),
                                       BytesField("ataUserPassword", &T::ataUserPassword, kPasswordBytes),
                                       NumberField("ataMasterPasswordId", &T::ataMasterPasswordId),
                                       NumberField("ataMaximumLevel", &T::ataMaximumLevel)};
  return fields;
}

// The fields every key has, before those of its kind. A key in the file is registered: without
// flags it gets the registered bit alone.
template <typename Key>
Descriptor<Key> KeyFields(std::initializer_list<FieldOf<Key>> ofKind) {
  Descriptor<Key> fields = {{"flags", [](const Key& k) { return json(k.flags); },
                             [](const json& j, Key& k, const std::string& where) {
                               k.flags = Number<std::uint8_t>(j, "flags", kKeyRegistered, where);
                               // An entry in a key table stands for a registered slot, so flags
                               // that are given but lack this bit contradict it and are refused
                               // instead of corrected. Other bits pass unchecked.
                               if ((k.flags & kKeyRegistered) == 0)
                                 throw BadState(where + ".flags lacks the registered bit");
                             }},
                            NumberField("registeredTime", &Key::registeredTime),
                            NumberField("effectiveSeconds", &Key::effectiveSeconds),
                            BytesField("comment", &Key::comment, kCommentBytes)};
  // The fields of the kind are read after the common ones, so a fault in flags or comment is
  // reported before one in a password or card id.
  fields.insert(fields.end(), ofKind);
  return fields;
}

const Descriptor<CardKey>& CardFields() {
  static const Descriptor<CardKey> fields = KeyFields<CardKey>({
      {"type", [](const CardKey& k) { return json(k.type); },
       [](const json& j, CardKey& k, const std::string& where) {
         // Without this test a missing type would quietly become 0, and a missing id would be
         // reported as having the wrong length.
         if (!j.contains("type") || !j.contains("id")) throw BadState(where + ".type or .id is missing");
         k.type = Number<std::uint8_t>(j, "type", 0, where);
       }},
      {"id", [](const CardKey& k) { return json(ToHex(k.id.data(), k.id.size())); },
       [](const json& j, CardKey& k, const std::string& where) {
         // Sixteen characters are the hex digits of an 8-byte id, so a longer text is refused
         // before it is decoded.
         const std::string id = Text(j, "id", 16, where);
         std::string bytes;
         try {
           bytes = FromHex(id);
         } catch (const BadState&) {
           throw BadState(where + ".id is not valid hex");
         }
         // The limit above stops long ids only; this catches short ones, such as 14 digits giving
         // 7 bytes. The copy below then fills the id exactly.
         if (bytes.size() != k.id.size()) throw BadState(where + ".id is not 8 bytes");
         std::copy(bytes.begin(), bytes.end(), k.id.begin());
       }},
  });
  return fields;
}

const Descriptor<PasswordKey>& UserPasswordFields() {
  static const Descriptor<PasswordKey> fields =
      KeyFields<PasswordKey>({BytesField("password", &PasswordKey::password, kPasswordBytes)});
  return fields;
}

const Descriptor<AccessPointKey>& AccessPointFields() {
  using T = AccessPointKey;
  static const Descriptor<T> fields = KeyFields<T>({
      BytesField("ssid", &T::ssid, kSsidBytes),
      BytesField("password", &T::password, kPasswordBytes),
      NumberField("security", &T::security),
      NumberField("aux", &T::aux),
      NumberField("rssi", &T::rssi),
  });
  return fields;
}

// Unlike keys, these entries carry no flags and no slot; their order in the list is the only place
// they have.
const Descriptor<AccessPointInRange>& InRangeFields() {
  using T = AccessPointInRange;
  static const Descriptor<T> fields = {
      BytesField("ssid", &T::ssid, kSsidBytes),
      NumberField("security", &T::security),
      NumberField("aux", &T::aux),
      NumberField("rssi", &T::rssi),
      BytesField("password", &T::password, kPasswordBytes),
  };
  return fields;
}

// The fields of one object this version does not read, as JSON text (empty: none).
std::string UnknownIn(const json& object, const std::set<std::string>& known) {
  // With type and id known, a card that also has "colour": "red" yields an object holding just
  // that pair. Callers store the text with the entry, so it follows the key it belongs to.
  json unknown = json::object();
  for (const auto& [key, value] : object.items())
    if (known.count(key) == 0) unknown[key] = value;
  return unknown.empty() ? std::string() : unknown.dump();
}

// Puts kept fields back beside the ones written now; a written field always wins.
void MergeUnknown(json& object, const std::string& unknownText) {
  if (unknownText.empty() || !object.is_object()) return;
  // With exceptions switched off, a text that does not parse gives a discarded value. It fails the
  // object test below and nothing is merged.
  const json unknown = json::parse(unknownText, nullptr, false);
  if (!unknown.is_object()) return;
  for (const auto& [key, value] : unknown.items())
    if (!object.contains(key)) object[key] = value;
}

// A key table: the registered slots, each with its place.
template <typename Key>
FieldOf<DriveState> TableField(const char* name, std::array<Key, kKeySlots> DriveState::*member,
                               const Descriptor<Key>& fields) {
  return {name,
          [member, &fields](const DriveState& s) {
            json list = json::array();
            for (int i = 0; i < kKeySlots; ++i) {
              const Key& key = (s.*member)[static_cast<std::size_t>(i)];
              // Free slots are left out, which is why each entry has to carry its slot number: its
              // position in the list says nothing about it.
              if (!key.Registered()) continue;
              json j = WriteFields(fields, key);
              j["slot"] = i;
              // Comes after "slot" is set, so a kept field of that name cannot replace the real
              // slot.
              MergeUnknown(j, key.unknownFields);
              list.push_back(j);
            }
            return list;
          },
          [name, member, &fields](const json& root, DriveState& s, const std::string&) {
            if (!root.contains(name)) return;
            std::set<std::string> known = KeysOf(fields);
            // The slot is written by the table and not by a field descriptor, so it has to be
            // added here or it would be kept as an unknown field of the key.
            known.insert("slot");
            std::set<int> seen;
            for (const json& j : Array(root, name)) {
              // Errors name the table but not the entry's position, as in "cards[].slot is
              // repeated".
              const std::string where = std::string(name) + "[]";
              if (!j.is_object()) throw BadState(where + " is not an object");
              if (!j.contains("slot")) throw BadState(where + ".slot is missing");
              // The range check is what keeps the array index below valid: only 0 to kKeySlots - 1
              // gets past this line.
              const int slot = Number<int>(j, "slot", 0, where, 0, kKeySlots - 1);
              // A second entry for the same slot would silently overwrite the first, so the whole
              // file is refused.
              if (!seen.insert(slot).second) throw BadState(where + ".slot is repeated");
              // Each entry starts from a fresh key, so its absent fields take the defaults and
              // nothing carries over from the entry before.
              Key key;
              ReadFields(fields, j, key, where);
              key.unknownFields = UnknownIn(j, known);
              (s.*member)[static_cast<std::size_t>(slot)] = key;
            }
          }};
}

// The whole file. "family" picks the state the other fields are read over, so it comes first.
const Descriptor<DriveState>& StateFields() {
  using T = DriveState;
  // The list order is the reading order: format and version come first, so a foreign file is
  // refused before its other fields are looked at. The readers after "family" fill in the state it
  // chose.
  static const Descriptor<T> fields = {
      {"format", [](const T&) { return json(kFormat); },
       [](const json& root, T&, const std::string&) {
         if (!root.contains("format") || root.at("format") != kFormat) throw BadState("not a virtual drive state file");
       }},
      {"version", [](const T&) { return json(kVersion); },
       [](const json& root, T&, const std::string&) {
         // The version must match exactly, so a file marked 2 is refused. Fields added without
         // changing the version are carried along as unknown ones.
         if (!root.contains("version") || root.at("version") != kVersion)
           throw BadState("version is not one this tool reads");
       }},
      {"family", [](const T& s) { return json(s.family == DriveFamily::VendorCommand ? "vendor" : "direct"); },
       [](const json& root, T& s, const std::string&) {
         // An absent family reads as empty and is refused below. "vendor" keeps the default state
         // FromJson made, while "direct" replaces it as a whole.
         const std::string family = Text(root, "family", 16, {}, false);
         if (family == "direct") {
           s = DemoDirectDrive();
         } else if (family != "vendor") {
           throw BadState("family is neither vendor nor direct");
         }
         // The reader of this list appends, so entries from the starting state would otherwise mix
         // with the file's. A file without the list ends up with none.
         s.accessPointsInRange.clear();
       }},
      SectionField("identity", &T::identity, IdentityFields()),
      SectionField("presentation", &T::presentation, PresentationFields()),
      SectionField("security", &T::security, SecurityFields()),
      BytesField("comment", &T::comment, kSsdCommentBytes),
      TableField("cards", &T::cards, CardFields()),
      TableField("userPasswords", &T::userPasswords, UserPasswordFields()),
      TableField("accessPoints", &T::accessPoints, AccessPointFields()),
      {"accessPointsInRange",
       [](const T& s) {
         json list = json::array();
         for (const AccessPointInRange& ap : s.accessPointsInRange) {
           json j = WriteFields(InRangeFields(), ap);
           MergeUnknown(j, ap.unknownFields);
           list.push_back(j);
         }
         return list;
       },
       [](const json& root, T& s, const std::string&) {
         if (!root.contains("accessPointsInRange")) return;
         const std::string where = "accessPointsInRange[]";
         for (const json& j : Array(root, "accessPointsInRange")) {
           if (!j.is_object()) throw BadState(where + " is not an object");
           AccessPointInRange ap;
           ReadFields(InRangeFields(), j, ap, where);
           ap.unknownFields = UnknownIn(j, KeysOf(InRangeFields()));
           s.accessPointsInRange.push_back(ap);
         }
         // The list was emptied by the family reader, so this counts the file's own entries only:
         // 64 pass, 65 are refused.
         if (s.accessPointsInRange.size() > 64) throw BadState("accessPointsInRange holds more than 64 entries");
       }},
      {"log",
       [](const T& s) {
         json log = json::array();
         // Each event becomes a pair without key names, so code 5 at time 1000 is written as [5,
         // 1000].
         for (const LogEvent& e : s.log) log.push_back(json::array({e.code, e.time}));
         return log;
       },
       [](const json& root, T& s, const std::string&) {
         if (!root.contains("log")) return;
         const json& log = Array(root, "log");
         // Tested before the loop, so an overlong log is refused without converting any entry.
         if (log.size() > kLogCapacity) throw BadState("log is longer than the drive holds");
         for (const json& j : log) {
           if (!j.is_array() || j.size() != 2) throw BadState("log[] is not [code, time]");
           // The pair is given key names so that Number can check it and name the faulty half:
           // [200, 0] fails with "log[].code is out of range", since codes end at 127.
           const json entry = {{"code", j.at(0)}, {"time", j.at(1)}};
           const auto code = Number<std::uint8_t>(entry, "code", 0, "log[]", 0, 127);
           const auto time = Number<std::int64_t>(entry, "time", 0, "log[]");
           s.log.push_back({code, time});
         }
       }},
      NumberField<T, std::int64_t>("clockOffsetSeconds", &T::clockOffsetSeconds, -kMaxClockOffsetSeconds,
                                   kMaxClockOffsetSeconds),
  };
  return fields;
}

// The fields this version reads, by section ("" the file itself); anything else in the file is kept
// for the next save.
const std::map<std::string, std::set<std::string>>& KnownFields() {
  // Built once from the descriptors, so a field added to StateFields or to a section becomes known
  // here without another edit.
  static const std::map<std::string, std::set<std::string>> known = [] {
    std::map<std::string, std::set<std::string>> sections;
    for (const FieldOf<DriveState>& f : StateFields()) {
      // Section names are entered here too, so "security" itself does not count as unknown at the
      // top level; its inner keys get their own set below. The key tables have no such set, as
      // their entries keep their unknown fields themselves.
      sections[""].insert(f.key);
      if (!f.sectionKeys.empty()) sections[f.key] = f.sectionKeys;
    }
    return sections;
  }();
  return known;
}

// Collects unknown keys of the file and of its sections into one object of the same shape. A file
// with an extra "colour" at the top and an extra "shade" in "security" yields both, the second
// inside a "security" object, so MergeUnknownFields can tell where each belongs.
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

// Reverses UnknownFieldsOf: a key that names a section is merged field by field, and another key
// is added whole if the root does not have it. Fields written from the state are not replaced in
// either case.
void MergeUnknownFields(json& root, const std::string& unknownText) {
  if (unknownText.empty()) return;
  const json unknown = json::parse(unknownText, nullptr, false);
  if (!unknown.is_object()) return;
  for (const auto& [key, value] : unknown.items()) {
    const auto known = KnownFields().find(key);
    // The empty name stands for the file itself in KnownFields, so a kept field whose key is empty
    // must go the ordinary way below.
    if (known != KnownFields().end() && !key.empty()) {
      // A section is merged only when both sides are objects; otherwise its kept fields are
      // skipped.
      if (!value.is_object() || !root.contains(key) || !root.at(key).is_object()) continue;
      // Known inner keys are skipped, so the values just written from the state stay.
      for (const auto& [inner, innerValue] : value.items())
        if (known->second.count(inner) == 0) root[key][inner] = innerValue;
    } else if (!root.contains(key)) {
      root[key] = value;
    }
  }
}

json ToJson(const DriveState& s) {
  json root = WriteFields(StateFields(), s);
  MergeUnknownFields(root, s.unknownFields);
  return root;
}

DriveState FromJson(const json& root) {
  if (!root.is_object()) throw BadState("not a virtual drive state file");
  DriveState s;
  ReadFields(StateFields(), root, s, {});
  // Has to follow the readers, because the family reader may replace the whole state and would
  // take this text with it.
  s.unknownFields = UnknownFieldsOf(root);
  return s;
}

}  // namespace

// Indented by two spaces and ended with a newline. The text contains the stored passwords, as
// plain text or as hex, so it is as secret as the state. It throws if a text written without the
// hex fallback is not UTF-8.
std::string StateToJsonText(const DriveState& state) { return ToJson(state).dump(2) + "\n"; }

namespace {

// No state file of ours nests deeper than 4 levels; far deeper nesting in kept unknown fields would
// make the library recurse (copying, writing) until the stack runs out.
json ParseNestingBounded(const std::string& text) {
  // Tested on the raw text, so a file nested too deeply is refused before any JSON value exists.
  if (NestsDeeperThan(text)) throw BadState("it " + NestingRefusal());
  return json::parse(text);
}

}  // namespace

// Returns false with a reason on failure, and the error is touched only then. The two specific
// handlers must stay ahead of the general one, since both exception types derive from
// std::exception.
bool StateFromJsonText(const std::string& text, DriveState& state, std::string& error) {
  try {
    // The assignment happens only once the whole file has been read, so a refused text leaves the
    // caller's state as it was.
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

// A missing file is an error like any other: no default state is made up, and nothing is written
// on any path. The size limit applies while reading, before the parser sees the text.
bool LoadStateFile(const std::string& path, DriveState& state, std::string& error) {
  std::string text;
  std::string why;
  switch (ReadRegularFile(path, kMaxStateFileBytes, text, why)) {
    case ReadFileStatus::Read: break;
    case ReadFileStatus::Missing: error = "virtual drive state file " + path + " does not exist"; return false;
    case ReadFileStatus::Failed:
      error = "virtual drive state file " + path + " " + why + "; it was left unchanged";
      return false;
  }
  // The reason from the parser or the field checks is wrapped with the path, and the state keeps
  // its old value.
  if (!StateFromJsonText(text, state, why)) {
    error = "virtual drive state file " + path + " is damaged or unknown (" + why + "); it was left unchanged";
    return false;
  }
  return true;
}

#ifdef _WIN32
// Takes no lock on this platform: each call succeeds with an object holding -1, which its
// destructor does not close.
std::unique_ptr<StateFileLock> StateFileLock::Acquire(const std::string&, std::string&, bool& busy) {
  busy = false;
  return std::unique_ptr<StateFileLock>(new StateFileLock(-1));
}
StateFileLock::~StateFileLock() = default;
#else
// Locks a companion file next to the state file, because a save replaces the state file and a lock
// on it would stay with the replaced one. It does not wait: on failure it returns null with an
// error, and busy is true only if the lock is held elsewhere.
std::unique_ptr<StateFileLock> StateFileLock::Acquire(const std::string& statePath, std::string& error, bool& busy) {
  busy = false;
  // The name itself, links not followed: the file written is the name's own.
  const std::filesystem::path target(statePath);
  // Nothing is made beside a device, FIFO or folder: such a "state file" is refused when read.
  struct stat existing {};
  // stat follows links, so a link to a device is refused as well. A state file that does not exist
  // yet passes, which allows locking before the first save.
  if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    error = "virtual drive state file " + statePath + " is not a regular file";
    return nullptr;
  }
  std::string prefix = AtomicTemporaryPrefix(target);
  // A prefix ending in "x-" thus gives the lock name "x.lock", in the same folder as the state
  // file.
  prefix.pop_back();  // the temporaries' "-"
  const std::filesystem::path path = target.parent_path() / (prefix + ".lock");
  // O_NOFOLLOW refuses a link in the lock's place, O_NONBLOCK keeps the open from waiting on a
  // FIFO, and O_CLOEXEC keeps the descriptor, and the lock with it, out of programs started later.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // The message is built before close, which could change errno.
    error = "cannot use the lock file " + path.string() + " of virtual drive state file " + statePath + ": " +
            (fd < 0 ? std::generic_category().message(errno) : std::string("not a regular file"));
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  // Zeroed on purpose: start 0 with length 0 covers the whole file however long it is, and the OFD
  // commands require l_pid to be 0.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  // An OFD lock belongs to this open file and not to the process. A second Acquire in the same
  // process therefore conflicts too, and closing some other descriptor of the lock file does not
  // release it.
  if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
    // Either code can report a conflicting lock; any other failure is an error of its own and not
    // a sign of use.
    busy = errno == EAGAIN || errno == EACCES;
    error = busy ? "virtual drive state file " + statePath + " is in use by another process"
                 : "cannot lock virtual drive state file " + statePath + ": " + std::generic_category().message(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<StateFileLock>(new StateFileLock(fd));
}

// Closing the descriptor releases the lock. The lock file stays on disk: if it were removed, a
// process that still had the old one open and a newcomer creating a new one could both hold a
// lock.
StateFileLock::~StateFileLock() { ::close(fd_); }
#endif

bool SaveStateFile(const std::string& path, const DriveState& state, std::string& error) {
  std::string why;
  // The JSON text is complete before the write begins, so an exception while making it leaves the
  // old file alone. It is marked secret because it holds passwords, and any status but Written
  // counts as failure.
  if (WriteFileAtomically(path, StateToJsonText(state), why, {.secret = true, .replace = true}) == WriteStatus::Written)
    return true;
  error = "cannot save virtual drive state file " + path + ": " + why;
  return false;
}

}  // namespace rle::vdrive
