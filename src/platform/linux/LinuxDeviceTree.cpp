/*
 * Answers parent queries from the shared disk table, rescanning once when an id is missing.
 */
#include "platform/linux/LinuxDeviceTree.h"

namespace rle::linuxdev {

LinuxDeviceTree::LinuxDeviceTree(std::shared_ptr<DiskTable> table, std::function<void()> refresh)
    : table_(std::move(table)), refresh_(std::move(refresh)) {}

bool LinuxDeviceTree::FindParent(const std::u16string& pnpDeviceId, Parent& parent) {
  auto entry = table_->ByPnpDeviceId(pnpDeviceId);
  if (!entry && refresh_) {
    refresh_();
    entry = table_->ByPnpDeviceId(pnpDeviceId);
  }
  // A known disk without a parent id fails without a rescan, and `parent` is left untouched.
  if (!entry || entry->parentId.empty()) return false;
  parent.id = entry->parentId;
  parent.hasRemovalPolicy = true;
  parent.removalPolicy = entry->removalPolicy;
  return true;
}

}  // namespace rle::linuxdev
