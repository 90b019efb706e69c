/*
 * Looks things up in a captured disk record. A missing key reads as empty text, the same as a key
 * with an empty value.
 */
#include "platform/linux/UdevRecord.h"

namespace rle::linuxdev {

namespace {
std::string Lookup(const std::map<std::string, std::string>& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? std::string() : it->second;
}
}  // namespace

std::string UdevNode::Property(std::string_view key) const { return Lookup(properties, key); }
std::string UdevNode::Attribute(std::string_view key) const { return Lookup(attributes, key); }

const UdevNode* UdevDiskRecord::Ancestor(std::string_view subsystem, std::string_view devtype) const {
  // Index 0 is the disk itself, so the search starts at its parent; the result points into chain.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (chain[i].subsystem == subsystem && (devtype.empty() || chain[i].devtype == devtype)) return &chain[i];
  }
  return nullptr;
}

}  // namespace rle::linuxdev
