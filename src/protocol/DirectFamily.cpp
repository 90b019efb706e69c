// The drive family that takes single direct CDBs, with the ATA security commands for its lock.
#include <array>
#include <cstring>
#include <string>

#include "protocol/DirectCommands.h"
#include "device/SupportedModel.h"
#include "protocol/DriveFamily.h"
#include "protocol/KTWSession.h"
#include "protocol/detail/Bytes.h"
#include "support/SecureRandom.h"

namespace rle {
namespace {

constexpr std::size_t kIdentifyBytes = 512;
// IDENTIFY data is counted in 16-bit words, so word 92 begins at byte 184 and word 128 at byte
// 256.
constexpr std::size_t kWord92 = 92 * 2;    // master password identifier
constexpr std::size_t kWord128 = 128 * 2;  // security status
constexpr std::uint16_t kWord128SecurityEnabled = 0x0002;
constexpr std::uint16_t kWord128Locked = 0x0004;
constexpr std::uint32_t kMaxDetectionSeconds = 0xFF;  // the CDB carries one byte
// Counted over a whole ReadCards run, not per slot.
constexpr int kSlotFailures = 5;

// The password as the ATA routes take it, wiped when the scope ends.
class AtaPassword {
 public:
  explicit AtaPassword(std::string_view text) : text_(text) {}
  // The wipe runs before the string member releases its memory. Copying is deleted so that no
  // second holder of the text can arise from this class.
  ~AtaPassword() { SecureWipe(text_); }
  AtaPassword(const AtaPassword&) = delete;
  AtaPassword& operator=(const AtaPassword&) = delete;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Holds no data: what it learns goes into the session, the status or the records passed in, which
// is why one constant instance can serve every caller. Card functions rely on the drive being in
// card mode, and the methods here enter it themselves where needed.
class Direct final : public DriveFamily {
 public:
  bool UsesVendorCommands() const override { return false; }

  // Compares prefixes, so names padded with spaces or followed by further text still match.
  bool Names(std::string_view vendor, std::string_view product) const override {
    return vendor.starts_with(model::kDirectDrive.scsiVendor) && product.starts_with(model::kDirectDrive.model);
  }

  // The identity itself is dropped; what counts is whether the drive answers properly.
  // DcReadIdentity also records the outcome in drive's InterfaceKind once a reply has come in.
  bool Identify(TKTWSession& s, DriveHandle* slot, DriveInfo* drive) const override {
    DriveIdentity identity;
    return s.Succeeded(DcReadIdentity(&s.Client(), slot, drive, identity));
  }

  ResultCode ReadStatus(TKTWSession& s, DriveHandle* slot, DriveInfo* drive, SecurityStatus& status) const override {
    std::array<std::uint8_t, kIdentifyBytes> identify{};
    const ResultCode code = s.Client().IdentifyDevice(slot, drive, identify.data());
    if (s.Succeeded(code)) {
      const std::uint16_t word128 = detail::GetLe16(&identify[kWord128]);
      // Filled by position, so the order must follow the struct. A word 128 of 0x0007 has both
      // 0x0002 and 0x0004 set and reads as enabled and locked. If IDENTIFY fails, status stays as
      // it was.
      status = {true,
                (word128 & kWord128SecurityEnabled) != 0,
                (word128 & kWord128Locked) != 0,
                detail::GetLe16(&identify[kWord92]) == FamilyMasterPasswordId,
                false,
                0};
    }
    return code;
  }

  // No second command is needed for this family: the status result is handed back as it came.
  StatusFollowUp FollowStatus(TKTWSession&, DriveHandle*, ResultCode status) const override {
    return {status, false, std::nullopt};
  }

  ResultCode ReadIdentity(TKTWSession& s, DriveHandle* slot, DriveIdentity& identity) const override {
    return DcReadIdentity(&s.Client(), slot, s.Drive(), identity);
  }

  SecurityTry SetMasterPassword(TKTWSession& s, DriveHandle* slot, std::span<const std::uint8_t, field::kPassword>,
                                std::string_view password, SecurityStatus& status) const override {
    AtaPassword ata(password);
    // The ATA route takes the password as text, so the padded form is ignored. The family's
    // identifier is stored along with it, and ReadStatus later recognises the master password by
    // that.
    const ResultCode code = s.Client().SecuritySetPassword(slot, s.Drive(), ata.Text(), true, FamilyMasterPasswordId);
    // The drive now reports our identifier in word 92. One try only.
    if (s.Succeeded(code)) status.masterPasswordSet = true;
    return {code, false, false};
  }

  SecurityTry EnableSecurity(TKTWSession& s, DriveHandle* slot, std::span<const std::uint8_t, field::kPassword> padded,
                             std::span<const std::uint8_t, field::kSecurityNote> note,
                             SecurityStatus& status) const override {
    const ResultCode code = DcEnableSecurity(&s.Client(), slot, padded, note);
    const bool taken = s.Succeeded(code);
    if (taken) status.enabled = true;
    // The second member is set when the command was not taken, unlike in SetMasterPassword, which
    // leaves it false after its single try.
    return {code, !taken, false};
  }

  // Drops the user password, then our master password with it.
  SecurityTry DisableSecurity(TKTWSession& s, DriveHandle* slot, std::span<const std::uint8_t, field::kPassword>,
                              std::string_view password, bool master, SecurityStatus& status) const override {
    // Starts as success so that a drive whose security is already off goes straight on to the
    // master password.
    ResultCode disabled = kResultSuccess;
    if (status.enabled) {
      AtaPassword ata(password);
      disabled = s.Client().SecurityDisablePassword(slot, s.Drive(), ata.Text(), master);
      if (s.Succeeded(disabled)) {
        std::array<std::uint8_t, kIdentifyBytes> identify{};
        // An accepted command is not enough: enabled is cleared only when a fresh IDENTIFY shows
        // the bit gone. If that read fails, the flag stays set and another call with the same
        // status sends the disable command again.
        if (s.Succeeded(s.Client().IdentifyDevice(slot, s.Drive(), identify.data())) &&
            (detail::GetLe16(&identify[kWord128]) & kWord128SecurityEnabled) == 0)
          status.enabled = false;
      }
    }
    // Without our master password there is nothing more to clear, and the result of the first step
    // is final.
    if (!status.masterPasswordSet) return {disabled, !s.Succeeded(disabled), false};
    // Clearing means overwriting the master password with spaces under the cleared identifier,
    // after which word 92 no longer matches the family's. This is tried even if the disable step
    // failed.
    AtaPassword spaces(std::string(field::kPassword, ' '));
    const ResultCode cleared =
        s.Client().SecuritySetPassword(slot, s.Drive(), spaces.Text(), true, kClearedMasterPasswordId);
    if (s.Succeeded(cleared)) status.masterPasswordSet = false;
    // A failed disable stays the result even when the master password went.
    return {s.Succeeded(disabled) ? cleared : disabled, !s.Succeeded(cleared), false};
  }

  ResultCode ReadComment(TKTWSession& s, DriveHandle* slot,
                         std::span<std::uint8_t, field::kSsdComment> comment) const override {
    return DcReadComment(&s.Client(), slot, comment);
  }
  ResultCode WriteComment(TKTWSession& s, DriveHandle* slot,
                          std::span<const std::uint8_t, field::kSsdComment> comment) const override {
    return DcWriteComment(&s.Client(), slot, comment);
  }

  bool HasClock() const override { return false; }
  bool KeepsPasswordsAndAccessPoints() const override { return false; }
  bool GuardsKeysByUnlockLevel() const override { return false; }

  std::uint32_t MaxDetectionSeconds() const override { return kMaxDetectionSeconds; }

  ResultCode StartCardDetection(TKTWSession& s, DriveHandle* slot, std::uint32_t seconds) const override {
    // Card mode has to be entered before detection starts; if the drive refuses, detection is not
    // attempted. The mode then stays on until LeaveCardDetection.
    const ResultCode code = DcSetCardMode(&s.Client(), slot, dc::kCardModeEnter);
    if (!s.Succeeded(code)) return code;
    // The caller must keep seconds within MaxDetectionSeconds, because the cast keeps only the low
    // byte: 300 would go out as 44.
    return DcStartCardDetection(&s.Client(), slot, static_cast<std::uint8_t>(seconds));
  }

  ResultCode PollCardDetection(TKTWSession& s, DriveHandle* slot, bool cancel, bool, CardPoll& poll) const override {
    return DcPollCardDetection(&s.Client(), slot, cancel, poll);
  }

  ResultCode LeaveCardDetection(TKTWSession& s, DriveHandle* slot) const override {
    return DcSetCardMode(&s.Client(), slot, dc::kCardModeLeave);
  }

  ResultCode RegisterCard(TKTWSession& s, DriveHandle* slot, std::uint8_t keySlot, std::uint64_t,
                          ICCardRecord& card) const override {
    // This family stores neither options nor period for a card.
    card.Flags = key_flags::kRegistered;
    card.EffectiveSeconds = 0;
    return DcRegisterCard(&s.Client(), slot, keySlot, std::span<const std::uint8_t, kCommentBytes>(card.Comment));
  }

  // Slot by slot; gives up after five failed reads and keeps what came in so far.
  ResultCode ReadCards(TKTWSession& s, DriveHandle* slot, CardTable& cards, KeyTally& tally,
                       const std::function<void(int, const ICCardRecord&)>& onSlot) const override {
    ResultCode code = kResultSuccess;
    int failures = 0;
    // The index advances only after a good read, so a failed slot is read again. Two failures at
    // slot 3 and three at slot 7 use up the limit and leave slots 0 to 6 read.
    for (int index = 0; index < static_cast<int>(kKeySlots);) {
      DirectCardSlot read;
      code = DcReadCardSlot(&s.Client(), slot, static_cast<std::uint8_t>(index), read);
      if (!s.Succeeded(code)) {
        if (++failures >= kSlotFailures) break;
        continue;
      }
      ICCardRecord& record = cards[static_cast<std::size_t>(index)];
      if (read.Registered) {
        // The flag is added to those already in the record. An unregistered slot leaves its record
        // as the caller supplied it, yet onSlot is still called for it.
        record.Flags |= key_flags::kRegistered;
        std::memcpy(record.Comment, read.Comment.data(), kCommentBytes);
        record.CardType = read.CardType;
      }
      if (onSlot) onSlot(index, record);
      ++index;
    }
    // The tally is taken from the table even after giving up, so it covers the slots read so far;
    // the returned code is then that of the last failed read.
    tally = KeyTally::Of(cards);
    return code;
  }

  // The last parameter is ignored, as the slot number alone selects the card.
  ResultCode DeleteCard(TKTWSession& s, DriveHandle* slot, std::uint8_t keySlot, std::uint8_t) const override {
    return DeleteCards(s, slot, keySlot);
  }
  ResultCode DeleteAllCards(TKTWSession& s, DriveHandle* slot) const override {
    return DeleteCards(s, slot, dc::kAllSlots);
  }

 private:
  // Cards are deleted in card mode; leaving it again may fail unheeded.
  static ResultCode DeleteCards(TKTWSession& s, DriveHandle* slot, std::uint8_t keySlot) {
    ResultCode code = DcSetCardMode(&s.Client(), slot, dc::kCardModeEnter);
    if (s.Succeeded(code)) {
      // The result of the deletion is what the caller gets. If card mode could not be entered,
      // neither the delete nor the leave command is sent.
      code = DcDeleteCards(&s.Client(), slot, keySlot);
      DcSetCardMode(&s.Client(), slot, dc::kCardModeLeave);
    }
    return code;
  }
};

}  // namespace

const DriveFamily& DirectFamily() {
  // Created on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const Direct family;
  return family;
}

}  // namespace rle
