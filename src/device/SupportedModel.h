#pragma once
#include <cstdint>
#include <string_view>

// The drives this tool serves, as the machine and the drive's own controller name them. Every check
// that asks "is this our drive?" reads these; the udev rules (packaging/linux) repeat them for the
// system, and a test holds the two together.
namespace rle::model {

struct SupportedModel {
  std::string_view model;         // the disk's model and the SCSI product, as enumerated
  std::u16string_view wideModel;  // the same, as the drive record holds it
  std::string_view scsiVendor;    // INQUIRY vendor, without its padding
  std::uint16_t usbProductId;
  std::string_view maker;  // what the controller's identity reply names
  std::string_view identityModel;
};

// The secure SSD of the vendor-command family: the drive this tool manages.
inline constexpr SupportedModel kSecureSsd{"QV-DKL", u"QV-DKL", "VADAV", 0x000E, "Corvantix", "/QV"};
// The drive of the direct-command family: only its SCSI names are checked.
inline constexpr SupportedModel kDirectDrive{"KTW-SC", u"KTW-SC", "Brel", 0, {}, {}};

// The INQUIRY vendor field is 8 bytes, padded with blanks.
inline constexpr std::string_view kSecureSsdInquiryVendor = "VADAV   ";
static_assert(kSecureSsdInquiryVendor.substr(0, 5) == kSecureSsd.scsiVendor &&
              kSecureSsdInquiryVendor.find_first_not_of(' ', kSecureSsd.scsiVendor.size()) == std::string_view::npos);

constexpr bool SameText(std::string_view narrow, std::u16string_view wide) {
  if (narrow.size() != wide.size()) return false;
  for (std::size_t i = 0; i < narrow.size(); ++i)
    if (static_cast<char16_t>(narrow[i]) != wide[i]) return false;
  return true;
}
static_assert(SameText(kSecureSsd.model, kSecureSsd.wideModel) && SameText(kDirectDrive.model, kDirectDrive.wideModel));

}  // namespace rle::model
