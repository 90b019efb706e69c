#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/DiskMapping.h"

// Windows-form device ids for Linux disks, so that code which reads them (the USB id parser, the
// accepted-name filter of drive-change notifications) sees what it would see on Windows.
namespace rle::linuxdev {

// The id form of a text: blanks at both ends removed, at most `max` characters, upper case, and
// blanks, commas, backslashes and non-ASCII as '_'.
std::string IdText(std::string_view text, std::size_t max);

// usb-storage disks: "USBSTOR\DISK&VEN_<v>&PROD_<p>&REV_<r>\<instance>";
// all others:        "SCSI\DISK&VEN_<v>&PROD_<p>\<instance>".
std::string MakePnpDeviceId(Attachment attachment, std::string_view vendor, std::string_view product,
                            std::string_view revision, std::string_view instance);

// "USB\VID_0A1B&PID_0014\<instance>", the parent id form the drive check parses for USB ids.
std::string MakeUsbParentId(std::uint16_t vendorId, std::uint16_t productId, std::string_view instance);

// "PCI\VEN_5E5E&DEV_5A03\<instance>".
std::string MakePciParentId(std::uint16_t vendorId, std::uint16_t deviceId, std::string_view instance);

// The disk device interface name Windows reports for a disk with this PnP id:
// "\\?\" + the id with '\' as '#' + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}". The accepted names
// "USB"/"USBSTOR" and "SCSI" are found in it exactly as on Windows.
std::u16string DiskInterfaceName(std::string_view pnpDeviceId);

// A USB serial usable as an instance id (printable ASCII without '\' or ','), or empty.
std::string UsableSerial(std::string_view serial);

}  // namespace rle::linuxdev
