// Security state (master password, enable, disable) and the SSD comment of TKTWSession; the
// families send the commands.
#include <array>
#include <string>

#include "protocol/KTWSession.h"
#include "protocol/records/RecordText.h"
#include "support/Text.h"

namespace rle {
namespace {

// A zero-padded secret field; false when the text does not fit.
template <std::size_t N>
bool Pad(std::string_view text, std::array<std::uint8_t, N>& field) {
  // A text of exactly N bytes fits and then has no terminating zero. A longer one is refused with
  // the field unchanged.
  if (text.size() > N) return false;
  field.fill(0);
  for (std::size_t i = 0; i < text.size(); ++i) field[i] = static_cast<std::uint8_t>(text[i]);
  return true;
}

// Builds the result in a second string, so inserted text is not searched again: replacing "\n" by
// "\r\n" in place would keep finding its own line feed. `from` must not be empty, or the search
// would never advance.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  out.append(text, at, std::string::npos);
  text.swap(out);
}

}  // namespace

ResultCode TKTWSession::SetMasterPassword(std::string_view password) {
  // Success here means only that a master password exists already. The given one is neither
  // compared nor sent.
  if (status_.masterPasswordSet) return kResultSuccess;
  std::array<std::uint8_t, field::kPassword> padded{};
  if (!Pad(password, padded)) return kResultFailed;
  return WithOpenDrive(
      [&](DriveHandle* slot) { return family_->SetMasterPassword(*this, slot, padded, password, status_); }, padded);
}

ResultCode TKTWSession::EnableSecurity(std::string_view password, std::string_view note) {
  if (status_.enabled) return kResultSuccess;
  std::array<std::uint8_t, field::kPassword> padded{};
  std::array<std::uint8_t, field::kSecurityNote> paddedNote{};
  // The note first: a password that does not fit is refused before any of it is copied.
  if (!Pad(note, paddedNote) || !Pad(password, padded)) return kResultFailed;
  return WithOpenDrive(
      [&](DriveHandle* slot) { return family_->EnableSecurity(*this, slot, padded, paddedNote, status_); }, padded);
}

ResultCode TKTWSession::DisableSecurity(std::string_view password, bool master) {
  // Nothing to switch off, so the password is not checked in this case.
  if (!status_.enabled) return kResultSuccess;
  std::array<std::uint8_t, field::kPassword> padded{};
  if (!Pad(password, padded)) return kResultFailed;
  return WithOpenDrive(
      [&](DriveHandle* slot) { return family_->DisableSecurity(*this, slot, padded, password, master, status_); },
      padded);
}

ResultCode TKTWSession::ReadComment(std::string& text) {
  return WithOpenDrive([&](DriveHandle* slot) {
    std::array<std::uint8_t, 512> buffer{};
    std::span<std::uint8_t, field::kSsdComment> comment(buffer.data(), field::kSsdComment);
    const ResultCode code = family_->ReadComment(*this, slot, comment);
    if (Succeeded(code)) {
      std::string decoded = FieldText(comment);
      // The drive's text uses bare line feeds and the caller gets CR LF pairs; WriteComment
      // converts the other way. "a\nb" grows from 3 to 4 characters.
      ReplaceAll(decoded, "\n", "\r\n");
      // Assigned only after a successful read, so a failure leaves the caller's text alone.
      text = std::move(decoded);
    }
    return code;
  });
}

ResultCode TKTWSession::WriteComment(std::string& text) {
  return WithOpenDrive([&](DriveHandle* slot) {
    // Changes the caller's own string, which has bare line feeds afterwards. Converting before the
    // cut keeps carriage returns from using up room in the field.
    ReplaceAll(text, "\r\n", "\n");
    std::array<std::uint8_t, field::kSsdComment> comment{};
    WriteFixedField(comment, CutUtf8(text, comment.size()));
    return family_->WriteComment(*this, slot, comment);
  });
}

}  // namespace rle
