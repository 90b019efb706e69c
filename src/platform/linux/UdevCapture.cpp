/*
 * Copies what libudev knows about disks into plain records that hold no libudev pointers. A single
 * disk, a scan of all disks and a lookup by device number all end in CaptureDisk, which walks up
 * the parents and then enumerates the partitions. Objects made here are released by their handles,
 * while parents, strings and list entries are borrowed and must not outlive the object they came
 * from.
 */
#include "platform/linux/UdevCapture.h"

#include <libudev.h>

#include <sys/sysmacros.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace rle::linuxdev {

void UdevDeleter::operator()(udev* u) const { udev_unref(u); }
void UdevDeleter::operator()(udev_device* d) const { udev_device_unref(d); }

namespace {
struct EnumerateDeleter {
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using EnumerateHandle = std::unique_ptr<udev_enumerate, EnumerateDeleter>;

// libudev returns null for a value it does not have, and a std::string must not be built from
// null.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Only the attributes the mapping reads; reading every attribute of a device can be slow or noisy.
std::vector<const char*> AttributesOf(std::string_view subsystem, std::string_view devtype) {
  // The names listed here are the limit of what a record can answer through Attribute. Nodes of
  // other subsystems still enter the chain, but with properties only.
  if (subsystem == "block") return {"removable", "serial"};
  if (subsystem == "scsi" && devtype == "scsi_device") return {"vendor", "model", "rev"};
  if (subsystem == "usb" && devtype == "usb_device")
    return {"idVendor", "idProduct", "serial", "manufacturer", "product"};
  if (subsystem == "nvme" || subsystem == "nvme-subsystem") return {"model", "serial", "firmware_rev"};
  if (subsystem == "pci") return {"vendor", "device"};
  return {};
}

UdevNode CaptureNode(udev_device* device) {
  UdevNode node;
  node.subsystem = Text(udev_device_get_subsystem(device));
  node.devtype = Text(udev_device_get_devtype(device));
  node.sysname = Text(udev_device_get_sysname(device));
  for (udev_list_entry* e = udev_device_get_properties_list_entry(device); e; e = udev_list_entry_get_next(e))
    node.properties[Text(udev_list_entry_get_name(e))] = Text(udev_list_entry_get_value(e));
  // Fills DRIVER from the driver link only where the properties lack it; a value already captured
  // wins.
  if (const char* driver = udev_device_get_driver(device); driver && !node.properties.count("DRIVER"))
    node.properties["DRIVER"] = driver;
  for (const char* name : AttributesOf(node.subsystem, node.devtype)) {
    // An attribute the device lacks gets no map entry.
    if (const char* value = udev_device_get_sysattr_value(device, name)) node.attributes[name] = value;
  }
  return node;
}

std::vector<UdevPartition> CapturePartitions(udev* context, udev_device* disk) {
  std::vector<UdevPartition> out;
  EnumerateHandle e(udev_enumerate_new(context));
  if (!e || udev_enumerate_add_match_parent(e.get(), disk) < 0 ||
      udev_enumerate_add_match_subsystem(e.get(), "block") < 0 || udev_enumerate_scan_devices(e.get()) < 0)
    return out;
  for (udev_list_entry* item = udev_enumerate_get_list_entry(e.get()); item; item = udev_list_entry_get_next(item)) {
    UdevDeviceHandle part(udev_device_new_from_syspath(context, udev_list_entry_get_name(item)));
    // The enumeration matches by parent and subsystem but not by type, so anything other than a
    // partition is dropped here. The handle is null when the device has gone since the scan.
    if (!part || Text(udev_device_get_devtype(part.get())) != "partition") continue;
    const dev_t devnum = udev_device_get_devnum(part.get());
    UdevPartition p;
    p.sysname = Text(udev_device_get_sysname(part.get()));
    p.major = major(devnum);
    p.minor = minor(devnum);
    // A missing attribute becomes empty text, which atoi turns into 0.
    p.number = std::atoi(Text(udev_device_get_sysattr_value(part.get(), "partition")).c_str());
    out.push_back(p);
  }
  return out;
}
}  // namespace

UdevHandle OpenUdev() { return UdevHandle(udev_new()); }

UdevDiskRecord CaptureDisk(udev* context, udev_device* disk) {
  // Bounds the walk: a chain has at most 25 nodes, the disk and 24 ancestors.
  constexpr int kMaxDepth = 24;
  UdevDiskRecord record;
  record.chain.push_back(CaptureNode(disk));
  udev_device* at = disk;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    at = udev_device_get_parent(at);  // owned by the child
    if (!at) break;
    record.chain.push_back(CaptureNode(at));
  }
  record.partitions = CapturePartitions(context, disk);
  return record;
}

std::vector<UdevDiskRecord> CaptureAllDisks(udev* context) {
  std::vector<UdevDiskRecord> out;
  EnumerateHandle e(udev_enumerate_new(context));
  // A failed enumeration returns the same empty list as a machine without disks.
  if (!e || udev_enumerate_add_match_subsystem(e.get(), "block") < 0 ||
      udev_enumerate_add_match_property(e.get(), "DEVTYPE", "disk") < 0 || udev_enumerate_scan_devices(e.get()) < 0)
    return out;
  for (udev_list_entry* item = udev_enumerate_get_list_entry(e.get()); item; item = udev_list_entry_get_next(item)) {
    UdevDeviceHandle disk(udev_device_new_from_syspath(context, udev_list_entry_get_name(item)));
    // A disk unplugged between the scan and this lookup is left out, and the others are still
    // captured.
    if (disk) out.push_back(CaptureDisk(context, disk.get()));
  }
  return out;
}

std::optional<UdevDiskRecord> CaptureDiskOf(udev* context, dev_t device) {
  // The 'b' asks for a block device; character devices have a separate number space, where the
  // same number means something else.
  UdevDeviceHandle dev(udev_device_new_from_devnum(context, 'b', device));
  if (!dev) return std::nullopt;
  const std::string devtype = Text(udev_device_get_devtype(dev.get()));
  if (devtype == "disk") return CaptureDisk(context, dev.get());
  if (devtype != "partition") return std::nullopt;
  // For a partition such as sdb1 this finds sdb. The pointer is borrowed from dev, which stays
  // alive until the capture is done.
  udev_device* disk = udev_device_get_parent_with_subsystem_devtype(dev.get(), "block", "disk");
  if (!disk) return std::nullopt;
  return CaptureDisk(context, disk);
}

}  // namespace rle::linuxdev
