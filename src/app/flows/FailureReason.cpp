/*
 * Turns a failed drive operation into text for the user. FailureReason picks a reason from the
 * session's state and the result code; the card detection and access point functions render that
 * reason through the catalogue first and then insert the finished text into their own sentence.
 */
#include "app/flows/FailureReason.h"

#include "app/LanguageCatalogue.h"

namespace rle {

Sentence FailureReason(const TKTWSession& session, ResultCode code) {
  // A locked drive outranks the code: even a timeout is then explained by the lock.
  if (session.Locked()) return {"ID_REASON_LOCKED", {}};
  switch (code) {
    case kResultVendorTimeout:
    case win_error::kSemTimeout: return {"ID_REASON_NO_ANSWER", {}};
    case kResultVendorInvalidReply: return {"ID_REASON_BAD_REPLY", {}};
    case win_error::kDeviceNotConnected:
    case win_error::kNoSuchDevice:
    case win_error::kNotReady: return {"ID_REASON_DRIVE_GONE", {}};
    default: return {"ID_REASON_ERROR_CODE", {std::to_string(code)}};
  }
}

// The unlock level reason is picked from the session alone, so in that state `code` is ignored.
std::string CardDetectionNotStartedText(const TKTWSession& session, ResultCode code) {
  // The session refuses this one itself, before the drive is asked.
  const Sentence reason = !session.SecurityEnabled() && session.LeMode() && session.UnlockLevel() == 0
                              ? Sentence{"ID_REASON_UNLOCK_LEVEL_ZERO", {}}
                              : FailureReason(session, code);
  return SayInCatalogue(Sentence{"ID_CARD_DETECTION_NOT_STARTED", {SayInCatalogue(reason)}});
}

std::string ApScanFailedText(const TKTWSession& session, ResultCode code) {
  return SayInCatalogue(Sentence{"ID_AP_SCAN_FAILED", {SayInCatalogue(FailureReason(session, code))}});
}

std::string ApLoginTestNotRunText(const TKTWSession& session, ResultCode code) {
  return SayInCatalogue(Sentence{"ID_AP_LOGIN_TEST_NOT_RUN", {SayInCatalogue(FailureReason(session, code))}});
}

// The current level goes first and the needed one second; the catalogue sentence depends on that
// order.
std::string UnlockLevelTooLowText(const TKTWSession& session, int neededLevel) {
  return SayInCatalogue(
      Sentence{"ID_UNLOCK_LEVEL_TOO_LOW", {std::to_string(session.UnlockLevel()), std::to_string(neededLevel)}});
}

}  // namespace rle
