#include "app/flows/LockFlows.h"

#include <exception>

#include "app/LanguageCatalogue.h"
#include "app/flows/RandomPassword.h"

namespace rle {
namespace {

FlowOutcome OutcomeOf(ModalResult result) {
  switch (result) {
    case ModalResult::Ok:
      return FlowOutcome::Done;
    case ModalResult::No:
      return FlowOutcome::Failed;
    default:
      return FlowOutcome::Cancelled;
  }
}

// The worse of two outcomes of one compound flow.
FlowOutcome Worse(FlowOutcome a, FlowOutcome b) { return static_cast<int>(b) > static_cast<int>(a) ? b : a; }

}  // namespace

ModalResult PrompterDeletionConfirmer::ConfirmDeletion(std::string_view /*title*/, std::string_view commentLabel,
                                                       std::string_view comment, std::string_view question) {
  std::string text(commentLabel);
  text += ": ";
  text += comment;
  text += '\n';
  text += question;
  return prompter_.Confirm(text) == PromptAnswer::Ok ? ModalResult::Ok : ModalResult::Cancel;
}

TLockFlows::TLockFlows(TKTWSession* session, Prompter& prompter, DeletionConfirmer& confirmer, KeyOptionFlags flags,
                       bool clockValid)
    : session_(session), prompter_(prompter), confirmer_(confirmer), flags_(flags), clockValid_(clockValid) {}

std::string TLockFlows::Text(std::string_view id) const { return GetCatalogueText(id); }

KeyDialogContext TLockFlows::DialogContext(int slot) const {
  KeyDialogContext context;
  context.session = session_;
  context.flags = flags_;
  context.firstKey = session_ != nullptr && session_->KeyCount() == 0;
  context.sessionLevel = session_ != nullptr && session_->UnlockLevel() == 1 ? 1 : 7;
  context.clockValid = clockValid_;
  context.slot = slot;
  return context;
}

FlowOutcome TLockFlows::RegisterKey(KeyKind kind, int slot, KeyDialog& dialog) {
  if (session_ == nullptr) return FlowOutcome::Refused;
  if (session_->KeyCount() == 0 && prompter_.Confirm(Text("ID_RECONFIRM_FIRST_REGIST")) != PromptAnswer::Ok)
    return FlowOutcome::Cancelled;

  const FlowOutcome registered = RegisterKeyAt(kind, slot, dialog);
  if (registered != FlowOutcome::Done) return registered;

  if (!session_->SecurityEnabled() && !BeginSecurityLock()) {
    prompter_.Inform(Text("ID_FAIL_ENABLE_SECURITY"));
    // A key without the lock it should begin must not stay on the drive.
    DeleteSlot(kind, slot);
    return FlowOutcome::Failed;
  }
  WarnIfAllKeysExpire();
  return FlowOutcome::Done;
}

bool TLockFlows::BeginSecurityLock() {
  try {
    const SecretString password = MakeRandomPassword();
    if (!session_->MasterPasswordSet() || session_->LeMode()) {
      if (session_->Succeeded(session_->SetMasterPassword(password.View())))
        session_->EnableSecurity(password.View(), kSecurityNote);
    } else {
      session_->EnableSecurity(password.View(), kSecurityNote);
    }
  } catch (const std::exception&) {
    // No secure random source: the lock cannot begin, and the new key is taken back.
    return false;
  }
  if (session_->MasterPasswordSet() && session_->SecurityEnabled()) return true;
  // A lost reply does not mean the drive did nothing: ask it, so a lock that did begin is not
  // left without the key it was begun for.
  session_->RefreshStatus();
  return session_->MasterPasswordSet() && session_->SecurityEnabled();
}

void TLockFlows::DeleteSlot(KeyKind kind, int slot) {
  switch (kind) {
    case KeyKind::Card:
      session_->DeleteCard(slot);
      break;
    case KeyKind::UserPassword:
      session_->DeleteUserPassword(slot);
      break;
    case KeyKind::AccessPoint:
      session_->DeleteAccessPoint(slot);
      break;
  }
}

FlowOutcome TLockFlows::RegisterKeyAt(KeyKind kind, int slot, KeyDialog& dialog) {
  if (session_ == nullptr || slot < 0 || slot >= static_cast<int>(kKeySlots) ||
      IsSlotRegistered(*session_, kind, slot))
    return FlowOutcome::Refused;
  if (!clockValid_) prompter_.Inform(Text("ID_RTC_INVALID"));

  const KeyDialogContext context = DialogContext(slot);
  if (!session_->Succeeded(dialog.Prepare(context))) return FlowOutcome::Failed;
  const ModalResult result = dialog.ShowModal();

  const KeyKindTexts& texts = TextsOf(kind);
  if (result == ModalResult::Ok) {
    prompter_.Inform(Text(texts.registered));
  } else if (result == ModalResult::No) {
    if (kind == KeyKind::Card && session_->DetectedCardSlot() != -1 && selectRow)
      selectRow(kind, session_->DetectedCardSlot());
    prompter_.Inform(Text(texts.registerFailed));
  }
  return OutcomeOf(result);
}

FlowOutcome TLockFlows::DeleteKey(KeyKind kind, int slot) {
  if (session_ == nullptr || !IsSlotRegistered(*session_, kind, slot)) return FlowOutcome::Refused;
  if (session_->KeyCount() == 1) {
    if (prompter_.Confirm(Text("ID_RECONFIRM_LAST_DELETE")) != PromptAnswer::Ok) return FlowOutcome::Cancelled;
    const KeyKindTexts& texts = TextsOf(kind);
    const ModalResult confirmed = confirmer_.ConfirmDeletion(Text("ID_APP_REGISTER_LE"), Text(texts.commentLabel),
                                                             SlotComment(*session_, kind, slot),
                                                             Text(texts.deleteQuestion));
    if (confirmed != ModalResult::Ok) return FlowOutcome::Cancelled;
    return AllDelete(false);
  }
  const FlowOutcome deleted = DeleteKeyAt(kind, slot);
  if (deleted == FlowOutcome::Done) ReportSecurityEnded();
  return deleted;
}

FlowOutcome TLockFlows::DeleteKeyAt(KeyKind kind, int slot) {
  if (session_ == nullptr || !IsSlotRegistered(*session_, kind, slot)) return FlowOutcome::Refused;
  const KeyKindTexts& texts = TextsOf(kind);
  const ModalResult confirmed = confirmer_.ConfirmDeletion(Text("ID_APP_REGISTER_LE"), Text(texts.commentLabel),
                                                           SlotComment(*session_, kind, slot),
                                                           Text(texts.deleteQuestion));
  if (confirmed != ModalResult::Ok) return FlowOutcome::Cancelled;

  ResultCode code = kResultFailed;
  switch (kind) {
    case KeyKind::Card:
      code = session_->DeleteCard(slot);
      break;
    case KeyKind::UserPassword:
      code = session_->DeleteUserPassword(slot);
      break;
    case KeyKind::AccessPoint:
      code = session_->DeleteAccessPoint(slot);
      break;
  }
  if (!session_->Succeeded(code)) {
    prompter_.Inform(Text(texts.deleteFailed));
    return FlowOutcome::Failed;
  }
  prompter_.Inform(Text(texts.deleted));
  WarnIfAllKeysExpire();
  return FlowOutcome::Done;
}

FlowOutcome TLockFlows::AllDelete(bool askFirst) {
  if (session_ == nullptr) return FlowOutcome::Refused;
  if (askFirst && prompter_.Confirm(Text("ID_RECONFIRM_ALL_DELETE_END_LOCK")) != PromptAnswer::Ok)
    return FlowOutcome::Cancelled;
  // Every kind is cleared, whichever pages setting.ini shows.
  FlowOutcome outcome = FlowOutcome::Done;
  for (KeyKind kind : kKeyKinds) outcome = Worse(outcome, ClearKind(kind));
  ReportSecurityEnded();
  return outcome;
}

FlowOutcome TLockFlows::ClearKind(KeyKind kind) {
  if (session_ == nullptr) return FlowOutcome::Refused;
  const bool onlyThisKindLeft = OtherKindsKeyCount(*session_, kind) == 0;
  if (session_->MasterPasswordSet() && !session_->LeMode()) {
    // Another tool's lock: this tool may not be the one that leaves the drive without keys.
    if (onlyThisKindLeft) {
      prompter_.Inform(Text("ID_CANT_DELETE_LAST_ITEM"));
      return FlowOutcome::Refused;
    }
  } else if (onlyThisKindLeft) {
    session_->DisableSecurity("", false);
    if (session_->SecurityEnabled()) {
      prompter_.Inform(Text("ID_FAIL_DISABLE_SECURITY"));
      return FlowOutcome::Failed;
    }
  }
  return ClearKeys(kind);
}

FlowOutcome TLockFlows::ClearKeys(KeyKind kind) {
  if (session_ == nullptr) return FlowOutcome::Refused;
  ResultCode code = kResultFailed;
  switch (kind) {
    case KeyKind::Card:
      code = session_->DeleteAllCards();
      break;
    case KeyKind::UserPassword:
      code = session_->DeleteAllUserPasswords();
      break;
    case KeyKind::AccessPoint:
      code = session_->DeleteAllAccessPoints();
      break;
  }
  if (session_->Succeeded(code)) return FlowOutcome::Done;
  prompter_.Inform(Text(TextsOf(kind).clearFailed));
  return FlowOutcome::Failed;
}

FlowOutcome TLockFlows::WriteSsdComment(std::string text) {
  if (session_ == nullptr) return FlowOutcome::Refused;
  if (!session_->Succeeded(session_->WriteComment(text))) {
    prompter_.Inform(Text("ID_FAIL_SET_COMMENT"));
    return FlowOutcome::Failed;
  }
  prompter_.Inform(Text("ID_SUCCESS_SET_COMMENT"));
  return FlowOutcome::Done;
}

void TLockFlows::ReportSecurityEnded() {
  if (session_ == nullptr || session_->KeyCount() == 0) prompter_.Inform(Text("ID_SECURITY_ENDED"));
}

void TLockFlows::WarnIfAllKeysExpire() {
  if (session_ == nullptr || !AllKeysExpire(*session_)) return;
  prompter_.Inform(Text("ID_ALLKEY_HAVE_EXPIRE_DATE_MSG1") + "\n" + Text("ID_ALLKEY_HAVE_EXPIRE_DATE_MSG2"));
}

}  // namespace rle
