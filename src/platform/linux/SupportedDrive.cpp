/*
 * Decides from a captured udev record whether a disk is the supported SSD. The record must begin
 * with a whole block disk; a SCSI ancestor with the right vendor and model then settles it, and
 * failing that the USB device above the disk must match.
 */
#include "platform/linux/SupportedDrive.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "device/SupportedModel.h"
#include "support/Hex.h"

namespace rle::linuxdev {

namespace {
// A text shorter than the prefix yields a shorter substr and compares unequal, so an empty or
// missing attribute fails.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

bool IsSupportedDrive(const UdevDiskRecord& record) {
  if (record.chain.empty()) return false;
  const UdevNode& disk = record.Disk();
  if (disk.subsystem != "block" || disk.devtype != "disk") return false;
  const model::SupportedModel& ours = model::kSecureSsd;
  if (const UdevNode* scsi = record.Ancestor("scsi", "scsi_device");
      scsi && StartsWith(scsi->Attribute("vendor"), ours.scsiVendor) &&
      StartsWith(scsi->Attribute("model"), ours.model))
    return true;
  // The product id ignores case, so 000e and 000E are equal.
  const UdevNode* usb = record.Ancestor("usb", "usb_device");
  return usb && SameNoCase(usb->Attribute("idProduct"), HexOfNumber(ours.usbProductId, 4)) &&
         StartsWith(usb->Attribute("product"), ours.model);
}

}  // namespace rle::linuxdev
