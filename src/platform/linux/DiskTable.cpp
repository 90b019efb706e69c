/*
 * Keeps disk and port numbers steady from one scan to the next and answers lookups on the latest
 * scan. Update renumbers both maps, rebuilds the entry list from them and writes each disk number
 * back into the caller's records. The lookups walk that list in scan order and return copies, so a
 * result stays usable after a later Update. One mutex covers the maps and the list, so a lookup
 * never sees a half-built scan.
 */
#include "platform/linux/DiskTable.h"

#include <set>

namespace rle::linuxdev {

namespace {
// Keeps the values of keys still present, gives new keys the lowest free value below `limit`.
template <typename Value>
void Renumber(std::map<std::string, Value>& table, const std::vector<std::string>& present, long limit) {
  std::map<std::string, Value> kept;
  std::set<long> used;
  for (const std::string& key : present) {
    auto it = table.find(key);
    if (it != table.end() && kept.emplace(key, it->second).second) used.insert(it->second);
  }
  long next = 0;
  // New keys wait for this second pass, when every kept value is known. With a=0, b=1, c=2 in the
  // table and d, a, c present, a and c keep 0 and 2, and d gets 1.
  for (const std::string& key : present) {
    if (kept.count(key)) continue;
    while (used.count(next)) ++next;
    if (next >= limit) break;
    kept.emplace(key, static_cast<Value>(next));
    used.insert(next);
  }
  table = std::move(kept);
}
}  // namespace

void DiskTable::Update(std::vector<LinuxDisk>& disks) {
  std::vector<std::string> devpaths, adapters;
  for (const LinuxDisk& d : disks) {
    devpaths.push_back(d.devpath);
    if (!d.adapterKey.empty()) adapters.push_back(d.adapterKey);
  }
  std::lock_guard lock(mutex_);
  Renumber(numbers_, devpaths, INT32_MAX);
  Renumber(ports_, adapters, 256);
  entries_.clear();
  for (LinuxDisk& d : disks) {
    Entry e;
    e.number = numbers_.at(d.devpath);
    // Disks without an adapter key, or whose adapter found no number below 256, keep an empty port
    // and never match ByPort.
    if (auto it = ports_.find(d.adapterKey); it != ports_.end()) e.port = it->second;
    e.node = d.node;
    e.controllerNode = d.controllerNode;
    e.pnpDeviceId = d.info.PnpDeviceId.View();
    e.parentId = d.info.ParentDeviceId.View();
    e.removalPolicy = d.removalPolicy;
    d.info.DiskNumber = e.number;
    entries_.push_back(std::move(e));
  }
}

std::optional<DiskTable::Entry> DiskTable::ByNumber(std::int32_t number) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_)
    if (e.number == number) return e;
  return std::nullopt;
}

std::optional<DiskTable::Entry> DiskTable::ByNode(const std::string& node) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_)
    if (e.node == node || (!e.controllerNode.empty() && e.controllerNode == node)) return e;
  return std::nullopt;
}

std::optional<DiskTable::Entry> DiskTable::ByPort(std::uint8_t port) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_)
    if (e.port == port) return e;
  return std::nullopt;
}

std::optional<DiskTable::Entry> DiskTable::ByPnpDeviceId(std::u16string_view pnpDeviceId) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_)
    if (!pnpDeviceId.empty() && e.pnpDeviceId == pnpDeviceId) return e;
  return std::nullopt;
}

}  // namespace rle::linuxdev
