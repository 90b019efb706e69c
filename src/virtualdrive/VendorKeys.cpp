/*
 * Registers, deletes and reads out the keys of the security controller: cards, user passwords and
 * access points, each kind in its own table of slots. A registration builds a complete key from
 * the payload and passes it to Store, which decides between repeating an answer, refusing and
 * storing. A card must first be found through StartCardDetection and PollCardDetection, since
 * RegisterCard takes its id from the reader. Payload offsets are used unchecked because Execute
 * has already matched the exact length.
 */
#include <algorithm>

#include "virtualdrive/DriveBytes.h"
#include "virtualdrive/KeyImages.h"
#include "virtualdrive/LzssEncoder.h"
#include "virtualdrive/VendorFirmware.h"

namespace rle::vdrive {

using namespace bytes;

namespace {

// Limits registration only; PollCardDetection reports a card of another type all the same.
bool SupportedCardType(std::uint8_t type) { return type == 1 || type == 2 || type == 3 || type == 6; }

// The 17-byte answer to every registration: flags, registration time and period as stored.
template <typename Key>
VendorAnswer Registered(const Key& key) {
  std::vector<std::uint8_t> r(VendorFirmware::kRegisterReplyBytes);
  r[0] = key.flags;
  PutLe64(&r[1], key.registeredTime);
  PutLe64(&r[9], key.effectiveSeconds);
  return {true, r};
}

// Sets the registered bit whatever the host sent and drops bit 0. New keys pass through here
// before they are compared with stored ones, so a repeated request yields equal flags.
std::uint8_t StoredFlags(std::uint8_t sent) { return static_cast<std::uint8_t>((sent | kKeyRegistered) & 0xFE); }

// What every key kind shares when it is registered.
template <typename Key>
bool SameOptions(const Key& a, const Key& b) {
  // The registration time is left out: a new key has none until Store sets it.
  return a.flags == b.flags && a.effectiveSeconds == b.effectiveSeconds && a.comment == b.comment;
}

// Puts a new key into its slot. A registration repeated because its reply was lost finds its key
// already in place and gets the same answer again; any other occupant keeps its slot.
template <typename Key, typename Same>
VendorAnswer Store(DriveCore& core, Key& stored, Key key, Same same, bool elsewhere, LogCode event) {
  // Has to come first. A repeated request finds its slot occupied, and would otherwise be refused
  // as taken, or by the lock rule if registering is no longer allowed.
  if (stored.Registered() && SameOptions(stored, key) && same(stored)) return Registered(stored);
  if (!core.MayRegister()) return Refuse(Refusal::LockRule);
  if (stored.Registered() || elsewhere) return Refuse(Refusal::SlotTaken);
  // Set only when a key is really stored, so a repeated request reports the original time.
  key.registeredTime = static_cast<std::uint64_t>(core.NowSeconds());
  // From here on `key` is moved from, and the answer must be built from `stored`. The comparison
  // in `same` refers to the caller's own key, which this does not touch.
  stored = std::move(key);
  core.Log(event);
  return Registered(stored);
}

// Checks no permission, so the caller must have done so. Empty slots are skipped, which gives one
// log event for each key really removed.
template <typename Table>
void ClearAll(Table& table, DriveCore& core, LogCode removed) {
  for (auto& key : table) {
    if (!key.Registered()) continue;
    key = {};
    core.Log(removed);
  }
}

}  // namespace

VendorAnswer VendorFirmware::StartCardDetection(Payload p) {
  if (!core_.MayRegister()) return Refuse(Refusal::LockRule);
  core_.Reader().Start(GetLe32(p.data()), core_.TickMs());
  return {};
}

VendorAnswer VendorFirmware::PollCardDetection(Payload p) {
  const bool cancel = (p[0] & 0x01) != 0;
  const bool reportId = (p[0] & 0x02) != 0;
  CardReader& reader = core_.Reader();
  // Taken before Poll, which may change it: only the poll that first finds the card logs the
  // detection, and later polls of the same card do not.
  const bool wasRunning = reader.Started() && !reader.Detected();
  const CardReader::Status status = reader.Poll(cancel, core_.TickMs());
  std::vector<std::uint8_t> r(kPollReplyBytes);
  r[0] = static_cast<std::uint8_t>(status);
  // FFh stands for no slot. A known card in slot 5 changes bytes 1 and 2 to 80h and 05h.
  r[2] = 0xFF;
  if (status == CardReader::Status::Detected) {
    const WorldCard& card = *reader.Detected();
    if (wasRunning) core_.Log(LogCode::NfcDetect);
    const int slot = core_.FindCard(card.id);
    if (slot >= 0) {
      r[1] = 0x80;
      r[2] = static_cast<std::uint8_t>(slot);
    }
    r[3] = card.type;
    // The id is sent only on request and must fit the eight bytes left in the 12-byte reply.
    if (reportId) std::copy(card.id.begin(), card.id.end(), r.begin() + 4);
  }
  return {true, r};
}

VendorAnswer VendorFirmware::RegisterCard(Payload p) {
  const std::uint8_t slot = p[0];
  if (slot >= kKeySlots) return Refuse(Refusal::BadArgument);
  const auto& detected = core_.Reader().Detected();
  if (!detected) return Refuse(Refusal::NoCard);
  if (!SupportedCardType(detected->type)) return Refuse(Refusal::BadArgument);
  CardKey key;
  key.flags = StoredFlags(p[1]);
  key.effectiveSeconds = GetLe64(&p[2]);
  // Without a period there is nothing to expire, so the auto-erase flag is dropped. This must
  // happen before Store compares the flags with the stored key.
  if (key.effectiveSeconds == 0) key.flags &= static_cast<std::uint8_t>(~kKeyAutoErase);
  key.comment = GetText(&p[10], kCommentBytes);
  key.type = detected->type;
  key.id = detected->id;
  // FindCard also finds the card in the very slot asked for; that does no harm, because Store
  // tests for a repeated registration before it looks at this argument.
  const VendorAnswer answer = Store(
      core_, core_.State().cards[slot], key, [&](const CardKey& k) { return k.id == key.id; },
      core_.FindCard(key.id) >= 0, LogCode::NfcRegister);
  // A refusal leaves the reader as it is, so the host can try another slot with the card already
  // detected.
  if (answer.valid) core_.Reader().Stop();
  return answer;
}

VendorAnswer VendorFirmware::RegisterUserPassword(Payload p) {
  const std::uint8_t slot = p[0];
  if (slot >= kKeySlots) return Refuse(Refusal::BadArgument);
  PasswordKey key;
  key.flags = StoredFlags(p[1]);
  key.effectiveSeconds = GetLe64(&p[2]);
  key.password = GetText(&p[10], kPasswordBytes);
  key.comment = GetText(&p[43], kCommentBytes);
  if (key.password.empty()) return Refuse(Refusal::BadArgument);
  // Passing false allows the same password in several slots; cards and access points must be
  // unique in their tables.
  return Store(
      core_, core_.State().userPasswords[slot], key, [&](const PasswordKey& k) { return k.password == key.password; },
      false, LogCode::UserRegister);
}

VendorAnswer VendorFirmware::RegisterAccessPoint(Payload p) {
  const std::uint8_t slot = p[0];
  if (slot >= kKeySlots) return Refuse(Refusal::BadArgument);
  AccessPointKey key;
  key.flags = StoredFlags(p[1]);
  key.effectiveSeconds = GetLe64(&p[2]);
  key.security = GetLe32(&p[10]);
  key.aux = GetLe16(&p[14]);
  key.ssid = GetText(&p[16], kSsidBytes);
  key.password = GetText(&p[49], kPasswordBytes);
  key.comment = GetText(&p[82], kCommentBytes);
  // Only the network name is required; an empty password is accepted.
  if (key.ssid.empty()) return Refuse(Refusal::BadArgument);
  DriveState& s = core_.State();
  // If a name is listed more than once, the last entry wins. The signal strength takes no part in
  // Store's comparison, so a change in it does not turn a repeated request into a conflict.
  for (const AccessPointInRange& ap : s.accessPointsInRange)
    if (ap.ssid == key.ssid) key.rssi = ap.rssi;
  AccessPointKey& stored = s.accessPoints[slot];
  // The requested slot is excluded by address and left to Store's own checks. A name held in slot
  // 2 and requested for slot 5 is refused as taken.
  const bool elsewhere = std::any_of(s.accessPoints.begin(), s.accessPoints.end(), [&](const AccessPointKey& k) {
    return &k != &stored && k.Registered() && k.ssid == key.ssid;
  });
  return Store(
      core_, stored, key, [&](const AccessPointKey& k) { return k.ssid == key.ssid && k.password == key.password; },
      elsewhere, LogCode::WifiApRegister);
}

VendorAnswer VendorFirmware::DeleteKey(std::uint8_t code, Payload p) {
  const std::uint8_t slot = p[0];
  if (slot >= kKeySlots) return Refuse(Refusal::BadArgument);
  DriveState& s = core_.State();
  // Generic over the three key types. The level is read from the flags before the key is cleared,
  // since clearing wipes them.
  auto remove = [&](auto& key, LogCode event) -> VendorAnswer {
    if (!key.Registered()) return {};  // already gone: a repeated delete succeeds
    if (!core_.MayDelete(KeyLevel(key.flags))) return Refuse(Refusal::LockRule);
    key = {};
    core_.Log(event);
    return {};
  };
  if (code == vc::kDeleteCard) return remove(s.cards[slot], LogCode::NfcRemove);
  if (code == vc::kDeleteUserPassword) return remove(s.userPasswords[slot], LogCode::UserRemove);
  // Relies on Execute sending just the three single-delete codes here, so what remains is the
  // access point.
  return remove(s.accessPoints[slot], LogCode::WifiApRemove);
}

VendorAnswer VendorFirmware::DeleteAllKeys(std::uint8_t code) {
  // One check covers the whole table; the levels of the individual keys are not consulted.
  if (!core_.MayDeleteAll()) return Refuse(Refusal::LockRule);
  DriveState& s = core_.State();
  if (code == vc::kDeleteAllCards) ClearAll(s.cards, core_, LogCode::NfcRemove);
  if (code == vc::kDeleteAllUserPasswords) ClearAll(s.userPasswords, core_, LogCode::UserRemove);
  if (code == vc::kDeleteAllAccessPoints) ClearAll(s.accessPoints, core_, LogCode::WifiApRemove);
  return {};
}

VendorAnswer VendorFirmware::ReadData(Payload p) {
  const DriveState& s = core_.State();
  const bool hidden = s.security.enabled && s.security.locked;
  std::vector<std::uint8_t> image;
  switch (p[0]) {
    case 0: image = CardTableImage(s); break;
    case 1: image = SecurityLogImage(s); break;
    case 2: image = UserPasswordTableImage(s); break;
    case 3: image = AccessPointTableImage(s); break;
    // Before there is a scan result the host gets a full-sized table of zeros, so the unpacked
    // size is that of all the entries.
    case 4: image = scanImage_.empty() ? std::vector<std::uint8_t>(kScanEntries * kScanEntryBytes) : scanImage_; break;
    default: return Refuse(Refusal::BadArgument);
  }
  // While locked, the three key tables are withheld, but the security log (1) and the scan result
  // (4) stay readable. An unknown selector has already been refused as a bad argument, locked or
  // not.
  if (hidden && p[0] != 1 && p[0] != 4) return Refuse(Refusal::LockRule);
  return {true, LzssCompress(image)};
}

}  // namespace rle::vdrive
