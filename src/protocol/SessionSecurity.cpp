// Security state (master password, enable, disable) and the SSD comment of TKTWSession.
#include <array>
#include <string>

#include "protocol/DirectCommands.h"
#include "protocol/KTWSession.h"
#include "protocol/VendorCommands.h"
#include "protocol/detail/Bytes.h"
#include "protocol/detail/ScopedDrive.h"
#include "protocol/records/RecordText.h"
#include "support/SecureRandom.h"
#include "support/Text.h"

namespace rle {
namespace {

constexpr std::uint8_t kSecurityMode = 0;
constexpr std::size_t kIdentifyBytes = 512;
constexpr std::uint16_t kWord128SecurityEnabled = 0x0002;

// A zero-padded secret field; false when the text does not fit.
template <std::size_t N>
bool Pad(std::string_view text, std::array<std::uint8_t, N>& field) {
  if (text.size() > N) return false;
  field.fill(0);
  for (std::size_t i = 0; i < text.size(); ++i) field[i] = static_cast<std::uint8_t>(text[i]);
  return true;
}

// The password as the ATA routes take it, wiped when the scope ends.
class AtaPassword {
 public:
  explicit AtaPassword(std::string_view text) : text_(text) {}
  ~AtaPassword() { SecureWipe(text_); }
  AtaPassword(const AtaPassword&) = delete;
  AtaPassword& operator=(const AtaPassword&) = delete;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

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
  if (masterPasswordSet_) return kResultSuccess;
  std::array<std::uint8_t, field::kPassword> padded{};
  detail::WipeOnExit wipe(padded.data(), padded.size());
  if (drive_ == nullptr || !Pad(password, padded)) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();

  ResultCode code = kResultFailed;
  for (unsigned attempt = 0; attempt < RetryCount; ++attempt) {
    if (vendorCommandSet_) {
      code = VcSetMasterPassword(client_.get(), open.Slot(), padded);
      if (Succeeded(code)) return RefreshStatus();
    } else {
      AtaPassword ata(password);
      code = client_->SecuritySetPassword(open.Slot(), drive_, ata.Text(), true, FamilyMasterPasswordId);
      // The drive now reports our identifier in word 92.
      if (Succeeded(code)) masterPasswordSet_ = true;
      break;
    }
  }
  return code;
}

ResultCode TKTWSession::EnableSecurity(std::string_view password, std::string_view note) {
  if (securityEnabled_) return kResultSuccess;
  std::array<std::uint8_t, field::kPassword> padded{};
  detail::WipeOnExit wipe(padded.data(), padded.size());
  std::array<std::uint8_t, field::kSecurityNote> paddedNote{};
  if (drive_ == nullptr || !Pad(password, padded) || !Pad(note, paddedNote)) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();

  ResultCode code = kResultFailed;
  for (unsigned attempt = 0; attempt < RetryCount; ++attempt) {
    if (vendorCommandSet_) {
      code = VcEnableSecurity(client_.get(), open.Slot(), padded, paddedNote, kSecurityMode);
      if (Succeeded(code)) return RefreshStatus();
    } else {
      code = DcEnableSecurity(client_.get(), open.Slot(), padded, paddedNote);
      if (Succeeded(code)) {
        securityEnabled_ = true;
        break;
      }
    }
  }
  return code;
}

ResultCode TKTWSession::DisableSecurity(std::string_view password, bool master) {
  if (!securityEnabled_) return kResultSuccess;
  std::array<std::uint8_t, field::kPassword> padded{};
  detail::WipeOnExit wipe(padded.data(), padded.size());
  if (drive_ == nullptr || !Pad(password, padded)) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();

  ResultCode code = kResultFailed;
  for (unsigned attempt = 0; attempt < RetryCount; ++attempt) {
    if (vendorCommandSet_) {
      code = VcDisableSecurity(client_.get(), open.Slot(), padded, kSecurityMode);
      if (Succeeded(code)) {
        code = RefreshStatus();
        break;
      }
      continue;
    }
    // Direct-command family: drop the user password, then our master password with it.
    ResultCode disabled = kResultSuccess;
    if (securityEnabled_) {
      AtaPassword ata(password);
      disabled = client_->SecurityDisablePassword(open.Slot(), drive_, ata.Text(), master);
      if (Succeeded(disabled)) {
        std::array<std::uint8_t, kIdentifyBytes> identify{};
        if (Succeeded(client_->IdentifyDevice(open.Slot(), drive_, identify.data())) &&
            (detail::GetLe16(&identify[128 * 2]) & kWord128SecurityEnabled) == 0)
          securityEnabled_ = false;
      }
    }
    code = disabled;
    if (masterPasswordSet_) {
      AtaPassword spaces(std::string(field::kPassword, ' '));
      const ResultCode cleared =
          client_->SecuritySetPassword(open.Slot(), drive_, spaces.Text(), true, kClearedMasterPasswordId);
      if (Succeeded(cleared)) masterPasswordSet_ = false;
      // A failed disable stays the result even when the master password went.
      if (Succeeded(disabled)) code = cleared;
      if (Succeeded(cleared)) break;
    } else if (Succeeded(disabled)) {
      break;
    }
  }
  return code;
}

ResultCode TKTWSession::ReadComment(std::string& text) {
  if (drive_ == nullptr) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();
  std::array<std::uint8_t, 512> buffer{};
  std::span<std::uint8_t, field::kSsdComment> comment(buffer.data(), field::kSsdComment);
  const ResultCode code = vendorCommandSet_ ? VcReadComment(client_.get(), open.Slot(), comment)
                                            : DcReadComment(client_.get(), open.Slot(), comment);
  if (Succeeded(code)) {
    std::string decoded = FieldText(comment);
    ReplaceAll(decoded, "\n", "\r\n");
    text = std::move(decoded);
  }
  return code;
}

ResultCode TKTWSession::WriteComment(std::string& text) {
  if (drive_ == nullptr) return kResultFailed;
  detail::ScopedDrive open(*client_, drive_);
  if (!Succeeded(open.OpenCode())) return open.OpenCode();
  ReplaceAll(text, "\r\n", "\n");
  std::array<std::uint8_t, field::kSsdComment> comment{};
  WriteFixedField(comment, CutUtf8(text, comment.size()));
  return vendorCommandSet_ ? VcWriteComment(client_.get(), open.Slot(), comment)
                           : DcWriteComment(client_.get(), open.Slot(), comment);
}

}  // namespace rle
