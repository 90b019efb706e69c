// NFC card detection and registration of TKTWSession: the one sequence that keeps a handle open
// across calls, from StartCardDetection to RegisterCard or StopCardDetection.
#include <cstring>

#include "protocol/DirectCommands.h"
#include "protocol/KTWSession.h"
#include "protocol/VendorCommands.h"
#include "protocol/records/KeyRegistration.h"

namespace rle {
namespace {

constexpr std::uint32_t kMaxDirectWindowSeconds = 0xFF;  // the direct CDB carries one byte

// Types 1, 2, 3 and 6 may be registered; 4, 5 and anything outside 1..6 may not.
std::int32_t StateForCardType(std::uint8_t type) {
  // Indexed by type - 1, so the range check below has to come first: type 0 would index -1 and
  // type 7 would index 6, both outside the table.
  static constexpr std::int32_t kByType[6] = {card_detect::kSupportedCard,   card_detect::kSupportedCard,
                                              card_detect::kSupportedCard,   card_detect::kUnsupportedCard,
                                              card_detect::kUnsupportedCard, card_detect::kSupportedCard};
  if (type < 1 || type > 6) return card_detect::kUnsupportedCard;
  return kByType[type - 1];
}

}  // namespace

ResultCode TKTWSession::StartCardDetection(std::uint32_t seconds) {
  // With security off in LE mode, an unlock level of 0 refuses the call before anything changes,
  // so a detection already running goes on.
  if (!securityEnabled_ && leMode_ && unlockLevel_ == 0) return kResultFailed;
  // The direct command gets the window cast to one byte, where 256 would become 0. Only the vendor
  // command takes the full 32 bits.
  if (drive_ == nullptr || (!vendorCommandSet_ && seconds > kMaxDirectWindowSeconds)) return kResultFailed;
  CloseKeptHandle();  // a detection left running is ended, not leaked
  const ResultCode opened = client_->OpenDrive(drive_, &keptHandle_);
  if (!Succeeded(opened)) {
    keptHandle_ = kInvalidDriveHandle;
    cardDetectState_ = card_detect::kError;
    return opened;
  }
  // Forgets the previous detection, so that a later registration cannot pick up an old card's type
  // or ID. A slot of -1 means the card is not registered.
  detectedCardSlot_ = -1;
  ClearRecord(cardUnderRegistration_);

  ResultCode code;
  if (vendorCommandSet_) {
    code = VcStartCardDetection(client_.get(), &keptHandle_, seconds);
  } else {
    // This family has to enter card mode first, and the detection is not started when that fails.
    // StopCardDetection and RegisterCard leave the mode again.
    code = DcSetCardMode(client_.get(), &keptHandle_, dc::kCardModeEnter);
    if (Succeeded(code)) code = DcStartCardDetection(client_.get(), &keptHandle_, static_cast<std::uint8_t>(seconds));
  }
  // A failed start keeps the handle open as well, so StopCardDetection is still the way to end it.
  cardDetectState_ = Succeeded(code) ? card_detect::kStarted : card_detect::kError;
  return code;
}

// Issues one poll and maps the answer to the detection state. When the command fails, `status` and
// the state stay as they were, so the caller can poll again.
ResultCode TKTWSession::PollCardDetection(std::uint8_t& status, bool reportId) {
  if (!TDriveClientBase::IsDriveOpen(&keptHandle_)) return kResultFailed;
  // The cancel request travels with the poll. The state stays kCancelRequested until the drive
  // reports an outcome, so every poll up to then repeats the request.
  const bool cancel = cardDetectState_ == card_detect::kCancelRequested;
  CardPoll poll;
  ResultCode code;
  if (vendorCommandSet_) {
    std::uint8_t request = 0;
    if (cancel) request |= vc::kPollCancel;
    if (reportId) request |= vc::kPollReportId;
    code = VcPollCardDetection(client_.get(), &keptHandle_, request, poll);
  } else {
    code = DcPollCardDetection(client_.get(), &keptHandle_, cancel, poll);
  }
  if (!Succeeded(code)) return code;

  status = poll.Status;
  switch (poll.Status) {
    case card_status::kDetected:
      cardUnderRegistration_.CardType = poll.CardType;
      detectedCardSlot_ = poll.RegisteredSlot;
      if (poll.HasCardId) std::memcpy(cardUnderRegistration_.CardId, poll.CardId.data(), kCardIdBytes);
      // A registered slot counts only when no ID was asked for. Without an ID request, slot 4
      // gives kAlreadyRegistered, while slot -1 with type 4 gives kUnsupportedCard.
      cardDetectState_ =
          !reportId && detectedCardSlot_ != -1 ? card_detect::kAlreadyRegistered : StateForCardType(poll.CardType);
      break;
    case card_status::kTimedOut: cardDetectState_ = card_detect::kTimedOut; break;
    case card_status::kCanceled: cardDetectState_ = card_detect::kCanceled; break;
    case card_status::kError: cardDetectState_ = card_detect::kError; break;
    default: break;  // still running
  }
  return code;
}

// Sends nothing itself; the next PollCardDetection carries the request. A second cancel is refused
// because the state is no longer kStarted.
ResultCode TKTWSession::CancelCardDetection() {
  if (cardDetectState_ != card_detect::kStarted) return kResultFailed;
  cardDetectState_ = card_detect::kCancelRequested;
  return kResultSuccess;
}

ResultCode TKTWSession::StopCardDetection() {
  if (!TDriveClientBase::IsDriveOpen(&keptHandle_)) return kResultFailed;
  ResultCode code = kResultSuccess;
  if (!vendorCommandSet_) code = DcSetCardMode(client_.get(), &keptHandle_, dc::kCardModeLeave);
  // Closed even when leaving card mode failed; the caller learns of that failure from the code.
  CloseKeptHandle();
  return code;
}

// Once the handle is found open, each path ends by closing it. A bad slot or a card that is not
// supported therefore ends the detection too, and a new StartCardDetection is needed.
ResultCode TKTWSession::RegisterCard(int slot, std::string_view comment, std::uint64_t seconds,
                                     const KeyOptions& options) {
  if (!TDriveClientBase::IsDriveOpen(&keptHandle_)) return kResultFailed;
  ResultCode code = kResultFailed;
  const bool slotValid = slot >= 0 && slot < static_cast<int>(kKeySlots);
  if (!RefusesRegistration() && cardDetectState_ == card_detect::kSupportedCard && slotValid) {
    const auto keySlot = static_cast<std::uint8_t>(slot);
    PrepareCardRecord(cardUnderRegistration_, comment, seconds, options);
    if (vendorCommandSet_) {
      RegisterReply reply;
      code = VcRegisterCard(client_.get(), &keptHandle_, keySlot, cardUnderRegistration_.Flags, seconds,
                            std::span<const std::uint8_t, kCommentBytes>(cardUnderRegistration_.Comment), reply);
      if (Succeeded(code)) {
        // The drive's reply replaces the requested flags and period, so the table shows what the
        // drive reported.
        cardUnderRegistration_.Flags = reply.Flags;
        cardUnderRegistration_.RegisteredTime = reply.RegisteredTime;
        cardUnderRegistration_.EffectiveSeconds = reply.EffectiveSeconds;
      }
    } else {
      // This family stores neither options nor period for a card.
      cardUnderRegistration_.Flags = key_flags::kRegistered;
      cardUnderRegistration_.EffectiveSeconds = 0;
      code = DcRegisterCard(client_.get(), &keptHandle_, keySlot,
                            std::span<const std::uint8_t, kCommentBytes>(cardUnderRegistration_.Comment));
    }
    // A tolerated nonzero code also gives kRegistered, but only a plain 0 puts the card into the
    // table and the tally.
    cardDetectState_ = Succeeded(code) ? card_detect::kRegistered : card_detect::kError;
    if (code == kResultSuccess) {
      cards_[keySlot] = cardUnderRegistration_;
      cardTally_.Add(cardUnderRegistration_.Flags);
    }
  }
  // The result is dropped, so the caller gets the registration's code and not that of leaving the
  // mode.
  if (!vendorCommandSet_) DcSetCardMode(client_.get(), &keptHandle_, dc::kCardModeLeave);
  CloseKeptHandle();
  return code;
}

}  // namespace rle
