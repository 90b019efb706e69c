/*
 * Builds Windows-style device id strings from disk and bus properties. IdText normalises the
 * vendor, product and revision texts, MakePnpDeviceId joins them with an instance, and
 * DiskInterfaceName turns such an id into an interface name. Instances are appended unchanged, so
 * the caller must pass one already fit for an id, which UsableSerial can supply from a serial.
 */
#include "platform/linux/PnpIds.h"

#include <cstdio>

#include "support/Utf.h"

namespace rle::linuxdev {

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::string IdText(std::string_view text, std::size_t max) {
  text = Trim(text);
  std::string out;
  // The cut comes after trimming and before replacing, with one output character per byte: " Ab c
  // " with max 3 gives AB_.
  for (char c : text.substr(0, max)) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ',' || c == '\\')
      out += '_';
    else
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

std::string MakePnpDeviceId(Attachment attachment, std::string_view vendor, std::string_view product,
                            std::string_view revision, std::string_view instance) {
  std::string id;
  if (attachment == Attachment::UsbStorage) {
    id = "USBSTOR\\DISK&VEN_" + IdText(vendor, 8) + "&PROD_" + IdText(product, 16) + "&REV_" + IdText(revision, 4);
  } else {
    id = "SCSI\\DISK&VEN_" + IdText(vendor, 8) + "&PROD_" + IdText(product, 16);
  }
  return id + "\\" + std::string(instance);
}

std::string MakeUsbParentId(std::uint16_t vendorId, std::uint16_t productId, std::string_view instance) {
  // The formatted prefix takes 22 characters plus the terminator; the instance is joined outside
  // the buffer, so its length does not matter here.
  char head[32];
  std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", vendorId, productId);
  return head + std::string(instance);
}

std::string MakePciParentId(std::uint16_t vendorId, std::uint16_t deviceId, std::string_view instance) {
  char head[32];
  std::snprintf(head, sizeof head, "PCI\\VEN_%04X&DEV_%04X\\", vendorId, deviceId);
  return head + std::string(instance);
}

std::u16string DiskInterfaceName(std::string_view pnpDeviceId) {
  std::string name = "\\\\?\\";
  for (char c : pnpDeviceId) name += c == '\\' ? '#' : c;
  name += "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  return Utf8ToUtf16(name);
}

std::string UsableSerial(std::string_view serial) {
  serial = Trim(serial);
  for (char c : serial) {
    const auto u = static_cast<unsigned char>(c);
    // One bad character rejects the whole serial; replacing it, as IdText does, could make two
    // different serials equal.
    if (u <= 0x20 || u >= 0x7F || c == ',' || c == '\\') return {};
  }
  return std::string(serial);
}

}  // namespace rle::linuxdev
