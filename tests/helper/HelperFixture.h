#pragma once
// A helper session over a scripted system: nodes with their device numbers, udev records from the
// recorded fixtures, and a device that answers SG_IO.
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <map>
#include <string>

#include "helper/HelperSession.h"
#include "platform/linux/FakeSyscalls.h"
#include "platform/linux/Fixtures.h"

namespace rle::helper::test {

struct FakeNode {
  mode_t mode = S_IFBLK | 0660;
  dev_t device = 0;
  std::string fixture;  // udev record of the device; empty: udev does not know it
};

class HelperWorld {
 public:
  HelperWorld() {
    nodes["/dev/sdc"] = {S_IFBLK | 0660, makedev(8, 32), "qv_dkl_usb.txt"};
    nodes["/dev/sdb"] = {S_IFBLK | 0660, makedev(8, 16), "usb_sata_bridge.txt"};
    nodes["/dev/sdc1"] = {S_IFBLK | 0660, makedev(8, 33), "qv_dkl_usb.txt"};
    nodes["/dev/sg2"] = {S_IFCHR | 0660, makedev(21, 2), "qv_dkl_usb.txt"};
    // Answers every SG_IO with GOOD status; data in is filled with 0xA5.
    system.onIoctl = [this](unsigned long request, void* arg) {
      if (request != SG_IO) return -25;  // ENOTTY
      auto* h = static_cast<sg_io_hdr_t*>(arg);
      lastCdb.assign(h->cmdp, h->cmdp + h->cmd_len);
      if (h->dxfer_direction == SG_DXFER_FROM_DEV) std::memset(h->dxferp, 0xA5, h->dxfer_len);
      if (h->dxfer_direction == SG_DXFER_TO_DEV)
        lastOut.assign(static_cast<std::uint8_t*>(h->dxferp), static_cast<std::uint8_t*>(h->dxferp) + h->dxfer_len);
      h->status = 0;
      h->resid = 0;
      return 0;
    };
  }

  HelperSystem System() {
    HelperSystem s;
    s.statNode = [this](const std::string& node, mode_t& mode, dev_t& device) {
      auto it = nodes.find(node);
      if (it == nodes.end()) return -ENOENT;
      mode = it->second.mode;
      device = it->second.device;
      return 0;
    };
    s.statFile = [this](int fd, mode_t& mode, dev_t& device) {
      const std::string& path = system.fdPaths[fd];
      auto it = nodes.find(swappedTo.empty() ? path : swappedTo);
      if (it == nodes.end()) return -ENOENT;
      mode = it->second.mode;
      device = it->second.device;
      return 0;
    };
    s.describe = [this](dev_t device) -> std::optional<linuxdev::UdevDiskRecord> {
      for (const auto& [name, node] : nodes) {
        if (node.device != device || node.fixture.empty()) continue;
        auto record = linuxdev::test::LoadSnapshot(node.fixture).record;
        if (name == "/dev/sdc1") record.chain.front().devtype = "partition";
        return record;
      }
      return std::nullopt;
    };
    s.sys = system.Table();
    return s;
  }

  std::map<std::string, FakeNode> nodes;
  std::string swappedTo;  // fstat after open sees this node instead (replaced in between)
  linuxdev::test::FakeSystem system;
  std::vector<std::uint8_t> lastCdb;
  std::vector<std::uint8_t> lastOut;
};

}  // namespace rle::helper::test
