#pragma once
// A selected drive for the flow tests: the virtual drive on its bus (fake clock), a session that
// has read its status and tables, a scripted prompter and the catalogue in English.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/LanguageCatalogue.h"
#include "app/flows/DialogRules.h"
#include "app/flows/KeyDialog.h"
#include "app/flows/LockFlows.h"
#include "app/testing/ScriptedPrompter.h"
#include "protocol/KTWSession.h"
#include "protocol/VirtualDriveBed.h"
#include "virtualdrive/DriveState.h"

namespace rle::flowtest {

// A drive in LE mode: the security lock this tool sets is not taken for another tool's, and the
// open drive's unlock level lets a card be the first key.
inline vdrive::DriveState LeDrive() {
  vdrive::DriveState state = vdrive::DemoVendorDrive();
  state.security.leMode = true;
  state.security.unlockLevel = 7;
  return state;
}

// Key options with a comment, and effective days when `days` is not 0.
inline KeyOptionChoice Choice(std::string comment, int days = 0) {
  KeyOptionChoice choice;
  choice.comment = std::move(comment);
  choice.effectiveDays = days > 0;
  choice.days = days;
  return choice;
}

// A registered user password in `slot` of a drive state.
inline void AddUserPassword(vdrive::DriveState& state, int slot, const std::string& comment, bool expires = false) {
  vdrive::PasswordKey& key = state.userPasswords[static_cast<std::size_t>(slot)];
  key.flags = static_cast<std::uint8_t>(0x80 | (7 << 2) | (expires ? 0x20 : 0));
  key.password = "password" + std::to_string(slot);
  key.registeredTime = 1'750'000'000;
  key.effectiveSeconds = expires ? 86400 * 30 : 0;
  key.comment = comment;
}

inline void AddCard(vdrive::DriveState& state, int slot, const std::string& comment, std::uint8_t idByte) {
  vdrive::CardKey& key = state.cards[static_cast<std::size_t>(slot)];
  key.flags = 0x80 | (7 << 2);
  key.type = 1;
  key.id = {idByte, 2, 3, 4, 5, 6, 7, 8};
  key.registeredTime = 1'750'000'000;
  key.comment = comment;
}

// Security on, with this tool's lock (or another tool's master password when leMode is false).
inline void Secure(vdrive::DriveState& state, bool otherTool = false) {
  state.security.enabled = true;
  state.security.masterSet = true;
  state.security.masterSetByOtherTool = otherTool;
  state.security.masterPassword = otherTool ? "another tool's password" : std::string(32, 'M');
  state.security.unlockLevel = 7;
  state.security.leMode = !otherTool;
}

// A direct-command drive under this tool's lock: the ATA user password, with the master password set
// under the tool family's identifier.
inline void SecureDirect(vdrive::DriveState& state) {
  state.security.enabled = true;
  state.security.masterSet = true;
  state.security.masterPassword = std::string(32, 'M');
  state.security.ataMasterPasswordId = FamilyMasterPasswordId;
  state.security.ataUserPassword = std::string(32, 'U');
}

// A dialog whose answers are set by the test.
class ScriptedDialog final : public KeyDialog {
 public:
  ScriptedDialog(ResultCode prepared, ModalResult result) : prepared_(prepared), result_(result) {}
  ResultCode Prepare(const KeyDialogContext& context) override {
    context_ = context;
    ++prepareCalls;
    return prepared_;
  }
  ModalResult ShowModal() override {
    ++shown;
    return result_;
  }
  KeyDialogContext context_;
  int prepareCalls = 0;
  int shown = 0;

 private:
  ResultCode prepared_;
  ModalResult result_;
};

class FlowTest : public ::testing::Test {
 protected:
  explicit FlowTest(vdrive::DriveState state = LeDrive()) : bed_(std::make_unique<testbed::Bed>(std::move(state))) {
    LoadLanguageCatalogue();
    SetLanguage("EN");
  }

  // Starts over with another drive.
  void Restart(vdrive::DriveState state, vdrive::VirtualDriveOptions options = {}) {
    session_.reset();
    bed_.reset();
    bed_ = std::make_unique<testbed::Bed>(std::move(state), std::move(options));
  }
  // Starts over with another drive and selects it.
  void SelectWith(vdrive::DriveState state) {
    Restart(std::move(state));
    Select();
  }

  // Builds the session as probing and selection leave it.
  void Select() {
    session_ = std::make_unique<TKTWSession>(false, bed_->Record(), bed_->Platform());
    ASSERT_EQ(session_->RefreshStatus(), kResultSuccess);
    if (!session_->Locked()) {
      ASSERT_EQ(session_->ReadCardList(), kResultSuccess);
      if (!session_->VendorCommandSet()) return;  // the direct-command family keeps cards only
      ASSERT_EQ(session_->ReadUserPasswordList(), kResultSuccess);
      ASSERT_EQ(session_->ReadAccessPointList(), kResultSuccess);
    }
  }

  TLockFlows Flows(KeyOptionFlags flags = {}, bool clockValid = true) {
    return TLockFlows(session_.get(), prompter_, confirmer_, flags, clockValid);
  }

  static std::string T(std::string_view id) { return GetCatalogueText(id); }
  // The deletion question as the prompter-based confirmation words it.
  static std::string DeleteQuestion(std::string_view labelId, const std::string& comment, std::string_view questionId) {
    return T(labelId) + ": " + comment + "\n" + T(questionId);
  }
  vdrive::DriveState Drive() { return bed_->Drive().Snapshot(); }

  std::unique_ptr<testbed::Bed> bed_;
  std::unique_ptr<TKTWSession> session_;
  ScriptedPrompter prompter_;
  PrompterDeletionConfirmer confirmer_{prompter_};
};

}  // namespace rle::flowtest
