/*
 * Turns one udev record, a disk with its ancestor devices and partitions, into a LinuxDisk.
 * MapUdevDisk first classifies how the disk is attached, and that choice decides where model and
 * serial come from, which instance and parent ids are built and which bus is reported. The serial
 * found by ReadFields feeds the instance id, so the fields must be read before the PnP id is made.
 * Work is done on UTF-8 text, converted to UTF-16 where it is stored in the drive info.
 */
#include "platform/linux/DiskMapping.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/linux/PnpIds.h"
#include "support/Hex.h"
#include "support/Utf.h"

namespace rle::linuxdev {

namespace {
std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// substr stops at the end of s, so a text shorter than the prefix compares unequal instead of
// being read past its end.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A candidate of blanks counts as missing, which matters because SCSI and NVMe pad their
// fixed-width fields with blanks.
std::string FirstOf(std::initializer_list<std::string> candidates) {
  for (const std::string& c : candidates) {
    std::string t = Trim(c);
    if (!t.empty()) return t;
  }
  return {};
}

// udev's plain texts use '_' for blanks; the _ENC forms keep them.
std::string UdevText(const UdevNode& node, const char* key) {
  std::string encoded = node.Property(std::string(key) + "_ENC");
  // Decoding comes before trimming because the padding is itself escaped, as \x20, and can't be
  // seen as blank until then.
  if (!encoded.empty()) return Trim(DecodeUdevText(encoded));
  std::string plain = node.Property(key);
  // "ACME_X100" becomes "ACME X100"; an underscore that belongs to the name can't be told apart
  // here and turns into a blank as well.
  std::replace(plain.begin(), plain.end(), '_', ' ');
  return Trim(plain);
}

// Base 16 takes both forms sysfs uses, "0x8086" for PCI and "04e8" for USB. Text without hex
// digits gives 0.
std::uint16_t Hex(const std::string& text) {
  return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// Takes "ata1" or "ata12" but not "ata" alone or a name with anything other than digits after it.
bool IsAtaPort(const std::string& sysname) {
  return sysname.size() > 3 && StartsWith(sysname, "ata") &&
         std::all_of(sysname.begin() + 3, sysname.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const UdevNode* NvmeController(const UdevDiskRecord& r) {
  // With NVMe multipath the disk hangs below the subsystem and no controller is among its
  // ancestors; the subsystem then supplies model and serial.
  if (const UdevNode* n = r.Ancestor("nvme")) return n;
  return r.Ancestor("nvme-subsystem");
}

struct Fields {
  std::string model, serial, vendor, product, revision;
};

Fields ReadFields(const UdevDiskRecord& r, Attachment attachment) {
  const UdevNode& disk = r.Disk();
  const UdevNode* scsi = r.Ancestor("scsi", "scsi_device");
  const UdevNode* usb = r.Ancestor("usb", "usb_device");
  const UdevNode* nvme = NvmeController(r);
  // An absent ancestor reads as empty text, so FirstOf moves on to the udev property.
  auto attr = [](const UdevNode* n, const char* key) { return n ? n->Attribute(key) : std::string(); };
  Fields f;
  f.vendor = FirstOf({attr(scsi, "vendor"), UdevText(disk, "ID_VENDOR")});
  f.product = FirstOf({attr(scsi, "model"), UdevText(disk, "ID_MODEL")});
  f.revision = FirstOf({attr(scsi, "rev"), disk.Property("ID_REVISION")});
  switch (attachment) {
    case Attachment::Nvme:
      f.model = FirstOf({attr(nvme, "model"), UdevText(disk, "ID_MODEL")});
      f.serial = FirstOf({attr(nvme, "serial"), disk.Property("ID_SERIAL_SHORT")});
      // NVMe has no INQUIRY vendor text, so a fixed one stands in, and the product is the whole
      // model, which must be set first.
      f.vendor = "NVMe";
      f.product = f.model;
      break;
    case Attachment::Ata: {
      // The full ATA model; the SCSI layer's INQUIRY copy is cut at 16 characters.
      f.model = FirstOf({UdevText(disk, "ID_MODEL"), attr(scsi, "model")});
      f.serial = disk.Property("ID_SERIAL_SHORT");
      // An ATA model is one text, split at its first blank: "ACME X100 Pro" gives vendor "ACME"
      // and product "X100 Pro", while "X100" gives an empty vendor and product "X100".
      const auto space = f.model.find(' ');
      f.vendor = space == std::string::npos ? std::string() : f.model.substr(0, space);
      f.product = space == std::string::npos ? f.model : f.model.substr(space + 1);
      break;
    }
    case Attachment::UsbStorage:
    case Attachment::UsbAttachedScsi:
      f.model = f.product;
      // The serial of the USB device goes first, the same attribute FillParent reads for the
      // parent id.
      f.serial = FirstOf({attr(usb, "serial"), disk.Property("ID_SERIAL_SHORT")});
      break;
    default:
      f.model = f.product;
      f.serial = FirstOf({disk.Property("ID_SERIAL_SHORT"), disk.Attribute("serial")});
      break;
  }
  return f;
}

std::string Instance(const UdevDiskRecord& r, Attachment attachment, const std::string& serial) {
  const UdevNode* scsi = r.Ancestor("scsi", "scsi_device");
  const std::string address = scsi ? scsi->sysname : std::string();  // host:channel:target:lun
  if (attachment == Attachment::UsbStorage) {
    // The LUN is the part after the last colon, "1" in "6:0:0:1", and "0" without a SCSI address.
    // The slots of a card reader share one serial, so without the LUN their ids would be equal.
    const auto colon = address.rfind(':');
    const std::string lun = colon == std::string::npos ? "0" : address.substr(colon + 1);
    const UdevNode* usb = r.Ancestor("usb", "usb_device");
    std::string id = UsableSerial(serial);
    // Without a usable serial the id falls back to the USB device's kernel name, such as "1-4",
    // which names the port: the id then changes when the drive is plugged in elsewhere.
    if (id.empty()) id = usb ? usb->sysname : IdText(r.Disk().sysname, 32);
    return id + "&" + lun;
  }
  if (!address.empty()) {
    std::string id = address;
    // "2:0:0:0" becomes "2&0&0&0". A UAS disk takes this path too, so its serial is not part of
    // its instance.
    std::replace(id.begin(), id.end(), ':', '&');
    return id;
  }
  return IdText(r.Disk().sysname, 32);
}

void FillParent(const UdevDiskRecord& r, Attachment attachment, LinuxDisk& out) {
  const UdevNode& disk = r.Disk();
  if (attachment == Attachment::UsbStorage || attachment == Attachment::UsbAttachedScsi) {
    const UdevNode* usb = r.Ancestor("usb", "usb_device");
    // All three values come from the USB device when there is one, else from the disk's udev
    // properties.
    const std::uint16_t vid = Hex(usb ? usb->Attribute("idVendor") : disk.Property("ID_VENDOR_ID"));
    const std::uint16_t pid = Hex(usb ? usb->Attribute("idProduct") : disk.Property("ID_MODEL_ID"));
    std::string instance = UsableSerial(usb ? usb->Attribute("serial") : disk.Property("ID_SERIAL_SHORT"));
    if (instance.empty()) instance = usb ? usb->sysname : IdText(disk.sysname, 32);
    out.info.UsbVendorId = vid;
    out.info.UsbProductId = pid;
    out.info.ParentDeviceId.Assign(Utf8ToUtf16(MakeUsbParentId(vid, pid, instance)));
    // A USB disk also has a PCI ancestor, its host controller, which must not replace the USB
    // parent set here.
    return;
  }
  if (const UdevNode* pci = r.Ancestor("pci")) {
    const std::string id = MakePciParentId(Hex(pci->Attribute("vendor")), Hex(pci->Attribute("device")), pci->sysname);
    out.info.ParentDeviceId.Assign(Utf8ToUtf16(id));
  }
}

// Lists the disk's own mounts first, then those of its partitions by number, separated by blanks.
std::string MountPoints(const UdevDiskRecord& r, const std::vector<MountEntry>& mounts) {
  std::vector<std::pair<unsigned, unsigned>> devices;
  unsigned major = 0, minor = 0;
  const UdevNode& disk = r.Disk();
  if (std::sscanf(disk.Property("MAJOR").c_str(), "%u", &major) == 1 &&
      std::sscanf(disk.Property("MINOR").c_str(), "%u", &minor) == 1)
    devices.emplace_back(major, minor);
  std::vector<UdevPartition> parts = r.partitions;
  // Sorts by number, not by name, so partition 10 comes after partition 2.
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  for (const UdevPartition& p : parts) devices.emplace_back(p.major, p.minor);

  std::string text;
  std::set<std::string> seen;
  for (const auto& device : devices) {
    const unsigned maj = device.first, min = device.second;
    auto here = [&](const MountEntry& m) { return m.major == maj && m.minor == min; };
    // Bind mounts of a subdirectory only count when the filesystem is not mounted whole anywhere.
    const bool whole =
        std::any_of(mounts.begin(), mounts.end(), [&](const MountEntry& m) { return here(m) && m.root == "/"; });
    for (const MountEntry& m : mounts) {
      if (!here(m) || (whole && m.root != "/") || !seen.insert(m.mountPoint).second) continue;
      // The added 1 is the blank before each entry but the first.
      const std::size_t needed = m.mountPoint.size() + (text.empty() ? 0 : 1);
      // A mount point that doesn't fit is left out whole, never cut, and a shorter one after it
      // may still go in. Counting UTF-8 bytes is enough for the UTF-16 field, as no text needs
      // more UTF-16 units than UTF-8 bytes.
      if (text.size() + needed > kDriveTextChars) continue;
      if (!text.empty()) text += ' ';
      text += m.mountPoint;
    }
  }
  return text;
}
}  // namespace

// Replaces each \x and two hex digits by the byte they name: "My\x20Disk" becomes "My Disk". An
// escape that is cut short or has other digits is copied as it stands.
std::string DecodeUdevText(std::string_view encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x' && HexDigitValue(encoded[i + 2]) >= 0 &&
        HexDigitValue(encoded[i + 3]) >= 0) {
      out += static_cast<char>(HexDigitValue(encoded[i + 2]) << 4 | HexDigitValue(encoded[i + 3]));
      // Together with the loop's own step this passes the four characters of the escape.
      i += 3;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

// The order of the tests matters, since the kernel presents USB and ATA disks through its SCSI
// layer: testing for SCSI first would claim both. USB also goes before ATA, because udev can
// report the bus "ata" for a SATA disk behind a USB bridge.
Attachment ClassifyDisk(const UdevDiskRecord& r) {
  const UdevNode& disk = r.Disk();
  const std::string bus = disk.Property("ID_BUS");
  if (r.Ancestor("usb") || bus == "usb") {
    std::string driver = disk.Property("ID_USB_DRIVER");
    if (const UdevNode* iface = r.Ancestor("usb", "usb_interface"); iface && driver.empty())
      driver = iface->Property("DRIVER");
    // A driver that is unknown or not given counts as plain USB storage.
    return driver == "uas" ? Attachment::UsbAttachedScsi : Attachment::UsbStorage;
  }
  if (NvmeController(r) || bus == "nvme" || StartsWith(disk.sysname, "nvme")) return Attachment::Nvme;
  const bool ataPort =
      std::any_of(r.chain.begin(), r.chain.end(), [](const UdevNode& n) { return IsAtaPort(n.sysname); });
  if (ataPort || bus == "ata") return Attachment::Ata;
  if (r.Ancestor("scsi") || bus == "scsi") return Attachment::Scsi;
  return Attachment::Other;
}

// Loop and device-mapper disks live under /devices/virtual/, but so do the multipath nodes of real
// NVMe disks, which the second test lets through.
bool IsVirtualDisk(const UdevDiskRecord& r) {
  const std::string devpath = r.Disk().Property("DEVPATH");
  return StartsWith(devpath, "/devices/virtual/") && devpath.find("/nvme-subsystem/") == std::string::npos;
}

LinuxDisk MapUdevDisk(const UdevDiskRecord& r, const std::vector<MountEntry>& mounts) {
  LinuxDisk out;
  const UdevNode& disk = r.Disk();
  const Attachment attachment = ClassifyDisk(r);
  const Fields f = ReadFields(r, attachment);

  out.node = FirstOf({disk.Property("DEVNAME"), "/dev/" + disk.sysname});
  out.devpath = FirstOf({disk.Property("DEVPATH"), disk.sysname});
  out.info.Path.Assign(Utf8ToUtf16(out.node));
  out.info.Model.Assign(Utf8ToUtf16(f.model));
  out.info.SerialNumber.Assign(Utf8ToUtf16(f.serial));

  const bool usb = attachment == Attachment::UsbStorage || attachment == Attachment::UsbAttachedScsi;
  // A UAS disk is reported as "SCSI" here although its BusType below is USB, so code that asks for
  // USB must look at the bus.
  switch (attachment) {
    case Attachment::UsbStorage: out.info.InterfaceType.Assign(u"USB"); break;
    case Attachment::Ata: out.info.InterfaceType.Assign(u"IDE"); break;
    default: out.info.InterfaceType.Assign(u"SCSI"); break;
  }
  out.info.BusType = usb                              ? kBusTypeUsb
                     : attachment == Attachment::Ata  ? kBusTypeSata
                     : attachment == Attachment::Nvme ? kBusTypeNvme
                                                      : 0;
  constexpr std::uint32_t kSurpriseRemoval = 3;
  // The kernel's removable attribute tells of removable media and is often 0 for a USB hard disk,
  // so USB alone is enough.
  if (usb || Trim(disk.Attribute("removable")) == "1") out.removalPolicy = kSurpriseRemoval;
  out.info.Removable = out.removalPolicy > 1;

  const std::string pnp =
      MakePnpDeviceId(attachment, f.vendor, f.product, f.revision, Instance(r, attachment, f.serial));
  out.info.PnpDeviceId.Assign(Utf8ToUtf16(pnp));
  // Made from the very id stored above, so that the two can't disagree.
  out.interfaceName = DiskInterfaceName(pnp);
  FillParent(r, attachment, out);
  out.info.DriveLetters.Assign(Utf8ToUtf16(MountPoints(r, mounts)));

  if (attachment == Attachment::Nvme) {
    const UdevNode* ctrl = r.Ancestor("nvme");
    // Without a controller ancestor the name is cut from the disk's own. The search starts at 4 to
    // pass the 'n' of "nvme": in "nvme0n1" it finds index 5 and leaves "nvme0", in "nvme10n2"
    // index 6 and "nvme10".
    std::string name = ctrl ? ctrl->sysname : disk.sysname.substr(0, disk.sysname.find('n', 4));
    out.adapterKey = name;
    out.controllerNode = "/dev/" + name;
  } else if (const UdevNode* host = r.Ancestor("scsi", "scsi_host")) {
    // Disks on the same SCSI host get the same key, such as "host2"; a disk with neither kind of
    // ancestor leaves it unset.
    out.adapterKey = host->sysname;
  }
  return out;
}

}  // namespace rle::linuxdev
