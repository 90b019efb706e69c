#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace rle {

// A fixed wide-text field of N characters plus terminator, as the drive record holds them.
// Longer texts are cut at N characters, never in the middle of a surrogate pair.
template <std::size_t N>
struct WideText {
  char16_t chars[N + 1];

  std::u16string_view View() const {
    std::size_t n = 0;
    while (n < N && chars[n] != 0) ++n;
    return {chars, n};
  }
  bool Empty() const { return chars[0] == 0; }
  void Assign(std::u16string_view text) {
    const std::size_t n = text.size() < N ? text.size() : N;
    std::memset(chars, 0, sizeof chars);
    for (std::size_t i = 0; i < n; ++i) chars[i] = text[i];
    // A cut never keeps the first half of a surrogate pair.
    if (text.size() > N && chars[N - 1] >= 0xD800 && chars[N - 1] <= 0xDBFF) chars[N - 1] = 0;
  }
};

// An 8-bit text field of N characters; the byte after them is always zero.
template <std::size_t N>
struct NarrowText {
  char chars[N + 1];

  std::string_view View() const { return {chars, strnlen(chars, N)}; }
  void Assign(std::string_view text) {
    std::memset(chars, 0, sizeof chars);
    std::memcpy(chars, text.data(), text.size() < N ? text.size() : N);
  }
};

inline constexpr std::size_t kDriveTextChars = 260;
using DriveText = WideText<kDriveTextChars>;

inline constexpr std::uint16_t kBusTypeUsb = 7;
inline constexpr std::uint16_t kBusTypeSata = 11;
inline constexpr std::uint16_t kBusTypeNvme = 17;

inline constexpr std::uint32_t kBridgeNative = 0;
inline constexpr std::uint32_t kBridgeAta = 1;
inline constexpr std::uint32_t kBridgeNvmeForm2 = 2;
inline constexpr std::uint32_t kBridgeNvmeForm3 = 3;
inline constexpr std::uint32_t kBridgeNvmeForm4 = 4;
inline constexpr std::uint32_t kBridgeUnknown = 99;

inline constexpr std::uint32_t kProtocolAta = 0;
inline constexpr std::uint32_t kProtocolNvme = 1;
inline constexpr std::uint32_t kProtocolUnknown = 99;

// One disk attached to the machine. A plain record: zero bytes when made, copied by value.
struct DriveInfo {
  DriveText Path;
  std::uint16_t BusType;
  DriveText Model;
  DriveText SerialNumber;
  std::int32_t DiskNumber;
  DriveText DriveLetters;  // letters (or, on Linux, mount points) separated by one space
  DriveText PnpDeviceId;
  DriveText InterfaceType;
  DriveText ParentDeviceId;
  bool Removable;
  bool NvmeMiniportWorks;
  std::uint32_t BridgeKind;
  std::uint32_t DeviceProtocol;
  std::uint16_t AtaMasterPasswordId;
  bool AtaSecuritySupported;
  bool AtaSecurityEnabled;
  bool AtaSecurityLocked;
  std::uint16_t SpMasterPasswordId;
  bool SpSecuritySupported;
  bool SpSecurityEnabled;
  bool SpSecurityLocked;
  NarrowText<8> Vendor;
  NarrowText<16> Product;
  NarrowText<4> Revision;
  std::uint16_t UsbVendorId;
  std::uint16_t UsbProductId;
  std::uint32_t InterfaceKind;

  DriveInfo() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};

static_assert(std::is_trivially_copyable_v<DriveInfo>);

}  // namespace rle
