// NFC card detection and registration of TKTWSession: the one sequence that keeps a handle open
// across calls, from StartCardDetection to RegisterCard or StopCardDetection.
#include <cstring>

#include "protocol/KTWSession.h"
#include "protocol/records/KeyRegistration.h"

namespace rle {
namespace {

// Types 1, 2, 3 and 6 may be registered; 4, 5 and anything outside 1..6 may not.
CardDetectionState StateForCardType(std::uint8_t type) {
  using enum CardDetectionState;
  static constexpr CardDetectionState kByType[6] = {SupportedCard,   SupportedCard,   SupportedCard,
                                                    UnsupportedCard, UnsupportedCard, SupportedCard};
  if (type < 1 || type > 6) return CardDetectionState::UnsupportedCard;
  return kByType[type - 1];
}

}  // namespace

ResultCode TKTWSession::StartCardDetection(std::uint32_t seconds) {
  if (!status_.enabled && status_.leMode && status_.unlockLevel == 0) return kResultFailed;
  if (drive_ == nullptr || seconds > family_->MaxDetectionSeconds()) return kResultFailed;
  CloseKeptHandle();  // a detection left running is ended, not leaked
  const ResultCode opened = client_->OpenDrive(drive_, &keptHandle_);
  if (!Succeeded(opened)) {
    keptHandle_ = kInvalidDriveHandle;
    cardDetectState_ = CardDetectionState::Error;
    return opened;
  }
  detectedCardSlot_ = -1;
  ClearRecord(cardUnderRegistration_);

  const ResultCode code = family_->StartCardDetection(*this, &keptHandle_, seconds);
  cardDetectState_ = Succeeded(code) ? CardDetectionState::Started : CardDetectionState::Error;
  return code;
}

ResultCode TKTWSession::PollCardDetection(std::uint8_t& status, bool reportId) {
  if (!TDriveClientBase::IsDriveOpen(&keptHandle_)) return kResultFailed;
  const bool cancel = cardDetectState_ == CardDetectionState::CancelRequested;
  CardPoll poll;
  const ResultCode code = family_->PollCardDetection(*this, &keptHandle_, cancel, reportId, poll);
  if (!Succeeded(code)) return code;

  status = poll.Status;
  switch (poll.Status) {
    case card_status::kDetected:
      cardUnderRegistration_.CardType = poll.CardType;
      detectedCardSlot_ = poll.RegisteredSlot;
      if (poll.HasCardId) std::memcpy(cardUnderRegistration_.CardId, poll.CardId.data(), kCardIdBytes);
      cardDetectState_ = !reportId && detectedCardSlot_ != -1 ? CardDetectionState::AlreadyRegistered
                                                              : StateForCardType(poll.CardType);
      break;
    case card_status::kTimedOut: cardDetectState_ = CardDetectionState::TimedOut; break;
    case card_status::kCanceled: cardDetectState_ = CardDetectionState::Canceled; break;
    case card_status::kError: cardDetectState_ = CardDetectionState::Error; break;
    default: break;  // still running
  }
  return code;
}

ResultCode TKTWSession::CancelCardDetection() {
  if (cardDetectState_ != CardDetectionState::Started) return kResultFailed;
  cardDetectState_ = CardDetectionState::CancelRequested;
  return kResultSuccess;
}

ResultCode TKTWSession::StopCardDetection() {
  if (!TDriveClientBase::IsDriveOpen(&keptHandle_)) return kResultFailed;
  const ResultCode code = family_->LeaveCardDetection(*this, &keptHandle_);
  CloseKeptHandle();
  return code;
}

ResultCode TKTWSession::RegisterCard(int slot, std::string_view comment, std::uint64_t seconds,
                                     const KeyOptions& options) {
  if (!TDriveClientBase::IsDriveOpen(&keptHandle_)) return kResultFailed;
  ResultCode code = kResultFailed;
  const bool slotValid = slot >= 0 && slot < static_cast<int>(kKeySlots);
  if (!RefusesRegistration() && cardDetectState_ == CardDetectionState::SupportedCard && slotValid) {
    const auto keySlot = static_cast<std::uint8_t>(slot);
    PrepareCardRecord(cardUnderRegistration_, comment, seconds, options);
    code = family_->RegisterCard(*this, &keptHandle_, keySlot, seconds, cardUnderRegistration_);
    cardDetectState_ = Succeeded(code) ? CardDetectionState::Registered : CardDetectionState::Error;
    if (code == kResultSuccess) {
      cards_[keySlot] = cardUnderRegistration_;
      cardTally_.Add(cardUnderRegistration_.Flags);
    }
  }
  family_->LeaveCardDetection(*this, &keptHandle_);
  CloseKeptHandle();
  return code;
}

}  // namespace rle
