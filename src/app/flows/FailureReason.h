#pragma once
#include <string>

#include "protocol/KTWSession.h"
#include "support/ResultCodes.h"
#include "support/Sentence.h"

namespace rle {

// Why a drive operation of the selected drive failed with `code`, as a sentence for the user.
Sentence FailureReason(const TKTWSession& session, ResultCode code);

// "The IC card detection could not start: <reason>." and the same for the access point scan.
std::string CardDetectionNotStartedText(const TKTWSession& session, ResultCode code);
std::string ApScanFailedText(const TKTWSession& session, ResultCode code);
std::string ApLoginTestNotRunText(const TKTWSession& session, ResultCode code);

// The unlock level at which the drive lets all keys of a kind be deleted (the session refuses below).
inline constexpr int kDeleteAllUnlockLevel = 6;

// The refusal of an operation that needs the drive unlocked at `neededLevel` or higher.
std::string UnlockLevelTooLowText(const TKTWSession& session, int neededLevel);

}  // namespace rle
