/*
 * Lays out the drive's key tables, scan list and log as fixed-size binary records. Each function
 * starts from a zero-filled image and writes at fixed offsets, so whatever is not written reads as
 * zero. In the key tables a record's position is its slot number, which is why unregistered slots
 * are skipped in place rather than closed up.
 */
#include "virtualdrive/KeyImages.h"

#include <algorithm>

#include "virtualdrive/DriveBytes.h"

namespace rle::vdrive {

using namespace bytes;

std::vector<std::uint8_t> CardTableImage(const DriveState& state) {
  std::vector<std::uint8_t> image(kKeySlots * kCardRecordBytes);
  for (std::size_t i = 0; i < kKeySlots; ++i) {
    const CardKey& k = state.cards[i];
    if (!k.Registered()) continue;
    std::uint8_t* r = image.data() + i * kCardRecordBytes;
    r[0] = k.flags;
    r[1] = k.type;
    std::copy(k.id.begin(), k.id.end(), r + 2);
    PutLe64(r + 10, k.registeredTime);
    PutLe64(r + 18, k.effectiveSeconds);
    // The comment takes bytes 26..145 of the 147-byte record, and the last byte stays zero.
    PutText(r + 26, kCommentBytes, k.comment);
  }
  return image;
}

std::vector<std::uint8_t> UserPasswordTableImage(const DriveState& state) {
  std::vector<std::uint8_t> image(kKeySlots * kUserPasswordRecordBytes);
  for (std::size_t i = 0; i < kKeySlots; ++i) {
    const PasswordKey& k = state.userPasswords[i];
    if (!k.Registered()) continue;
    std::uint8_t* r = image.data() + i * kUserPasswordRecordBytes;
    r[0] = k.flags;
    PutLe64(r + 34, k.registeredTime);
    PutLe64(r + 42, k.effectiveSeconds);
    PutText(r + 50, kCommentBytes, k.comment);
  }
  return image;
}

std::vector<std::uint8_t> AccessPointTableImage(const DriveState& state) {
  std::vector<std::uint8_t> image(kKeySlots * kAccessPointRecordBytes);
  for (std::size_t i = 0; i < kKeySlots; ++i) {
    const AccessPointKey& k = state.accessPoints[i];
    if (!k.Registered()) continue;
    std::uint8_t* r = image.data() + i * kAccessPointRecordBytes;
    r[0] = k.flags;
    PutText(r + 1, kSsidBytes, k.ssid);
    if (!k.password.empty()) PutText(r + 34, kPasswordBytes, kPasswordPlaceholder);
    PutLe32(r + 99, k.security);
    PutLe16(r + 103, k.aux);
    // The signed strength goes out as its two's-complement byte: -48 becomes 0xD0.
    r[105] = static_cast<std::uint8_t>(k.rssi);
    PutLe64(r + 106, k.registeredTime);
    PutLe64(r + 114, k.effectiveSeconds);
    PutText(r + 122, kCommentBytes, k.comment);
  }
  return image;
}

std::vector<std::uint8_t> ScanListImage(const DriveState& state) {
  std::vector<AccessPointInRange> seen = state.accessPointsInRange;
  // Sorting a copy leaves the state's own order alone, and equal strengths keep their listed
  // order. With more than kScanEntries in range, the weakest fall off the end.
  std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.rssi > b.rssi; });
  std::vector<std::uint8_t> image(kScanEntries * kScanEntryBytes);
  for (std::size_t i = 0; i < seen.size() && i < kScanEntries; ++i) {
    const AccessPointInRange& ap = seen[i];
    std::uint8_t* e = image.data() + i * kScanEntryBytes;
    // The match is by SSID alone; security and password are not compared.
    const bool registered = std::any_of(state.accessPoints.begin(), state.accessPoints.end(),
                                        [&](const AccessPointKey& k) { return k.Registered() && k.ssid == ap.ssid; });
    e[0] = registered ? 0x80 : 0x00;
    PutText(e + 1, kSsidBytes, ap.ssid);
    PutLe32(e + 99, ap.security);
    PutLe16(e + 103, ap.aux);
    e[105] = static_cast<std::uint8_t>(ap.rssi);
  }
  return image;
}

std::vector<std::uint8_t> SecurityLogImage(const DriveState& state) {
  // An empty log gives 16 zero bytes. A PowerOn event, code 0, also starts with a zero byte, so
  // only its time tells it from that.
  const std::size_t records = std::max<std::size_t>(state.log.size(), 1);
  std::vector<std::uint8_t> image(records * kLogRecordBytes);
  for (std::size_t i = 0; i < state.log.size(); ++i) {
    std::uint8_t* r = image.data() + i * kLogRecordBytes;
    // The code sits above bit 0, which stays clear: code 5 gives 0x0A.
    r[0] = static_cast<std::uint8_t>(state.log[i].code << 1);
    PutLe64(r + 1, static_cast<std::uint64_t>(state.log[i].time));
  }
  return image;
}

}  // namespace rle::vdrive
