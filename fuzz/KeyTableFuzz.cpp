// Arbitrary bytes as the compressed key table images and the access point scan list a drive sends.
// A refused image leaves the table all zero. An accepted one must survive the drive's own writers:
//  - compressed again by the drive's encoder, it decodes to the same table;
//  - its records, taken into a drive state and written out by the drive's table writers, give the same
//    bytes apart from those the format leaves unused (text after its end, stored passwords, which the
//    drive never sends back, reserved bytes);
//  - each key's flags rebuild from the options they stand for, and each comment stores back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "protocol/records/KeyRegistration.h"
#include "protocol/records/KeyTables.h"
#include "protocol/records/RecordText.h"
#include "support/Utf.h"
#include "virtualdrive/KeyImages.h"
#include "virtualdrive/LzssEncoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace vd = rle::vdrive;

template <std::size_t N>
std::string RawText(const std::uint8_t (&field)[N]) {
  const auto* end = std::find(field, field + N, std::uint8_t{0});
  return std::string(field, end);
}

// A text field as the drive writes it: the bytes up to the first zero, then zeros.
template <std::size_t N>
void CanonicalText(std::uint8_t (&field)[N]) {
  auto* end = std::find(field, field + N, std::uint8_t{0});
  std::fill(end, field + N, std::uint8_t{0});
}

template <typename Table>
bool AllZero(const Table& table) {
  const auto bytes = rle::TableBytes(table);
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

template <typename Table>
void CheckCompressedAgain(const Table& table) {
  const auto bytes = rle::TableBytes(table);
  const Bytes image = vd::LzssCompress(bytes);
  Table again{};
  if (!rle::DecodeTableImage(image, again) || !std::equal(bytes.begin(), bytes.end(), rle::TableBytes(again).begin()))
    __builtin_trap();
}

template <typename Table>
void RequireImage(const Bytes& written, const Table& canonical) {
  const auto bytes = rle::TableBytes(canonical);
  if (written.size() != bytes.size() || !std::equal(bytes.begin(), bytes.end(), written.begin())) __builtin_trap();
}

rle::KeyOptions OptionsOf(std::uint8_t flags) {
  return {rle::HasAutoErase(flags), rle::HasAutoReset(flags), rle::IsReadOnly(flags), rle::KeyLevel(flags)};
}

// Every flag bit but bit 0 has a meaning; the options rebuild the same bits.
template <typename R>
void CheckKey(const R& record) {
  if (!rle::IsRegistered(record.Flags)) return;
  const std::uint8_t meaningful = record.Flags & 0xFE;
  if constexpr (std::is_same_v<R, rle::ICCardRecord>) {
    const std::uint64_t period = record.EffectiveSeconds;
    if ((!rle::HasAutoErase(record.Flags) || period > 0) &&
        rle::BuildCardFlags(OptionsOf(record.Flags), period) != meaningful)
      __builtin_trap();
  } else {
    if (rle::BuildKeyFlags(OptionsOf(record.Flags)) != meaningful) __builtin_trap();
  }

  // The comment as shown, stored back the way the host stores comments.
  const std::string shown = rle::CommentText(record);
  if (!rle::IsValidUtf8(shown)) __builtin_trap();
  R stored{};
  rle::StoreComment(stored.Comment, shown);
  const std::string again = rle::CommentText(stored);
  if (shown.size() <= rle::kCommentBytes ? again != shown : shown.compare(0, again.size(), again) != 0)
    __builtin_trap();
  if (rle::IsValidUtf8(RawText(record.Comment))) {
    R canonical = record;
    CanonicalText(canonical.Comment);
    if (std::memcmp(stored.Comment, canonical.Comment, rle::kCommentBytes) != 0) __builtin_trap();
  }
}

void CheckTable(const rle::CardTable& table) {
  vd::DriveState state;
  rle::CardTable canonical{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const rle::ICCardRecord& r = table[i];
    CheckKey(r);
    if (!rle::IsRegistered(r.Flags)) continue;
    vd::CardKey& k = state.cards[i];
    k.flags = r.Flags;
    k.type = r.CardType;
    std::copy(std::begin(r.CardId), std::end(r.CardId), k.id.begin());
    k.registeredTime = r.RegisteredTime;
    k.effectiveSeconds = r.EffectiveSeconds;
    k.comment = RawText(r.Comment);
    canonical[i] = r;
    CanonicalText(canonical[i].Comment);
    canonical[i].CommentEnd = 0;
  }
  RequireImage(vd::CardTableImage(state), canonical);
}

void CheckTable(const rle::UserPasswordTable& table) {
  vd::DriveState state;
  rle::UserPasswordTable canonical{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const rle::UserPasswordRecord& r = table[i];
    CheckKey(r);
    if (!rle::IsRegistered(r.Flags)) continue;
    vd::PasswordKey& k = state.userPasswords[i];
    k.flags = r.Flags;
    k.password = RawText(r.Password);
    k.registeredTime = r.RegisteredTime;
    k.effectiveSeconds = r.EffectiveSeconds;
    k.comment = RawText(r.Comment);
    canonical[i].Flags = r.Flags;
    canonical[i].RegisteredTime = r.RegisteredTime;
    canonical[i].EffectiveSeconds = r.EffectiveSeconds;
    std::memcpy(canonical[i].Comment, r.Comment, rle::kCommentBytes);
    CanonicalText(canonical[i].Comment);
  }
  RequireImage(vd::UserPasswordTableImage(state), canonical);
}

void CheckTable(const rle::AccessPointTable& table) {
  vd::DriveState state;
  rle::AccessPointTable canonical{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const rle::AccessPointRecord& r = table[i];
    CheckKey(r);
    if (!rle::IsRegistered(r.Flags)) continue;
    vd::AccessPointKey& k = state.accessPoints[i];
    k.flags = r.Flags;
    k.ssid = RawText(r.Ssid);
    k.password = RawText(r.ApPassword);
    k.security = r.ApSecurity;
    k.aux = r.ApAux;
    k.rssi = r.Rssi;
    k.registeredTime = r.RegisteredTime;
    k.effectiveSeconds = r.EffectiveSeconds;
    k.comment = RawText(r.Comment);
    rle::AccessPointRecord& c = canonical[i];
    c.Flags = r.Flags;
    std::memcpy(c.Ssid, r.Ssid, sizeof c.Ssid);
    CanonicalText(c.Ssid);
    if (!k.password.empty()) std::memcpy(c.ApPassword, vd::kPasswordPlaceholder, std::strlen(vd::kPasswordPlaceholder));
    c.ApSecurity = r.ApSecurity;
    c.ApAux = r.ApAux;
    c.Rssi = r.Rssi;
    c.RegisteredTime = r.RegisteredTime;
    c.EffectiveSeconds = r.EffectiveSeconds;
    std::memcpy(c.Comment, r.Comment, rle::kCommentBytes);
    CanonicalText(c.Comment);
  }
  RequireImage(vd::AccessPointTableImage(state), canonical);
}

// The drive writes what it has seen strongest first, marking the SSIDs it has registered. A list of
// that shape (no gaps, signal not rising, an SSID marked alike wherever it appears) writes back the
// same; any other list at least reaches that shape after one more pass.
void CheckTable(const rle::ApScanList& list) {
  vd::DriveState state;
  rle::ApScanList canonical{};
  bool shaped = true;
  std::size_t used = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const rle::ApScanEntry& e = list[i];
    if (rle::IsEmptyScanEntry(e)) continue;
    shaped = shaped && used == i && (i == 0 || list[i - 1].Rssi >= e.Rssi);
    vd::AccessPointInRange ap;
    ap.ssid = RawText(e.Ssid);
    ap.security = e.ApSecurity;
    ap.aux = e.ApAux;
    ap.rssi = e.Rssi;
    for (std::size_t j = 0; j < i; ++j)
      if (!rle::IsEmptyScanEntry(list[j]) && RawText(list[j].Ssid) == ap.ssid &&
          rle::IsRegisteredScanEntry(list[j]) != rle::IsRegisteredScanEntry(e))
        shaped = false;
    if (rle::IsRegisteredScanEntry(e)) {
      vd::AccessPointKey key;
      key.flags = vd::kKeyRegistered;
      key.ssid = ap.ssid;
      state.accessPoints[used] = key;
    }
    state.accessPointsInRange.push_back(ap);
    rle::ApScanEntry& c = canonical[used++];
    c.Flags = e.Flags & 0x80;
    std::memcpy(c.Ssid, e.Ssid, sizeof c.Ssid);
    CanonicalText(c.Ssid);
    c.ApSecurity = e.ApSecurity;
    c.ApAux = e.ApAux;
    c.Rssi = e.Rssi;
  }
  const Bytes written = vd::ScanListImage(state);
  if (shaped) RequireImage(written, canonical);
  rle::ApScanList reread{};
  if (!rle::LoadTableImage(written, reread)) __builtin_trap();
  // Without the registered keys' own table the marks come from the list itself; written once more
  // it stays as it is.
  vd::DriveState again;
  again.accessPoints = state.accessPoints;
  for (const auto& e : reread) {
    if (rle::IsEmptyScanEntry(e)) continue;
    again.accessPointsInRange.push_back({RawText(e.Ssid), e.ApSecurity, e.ApAux, e.Rssi, {}, {}});
  }
  if (vd::ScanListImage(again) != written) __builtin_trap();
}

template <typename Table>
void Decode(const Bytes& bytes) {
  Table table{};
  if (!rle::DecodeTableImage(bytes, table)) {
    if (!AllZero(table)) __builtin_trap();
    return;
  }
  CheckCompressedAgain(table);
  CheckTable(table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes exact(data, data + size);  // exact-size copy: overreads are caught
  Decode<rle::CardTable>(exact);
  Decode<rle::UserPasswordTable>(exact);
  Decode<rle::AccessPointTable>(exact);
  Decode<rle::ApScanList>(exact);
  return 0;
}
