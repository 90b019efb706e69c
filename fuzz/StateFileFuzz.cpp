// Arbitrary text as the virtual drive's state file. A state that loads must save and load back to an
// equal state (load, save, load) and to the same text. A refused file leaves the state as it was and
// gets an error that names a field, never quoting a value of the file (it may be a password).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "virtualdrive/StateFile.h"

namespace {

using namespace rle::vdrive;

// Error texts are built from field names and numbers only.
bool QuotesNothing(const std::string& error) {
  for (const char c : error) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                      c == '.' || c == ',' || c == '-' || c == '[' || c == ']';
    if (!safe) return false;
  }
  return error.find("json") == std::string::npos;
}

// What the drive relies on after a load: every value within the range the file format documents.
bool WithinRanges(const DriveState& s) {
  auto text = [](const std::string& t, std::size_t max) {
    return t.size() <= max && t.find('\0') == std::string::npos;
  };
  if (s.security.unlockLevel > 7 || s.presentation.bridgeForm > 4 || s.presentation.diskNumber < 0) return false;
  if (s.log.size() > kLogCapacity || s.accessPointsInRange.size() > 64) return false;
  if (s.clockOffsetSeconds < -kMaxClockOffsetSeconds || s.clockOffsetSeconds > kMaxClockOffsetSeconds) return false;
  if (!text(s.comment, kSsdCommentBytes) || !text(s.security.masterPassword, kPasswordBytes)) return false;
  for (const LogEvent& e : s.log)
    if (e.code > 127) return false;
  // A slot either holds a registered key or is empty.
  for (int i = 0; i < kKeySlots; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    const CardKey& card = s.cards[slot];
    if (!card.Registered() ? !(card == CardKey{}) : !text(card.comment, kCommentBytes)) return false;
    const PasswordKey& user = s.userPasswords[slot];
    if (!user.Registered() ? !(user == PasswordKey{}) : !text(user.password, kPasswordBytes)) return false;
    const AccessPointKey& ap = s.accessPoints[slot];
    if (!ap.Registered() ? !(ap == AccessPointKey{}) : !text(ap.ssid, kSsidBytes)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const DriveState kBefore = [] {
    DriveState s = DemoDirectDrive();
    s.comment = "before";
    s.log.push_back({3, 1'760'000'000});
    return s;
  }();
  DriveState state = kBefore;
  std::string error;
  if (!StateFromJsonText(text, state, error)) {
    if (error.empty() || !QuotesNothing(error) || !(state == kBefore)) __builtin_trap();
    return 0;
  }
  if (!WithinRanges(state)) __builtin_trap();
  const std::string saved = StateToJsonText(state);
  DriveState again = kBefore;
  if (!StateFromJsonText(saved, again, error)) __builtin_trap();
  if (!(again == state)) __builtin_trap();
  if (StateToJsonText(again) != saved) __builtin_trap();
  return 0;
}
