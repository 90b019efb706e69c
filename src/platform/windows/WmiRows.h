#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

// What a WMI query returns, as plain values: the COM part fetches rows, everything else works on
// these and is tested on every platform with recorded rows.
namespace rle::windows {

// One property value: an integer of any width (char16 arrives as an integer too), a string, or
// null. A property the row does not have reads as null.
using WmiValue = std::variant<std::monostate, std::int64_t, std::u16string>;

// Property names are case-insensitive in WMI ("DeviceID" and "DeviceId" are one property; systems
// differ in which spelling they return).
struct WmiNameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};
using WmiRow = std::map<std::u16string, WmiValue, WmiNameLess>;

enum class WmiNamespace { Storage, Cimv2 };
const char16_t* WmiNamespacePath(WmiNamespace ns);  // u"root\\Microsoft\\Windows\\Storage", u"root\\CIMV2"

// A connection or query failure, with what failed and the system's code.
class WmiError : public std::runtime_error {
 public:
  WmiError(const std::string& what, std::int32_t code) : std::runtime_error(what), code_(code) {}
  std::int32_t Code() const { return code_; }

 private:
  std::int32_t code_;
};

// Runs WQL in one of the two namespaces. The rows of items that came back null are left out.
// Throws WmiError when the namespace cannot be reached or the query fails.
class WmiQuery {
 public:
  virtual ~WmiQuery() = default;
  virtual std::vector<WmiRow> Run(WmiNamespace ns, const std::u16string& wql) = 0;
};

// Readers that leave the target as it was for null, a missing property or a value of the wrong
// form. An integer property may arrive as decimal text (WMI carries 64-bit integers as strings).
bool ReadInteger(const WmiRow& row, const std::u16string& name, std::int64_t& value);
bool ReadText(const WmiRow& row, const std::u16string& name, std::u16string& value);

}  // namespace rle::windows
