#pragma once
#include <string_view>

#include "device/DriveInfo.h"

namespace rle::route {

// The ATA routes go by the record's interface type: the SCSI route when "SCSI" contains it (so also when
// it is empty), the IDE route when "IDE" contains it, none otherwise.
inline bool ScsiRoute(const DriveInfo& info) {
  return std::u16string_view(u"SCSI").find(info.InterfaceType.View()) != std::u16string_view::npos;
}
inline bool IdeRoute(const DriveInfo& info) {
  return std::u16string_view(u"IDE").find(info.InterfaceType.View()) != std::u16string_view::npos;
}
// The drive check and the security state need an interface type that "SCSI,IDE,USB" contains.
inline bool KnownInterface(const DriveInfo& info) {
  return std::u16string_view(u"SCSI,IDE,USB").find(info.InterfaceType.View()) != std::u16string_view::npos;
}

}  // namespace rle::route
