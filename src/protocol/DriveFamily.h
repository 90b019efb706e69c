#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "device/DriveClient.h"
#include "device/DriveInfo.h"
#include "protocol/DriveReplies.h"
#include "protocol/records/KeyRecords.h"
#include "protocol/records/KeyTables.h"
#include "support/ResultCodes.h"

namespace rle {

class TKTWSession;

// The master password identifier of this tool family on direct-command drives: set with the master
// password, and what marks a drive's master password as ours when IDENTIFY DEVICE word 92 holds it.
inline constexpr std::uint16_t FamilyMasterPasswordId = 0x4B31;
// The identifier that clears the master password again (with a password of 32 spaces).
inline constexpr std::uint16_t kClearedMasterPasswordId = 0xFFFE;

// The drive's security state as its family reports it.
struct SecurityStatus {
  bool available = false;
  bool enabled = false;
  bool locked = false;
  bool masterPasswordSet = false;
  bool leMode = false;
  std::uint8_t unlockLevel = 0;
};

// What the drive's card detection has reached.
enum class CardDetectionState : std::int32_t {
  Started = 0,
  SupportedCard = 1,      // may be registered
  AlreadyRegistered = 2,  // DetectedCardSlot holds its slot
  UnsupportedCard = 3,
  Registered = 4,
  CancelRequested = 5,  // the next poll asks the drive to cancel
  Canceled = 6,
  TimedOut = 7,
  Error = 99,
};

// One try of a security change: its code, whether the session should try again, and whether it
// should read the drive's state back (the try then ends the change with the code of that read).
struct SecurityTry {
  ResultCode code = kResultFailed;
  bool again = false;
  bool refresh = false;
};

// How one status read of a refresh ended: its code, whether to read again, and (when the family
// knows it) whether the drive sits behind the USB bridge with product id 000Eh.
struct StatusFollowUp {
  ResultCode code = kResultFailed;
  bool again = false;
  std::optional<bool> usbPid000E;
};

// The commands of one family of supported drives, each on a handle the session has opened. Results
// count as success the way the session judges them (TKTWSession::Succeeded).
class DriveFamily {
 public:
  virtual ~DriveFamily() = default;

  virtual bool UsesVendorCommands() const = 0;
  // Whether the drive's inquiry texts name a drive of this family.
  virtual bool Names(std::string_view vendor, std::string_view product) const = 0;
  // Confirms on the drive itself that it is one of ours.
  virtual bool Identify(TKTWSession& session, DriveHandle* slot, DriveInfo* drive) const = 0;
  virtual ResultCode ReadStatus(TKTWSession& session, DriveHandle* slot, DriveInfo* drive,
                                SecurityStatus& status) const = 0;
  // After a status read within a refresh (`status` its code).
  virtual StatusFollowUp FollowStatus(TKTWSession& session, DriveHandle* slot, ResultCode status) const = 0;
  virtual ResultCode ReadIdentity(TKTWSession& session, DriveHandle* slot, DriveIdentity& identity) const = 0;

  // --- Security changes, one try each. `padded` is the zero-padded password, `password` as typed;
  // a family that knows the new state writes it into `status`.
  virtual SecurityTry SetMasterPassword(TKTWSession& session, DriveHandle* slot,
                                        std::span<const std::uint8_t, field::kPassword> padded,
                                        std::string_view password, SecurityStatus& status) const = 0;
  virtual SecurityTry EnableSecurity(TKTWSession& session, DriveHandle* slot,
                                     std::span<const std::uint8_t, field::kPassword> padded,
                                     std::span<const std::uint8_t, field::kSecurityNote> note,
                                     SecurityStatus& status) const = 0;
  virtual SecurityTry DisableSecurity(TKTWSession& session, DriveHandle* slot,
                                      std::span<const std::uint8_t, field::kPassword> padded, std::string_view password,
                                      bool master, SecurityStatus& status) const = 0;

  virtual ResultCode ReadComment(TKTWSession& session, DriveHandle* slot,
                                 std::span<std::uint8_t, field::kSsdComment> comment) const = 0;
  virtual ResultCode WriteComment(TKTWSession& session, DriveHandle* slot,
                                  std::span<const std::uint8_t, field::kSsdComment> comment) const = 0;

  // --- What the family keeps besides cards, and the drive clock.
  virtual bool HasClock() const = 0;
  virtual bool KeepsPasswordsAndAccessPoints() const = 0;
  // Whether the key operations are refused by the unlock level rule (master password set, security
  // enabled and LE mode off).
  virtual bool GuardsKeysByUnlockLevel() const = 0;

  // --- Cards.
  virtual std::uint32_t MaxDetectionSeconds() const = 0;
  virtual ResultCode StartCardDetection(TKTWSession& session, DriveHandle* slot, std::uint32_t seconds) const = 0;
  virtual ResultCode PollCardDetection(TKTWSession& session, DriveHandle* slot, bool cancel, bool reportId,
                                       CardPoll& poll) const = 0;
  // Ends what StartCardDetection began on the drive (the handle stays open).
  virtual ResultCode LeaveCardDetection(TKTWSession& session, DriveHandle* slot) const = 0;
  // Registers `card` in `keySlot` and stores what the drive keeps of it in `card`.
  virtual ResultCode RegisterCard(TKTWSession& session, DriveHandle* slot, std::uint8_t keySlot, std::uint64_t seconds,
                                  ICCardRecord& card) const = 0;
  // Fills `cards` (cleared by the caller). A family that reads slot by slot calls `onSlot` for each
  // and counts into `tally` what came in, even when a later slot failed.
  virtual ResultCode ReadCards(TKTWSession& session, DriveHandle* slot, CardTable& cards, KeyTally& tally,
                               const std::function<void(int slot, const ICCardRecord& record)>& onSlot) const = 0;
  virtual ResultCode DeleteCard(TKTWSession& session, DriveHandle* slot, std::uint8_t keySlot,
                                std::uint8_t flags) const = 0;
  virtual ResultCode DeleteAllCards(TKTWSession& session, DriveHandle* slot) const = 0;
};

// The drives that take the vendor command frames.
const DriveFamily& VendorFamily();
// The drives that take single direct CDBs and the ATA security commands.
const DriveFamily& DirectFamily();

}  // namespace rle
