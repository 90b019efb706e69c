#include "app/flows/LockFlows.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>

#include "app/LanguageCatalogue.h"
#include "app/flows/FailureReason.h"
#include "app/flows/KeyListing.h"
#include "app/flows/RandomPassword.h"
#include "protocol/DriveReplies.h"
#include "support/Text.h"

namespace rle {
namespace {

FlowOutcome OutcomeOf(ModalResult result) {
  switch (result) {
    case ModalResult::Ok: return FlowOutcome::Done;
    case ModalResult::No: return FlowOutcome::Failed;
    default: return FlowOutcome::Cancelled;
  }
}

// The comment as ReadComment gives back what WriteComment sent (it took `sent` with LF line breaks).
std::string CommentAsRead(std::string_view sent) {
  std::string text(CutUtf8(sent, field::kSsdComment));
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The worse of two outcomes of one compound flow.
FlowOutcome Worse(FlowOutcome a, FlowOutcome b) { return static_cast<int>(b) > static_cast<int>(a) ? b : a; }

std::uint64_t SystemNow() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

std::optional<std::uint64_t> LastExpiryAfterRegistration(const TKTWSession& session,
                                                         const RegistrationArguments& arguments, std::uint64_t now) {
  if (!HasEffectivePeriod(arguments)) return std::nullopt;
  const KeyExpiries expiries = ExpiriesOf(session);
  if (!expiries.allExpire) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t mine = now > kMax - arguments.seconds ? kMax : now + arguments.seconds;
  return std::max(expiries.last, mine);
}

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
    : now(SystemNow),
      session_(session),
      prompter_(prompter),
      confirmer_(confirmer),
      flags_(flags),
      clockValid_(clockValid) {}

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

  askedUpFront_ = false;
  expiryAsked_ = false;
  if (const KeyOptionChoice* choice = dialog.ChoiceUpFront()) {
    const std::string question = ExpiryQuestion(DeriveRegistration(DialogContext(slot), *choice));
    if (!question.empty()) {
      askedUpFront_ = expiryAsked_ = true;
      if (prompter_.Confirm(question) != PromptAnswer::Ok) return FlowOutcome::Cancelled;
    }
  }

  const FlowOutcome registered = RegisterKeyAt(kind, slot, dialog);
  askedUpFront_ = false;
  if (registered != FlowOutcome::Done) return registered;

  if (!session_->SecurityEnabled()) {
    const FlowOutcome begun = BeginSecurityLock(kind, slot);
    if (begun != FlowOutcome::Done) return begun;
  }
  // The user has been told already when the question was asked.
  if (!expiryAsked_) WarnIfAllKeysExpire();
  return FlowOutcome::Done;
}

FlowOutcome TLockFlows::BeginSecurityLock(KeyKind kind, int slot) {
  std::optional<SecretString> password;
  try {
    password.emplace(MakeRandomPassword());
  } catch (const std::exception&) {
    // No secure random source: the lock cannot begin, and the new key is taken back.
  }
  if (password) {
    // Another tool's master password is used as it stands (the drive refuses ours then).
    const bool setMaster = !session_->MasterPasswordSet() || session_->LeMode();
    constexpr int kAttempts = 2;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      bool masterReady = !setMaster || session_->MasterPasswordSet();
      if (!masterReady) masterReady = session_->Succeeded(session_->SetMasterPassword(password->View()));
      if (masterReady) session_->EnableSecurity(password->View(), kSecurityNote);
      // True only when a status read in this flow said so: the session had the lock off before.
      if (session_->MasterPasswordSet() && session_->SecurityEnabled()) return FlowOutcome::Done;
      // A lost reply does not mean the drive did nothing: ask it, and try again where it is still needed.
      if (!RereadStatus()) return ReportUnknown();
      if (session_->SecurityEnabled()) return FlowOutcome::Done;
    }
  }
  if (!password) {
    // No command was sent; the key goes only once a status read of this flow shows the lock off.
    if (!RereadStatus()) return ReportUnknown();
    if (session_->SecurityEnabled()) return FlowOutcome::Done;
  }
  // The random password is wiped here; a later first key brings its own.
  password.reset();
  prompter_.Inform(Text("ID_FAIL_ENABLE_SECURITY"));
  return TakeBackKey(kind, slot);
}

FlowOutcome TLockFlows::TakeBackKey(KeyKind kind, int slot) {
  // A key without the lock it should begin must not stay on the drive. A status read of this flow
  // has just shown the lock off, so the key may go.
  if (!session_->Succeeded(DeleteKeyOf(*session_, kind, slot)) && !RereadTable(kind)) return ReportUnknown();
  if (IsSlotRegistered(*session_, kind, slot)) prompter_.Inform(Text("ID_KEY_KEPT_LOCK_NOT_BEGUN"));
  return FlowOutcome::Failed;
}

FlowOutcome TLockFlows::RegisterKeyAt(KeyKind kind, int slot, KeyDialog& dialog) {
  if (session_ == nullptr || slot < 0 || slot >= static_cast<int>(kKeySlots) || IsSlotRegistered(*session_, kind, slot))
    return FlowOutcome::Refused;
  // The session would refuse the key only once it is collected: the user learns why now.
  if (session_->RefusesRegistration() && !session_->Locked()) {
    prompter_.Inform(UnlockLevelTooLowText(*session_, 1));
    return FlowOutcome::Refused;
  }
  if (!clockValid_) prompter_.Inform(Text("ID_RTC_INVALID"));

  KeyDialogContext context = DialogContext(slot);
  context.registrationQuestion = [this](const RegistrationArguments& arguments) {
    if (askedUpFront_) return std::string();
    std::string question = ExpiryQuestion(arguments);
    if (!question.empty()) expiryAsked_ = true;
    return question;
  };
  const ResultCode prepared = dialog.Prepare(context);
  if (!session_->Succeeded(prepared)) {
    // The card detection or the access point scan could not start; the dialog is not shown.
    if (kind == KeyKind::Card) prompter_.Inform(CardDetectionNotStartedText(*session_, prepared));
    if (kind == KeyKind::AccessPoint) prompter_.Inform(ApScanFailedText(*session_, prepared));
    return FlowOutcome::Failed;
  }
  ModalResult result = dialog.ShowModal();

  if (result == ModalResult::No) {
    // The registration may have been done although its answer was lost or garbled: the table says.
    if (!RereadTable(kind)) return ReportUnknown();
    if (IsSlotRegistered(*session_, kind, slot)) result = ModalResult::Ok;
  }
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
    const ModalResult confirmed =
        confirmer_.ConfirmDeletion(Text("ID_APP_REGISTER_LE"), Text(texts.commentLabel),
                                   SlotComment(*session_, kind, slot), Text(texts.deleteQuestion));
    if (confirmed != ModalResult::Ok) return FlowOutcome::Cancelled;
    return AllDelete(false);
  }
  const FlowOutcome deleted = DeleteKeyAt(kind, slot);
  if (deleted == FlowOutcome::Done) ReportSecurityEnded();
  return deleted;
}

FlowOutcome TLockFlows::DeleteKeyAt(KeyKind kind, int slot) {
  if (session_ == nullptr || !IsSlotRegistered(*session_, kind, slot)) return FlowOutcome::Refused;
  const int level = SlotLevel(*session_, kind, slot);
  if (session_->RefusesDeletion(level) && !session_->Locked()) {
    prompter_.Inform(UnlockLevelTooLowText(*session_, std::max(level, 1)));
    return FlowOutcome::Refused;
  }
  const KeyKindTexts& texts = TextsOf(kind);
  const ModalResult confirmed =
      confirmer_.ConfirmDeletion(Text("ID_APP_REGISTER_LE"), Text(texts.commentLabel),
                                 SlotComment(*session_, kind, slot), Text(texts.deleteQuestion));
  if (confirmed != ModalResult::Ok) return FlowOutcome::Cancelled;

  if (!session_->Succeeded(DeleteKeyOf(*session_, kind, slot))) {
    // The key may be gone although the answer was lost or garbled: the table says.
    if (!RereadTable(kind)) return ReportUnknown();
    if (IsSlotRegistered(*session_, kind, slot)) {
      prompter_.Inform(Text(texts.deleteFailed));
      return FlowOutcome::Failed;
    }
  }
  prompter_.Inform(Text(texts.deleted));
  WarnIfAllKeysExpire();
  return FlowOutcome::Done;
}

FlowOutcome TLockFlows::AllDelete(bool askFirst) {
  if (session_ == nullptr) return FlowOutcome::Refused;
  // Under another tool's lock the kinds are cleared as they stand, which needs a high unlock level.
  if (session_->RefusesDeleteAll() && !session_->Locked()) {
    prompter_.Inform(UnlockLevelTooLowText(*session_, kDeleteAllUnlockLevel));
    return FlowOutcome::Refused;
  }
  if (askFirst && prompter_.Confirm(Text("ID_RECONFIRM_ALL_DELETE_END_LOCK")) != PromptAnswer::Ok)
    return FlowOutcome::Cancelled;
  FlowOutcome outcome = FlowOutcome::Done;
  if (session_->MasterPasswordSet() && !session_->LeMode()) {
    // Another tool's lock stays: each kind goes while another kind still holds keys.
    for (KeyKind kind : kKeyKinds) {
      if (!KindKept(*session_, kind)) continue;
      outcome = Worse(outcome, ClearKind(kind));
      if (outcome == FlowOutcome::Unknown) return outcome;
    }
  } else {
    // The lock ends before any key goes, so a drive lost half way still opens with the keys it holds.
    outcome = EndSecurityLock();
    if (outcome != FlowOutcome::Done) return outcome;
    outcome = ClearKindsAfterLockEnded();
    if (outcome == FlowOutcome::Unknown) return outcome;
  }
  ReportSecurityEnded();
  return outcome;
}

FlowOutcome TLockFlows::ClearKindsAfterLockEnded() {
  // Every kind is cleared, whichever pages setting.ini shows.
  FlowOutcome outcome = FlowOutcome::Done;
  for (KeyKind kind : kKeyKinds) {
    if (!KindKept(*session_, kind)) continue;
    outcome = Worse(outcome, ClearKeys(kind));
    if (outcome == FlowOutcome::Unknown) return outcome;
  }
  if (outcome != FlowOutcome::Done) prompter_.Inform(Text("ID_LOCK_ENDED_KEYS_LEFT"));
  return outcome;
}

FlowOutcome TLockFlows::EndSecurityLock() {
  // Keys go only once a status read of this flow shows the lock off; the selection's may be old.
  if (!session_->SecurityEnabled()) {
    if (!RereadStatus()) return ReportUnknown();
    if (!session_->SecurityEnabled()) return FlowOutcome::Done;
  }
  constexpr int kAttempts = 2;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Without I/O when the lock is already off; a success comes with a fresh status read.
    if (!session_->Succeeded(session_->DisableSecurity("", false)) && !RereadStatus()) return ReportUnknown();
    if (!session_->SecurityEnabled()) return FlowOutcome::Done;
  }
  prompter_.Inform(Text("ID_FAIL_DISABLE_SECURITY"));
  return FlowOutcome::Failed;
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
    const FlowOutcome ended = EndSecurityLock();
    if (ended != FlowOutcome::Done) return ended;
    const FlowOutcome cleared = ClearKeys(kind);
    if (cleared == FlowOutcome::Failed) prompter_.Inform(Text("ID_LOCK_ENDED_KEYS_LEFT"));
    return cleared;
  }
  return ClearKeys(kind);
}

FlowOutcome TLockFlows::ClearKeys(KeyKind kind) {
  if (session_ == nullptr) return FlowOutcome::Refused;
  if (session_->RefusesDeleteAll() && !session_->Locked()) {
    prompter_.Inform(UnlockLevelTooLowText(*session_, kDeleteAllUnlockLevel));
    return FlowOutcome::Refused;
  }
  if (session_->Succeeded(DeleteAllKeysOf(*session_, kind))) return FlowOutcome::Done;
  // The keys may be gone although the answer was lost or garbled: the table says.
  if (!RereadTable(kind)) return ReportUnknown();
  if (KeyCountOf(*session_, kind) == 0) return FlowOutcome::Done;
  prompter_.Inform(Text(TextsOf(kind).clearFailed));
  return FlowOutcome::Failed;
}

FlowOutcome TLockFlows::WriteSsdComment(std::string text) {
  if (session_ == nullptr) return FlowOutcome::Refused;
  if (!session_->Succeeded(session_->WriteComment(text))) {
    // The drive may hold the new comment although the answer was lost or garbled: read it back.
    std::string stored;
    if (!session_->Succeeded(session_->ReadComment(stored)) && !session_->Succeeded(session_->ReadComment(stored)))
      return ReportUnknown();
    if (stored != CommentAsRead(text)) {
      prompter_.Inform(Text("ID_FAIL_SET_COMMENT"));
      return FlowOutcome::Failed;
    }
  }
  prompter_.Inform(Text("ID_SUCCESS_SET_COMMENT"));
  return FlowOutcome::Done;
}

bool TLockFlows::RereadStatus() { return session_->Succeeded(session_->RefreshStatus()); }

bool TLockFlows::RereadTable(KeyKind kind) {
  // One more try: a single garbled chunk must not end the flow as unknown.
  return session_->Succeeded(ReadKeyTableOf(*session_, kind)) || session_->Succeeded(ReadKeyTableOf(*session_, kind));
}

FlowOutcome TLockFlows::ReportUnknown() {
  prompter_.Inform(Text("ID_OUTCOME_UNKNOWN"));
  return FlowOutcome::Unknown;
}

void TLockFlows::ReportSecurityEnded() {
  if (session_ == nullptr || session_->KeyCount() == 0) prompter_.Inform(Text("ID_SECURITY_ENDED"));
}

void TLockFlows::WarnIfAllKeysExpire() {
  if (session_ == nullptr || !AllKeysExpire(*session_)) return;
  prompter_.Inform(Text("ID_ALLKEY_HAVE_EXPIRE_DATE_MSG1") + "\n" + Text("ID_ALLKEY_HAVE_EXPIRE_DATE_MSG2"));
}

std::string TLockFlows::ExpiryQuestion(const RegistrationArguments& arguments) const {
  if (session_ == nullptr) return {};
  const std::optional<std::uint64_t> last =
      LastExpiryAfterRegistration(*session_, arguments, now ? now() : SystemNow());
  if (!last) return {};
  return SayInCatalogue(Sentence{"ID_RECONFIRM_ALL_KEYS_EXPIRE", {ExpiryText(*last)}});
}

}  // namespace rle
