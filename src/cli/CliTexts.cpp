/*
 * Holds the command line's own sentences in English and Japanese and fills in their values. A
 * caller names a sentence by its CliText; Text finds the entry, picks the language in force at
 * that moment and, in the longer form, puts values in place of the markers %1 and %2. The table is
 * constant and the functions keep no state, so the result depends only on the arguments and the
 * current language. Where the sentence goes is up to the caller.
 */
#include "cli/CliTexts.h"

#include "app/LanguageCatalogue.h"

namespace rle::cli {
namespace {

// One sentence in both languages. The views point at string literals, which live as long as the
// program, so an entry owns nothing and the table can be constexpr.
struct Entry {
  CliText id;
  std::string_view en;
  std::string_view ja;
};

// Entries are found by their id and not by position, so their order is free; with two entries of
// the same id the first would win. Both languages of an entry need the same markers, because a
// value whose marker is absent is dropped without a word. The markers may stand in a different
// order, as each is searched for by name. A few entries are parts of a line and not sentences,
// such as "ready", and the question for an access point ends in a space for the answer to follow.
constexpr Entry kTexts[] = {
    {CliText::ConfirmNeedsYes, "Not confirmed: there is no terminal to ask. Add --yes to confirm.",
     "確認できません: 問い合わせる端末がありません。--yes を付けると確認済みとして実行します。"},
    {CliText::NoSupportedDrive, "No supported drive was found.", "対応するドライブが見つかりません。"},
    {CliText::SeveralDrives, "Several supported drives are attached; choose one with --drive:",
     "対応するドライブが複数あります。--drive で選んでください:"},
    {CliText::NoSuchDrive, "No supported drive matches \"%1\".", "\"%1\" に一致する対応ドライブがありません。"},
    {CliText::DiskNotServed, "Disk %1 is not served: %2.", "ディスク %1 は対象外です: %2。"},
    {CliText::DriveNotOpened, "The drive could not be opened.", "ドライブを開けませんでした。"},
    {CliText::DetectionFailed, "The drives could not be listed: %1", "ドライブを一覧できませんでした: %1"},
    {CliText::VirtualDriveFailed, "The virtual drive could not be started: %1", "仮想ドライブを開始できませんでした: %1"},
    {CliText::VirtualDriveCreated, "Created a new virtual drive in %1.", "新しい仮想ドライブを %1 に作成しました。"},
    {CliText::NoDeviceLayer, "This build has no access to real drives here; use --virtual-drive FILE.",
     "この環境では実ドライブを扱えません。--virtual-drive FILE を使ってください。"},
    {CliText::PageHidden, "setting.ini turns %1 off.", "setting.ini で %1 は無効になっています。"},
    {CliText::SlotTaken, "%1 slot %2 is already registered.", "%1 のスロット %2 は登録済みです。"},
    {CliText::SlotFree, "%1 slot %2 is not registered.", "%1 のスロット %2 は登録されていません。"},
    {CliText::NoFreeSlot, "All 20 slots of %1 are registered.", "%1 の 20 スロットはすべて登録済みです。"},
    {CliText::NoKeys, "No unlock key is registered.", "アンロックキーは登録されていません。"},
    {CliText::PasswordNeeded, "A password is needed: type it at a terminal, or pipe it in with --password-stdin.",
     "パスワードが必要です。端末で入力するか、--password-stdin で標準入力から渡してください。"},
    {CliText::PasswordMismatch, "The two passwords differ.", "2 回入力したパスワードが一致しません。"},
    {CliText::PasswordRules, "The password must be 8 to 32 printable ASCII characters.",
     "パスワードは印字可能な ASCII 文字 8～32 文字にしてください。"},
    {CliText::ApPasswordRules, "The access point password must be at most 63 printable ASCII characters.",
     "アクセスポイントのパスワードは印字可能な ASCII 文字 63 文字以内にしてください。"},
    {CliText::ChooseAccessPoint, "Access point (number or SSID): ", "アクセスポイント (番号または SSID): "},
    {CliText::SsidNeeded, "Choose the access point with --ssid.", "--ssid でアクセスポイントを指定してください。"},
    {CliText::NotConfirmed, "Not confirmed.", "確認されませんでした。"},
    {CliText::CommentTooLong, "The comment must be at most 120 bytes in UTF-8.",
     "コメントは UTF-8 で 120 バイト以内にしてください。"},
    {CliText::SsdCommentTooLong, "The SSD comment must be at most 360 bytes in UTF-8.",
     "SSD コメントは UTF-8 で 360 バイト以内にしてください。"},
    {CliText::DaysOutOfRange, "--days must be 1 to 1096.", "--days は 1～1096 にしてください。"},
    {CliText::ZeroDays, "--days must be 1 to 1096.", "--days は 1～1096 にしてください。"},
    {CliText::EffectiveDaysHidden, "setting.ini does not offer effective days.",
     "setting.ini で有効日数は使えない設定です。"},
    {CliText::AutoResetNeedsDays, "--auto-reset needs --days.", "--auto-reset には --days が必要です。"},
    {CliText::ReadOnlyHidden, "setting.ini does not offer the read-only option.",
     "setting.ini で読み取り専用オプションは使えない設定です。"},
    {CliText::AdminHidden, "setting.ini does not offer the administrator option.",
     "setting.ini で管理者オプションは使えない設定です。"},
    {CliText::AdminRequired, "The first key of a drive is always an administrator key.",
     "ドライブの最初のキーは常に管理者キーです。"},
    {CliText::AdminUnavailable, "The drive is unlocked at level 1: only ordinary keys can be registered.",
     "ドライブはレベル 1 でアンロックされているため、一般キーのみ登録できます。"},
    {CliText::ClearKindQuestion, "Delete every %1 key.", "%1 のキーをすべて削除します。"},
    {CliText::LogNotRead, "The security log could not be read; %1 was not written.",
     "セキュリティログを読み出せませんでした。%1 は書き込まれていません。"},
    {CliText::LogSaved, "%1 entries written to %2.", "%1 件を %2 に書き込みました。"},
    {CliText::LogUnreadable, "The security log could not be read.", "セキュリティログを読み出せませんでした。"},
    {CliText::LogShown, "Events: %1, unlocks among them: %2", "イベント: %1 件、うちロック解除: %2 件"},
    {CliText::NoComment, "(no comment)", "(コメントなし)"},
    {CliText::Usable, "ready", "使用可能"},
    {CliText::VirtualLogNeedsDrive, "--virtual-log-history needs --virtual-drive.",
     "--virtual-log-history には --virtual-drive が必要です。"},
    {CliText::VirtualCardNeedsDrive, "--virtual-card needs --virtual-drive.",
     "--virtual-card には --virtual-drive が必要です。"},
    {CliText::Interrupted, "Interrupted.", "中断しました。"},
    {CliText::NotRead, "could not be read", "読み込めませんでした"},
    {CliText::VirtualFaultsNeedDrive, "--virtual-faults needs --virtual-drive.",
     "--virtual-faults には --virtual-drive が必要です。"},
    {CliText::BadFaultPlan, "--virtual-faults: %1", "--virtual-faults: %1"},
    {CliText::VirtualDriveNeedsFile, "--virtual-drive needs a file name.",
     "--virtual-drive にはファイル名が必要です。"},
    {CliText::SettingsUnusable, "The settings file cannot be used: %1", "設定ファイルを使えません: %1"},
    {CliText::PasswordTooLong, "The password line is too long; nothing more was read.",
     "パスワードの行が長すぎます。これ以上は読み込みませんでした。"},
    {CliText::OutputFailed, "registerle: cannot write to standard output.", "registerle: 標準出力に書き込めません。"},
    {CliText::CommentNotUtf8, "The comment is not valid UTF-8.", "コメントが正しい UTF-8 ではありません。"},
    {CliText::UnknownAccessPoint, "No access point \"%1\" is in the list.", "一覧にアクセスポイント \"%1\" はありません。"},
    {CliText::FileExists, "%1 already exists; add --force to replace it.",
     "%1 はすでに存在します。置き換えるには --force を付けてください。"},
    {CliText::ReplaceFileQuestion, "%1 already exists. Replace it?", "%1 はすでに存在します。置き換えますか?"},
    {CliText::UnknownCommand, "Unknown command \"%1\"; see registerle --help.",
     "不明なコマンド \"%1\" です。registerle --help を参照してください。"},
    {CliText::StateNotSaved, "The virtual drive could not keep the change: %1",
     "仮想ドライブは変更を保存できませんでした: %1"},
    {CliText::TraceNotWritten, "The trace %1 cannot be written: %2", "トレース %1 を書き込めません: %2"},
    {CliText::ReportTraceUnusable, "The trace %1 cannot be put in the report: %2", "トレース %1 をレポートに入れられません: %2"},
    {CliText::ReplayUnusable, "The trace %1 cannot be replayed: it %2", "トレース %1 を再生できません: %2"},
    {CliText::ReplayDiverged, "The replay left the trace at %1", "再生がトレースから外れました: %1"},
};

// Fills the first occurrence only and returns the text as it was when the marker is not there.
// `text` is taken by value, so the caller's string and the table stay untouched.
std::string Replace(std::string text, std::string_view marker, std::string_view value) {
  const std::size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
  return text;
}

}  // namespace

// The language is asked for on each call, so a change of language takes effect with the next
// sentence. Any language other than JA gets the English text. The result is a copy that the caller
// may change.
std::string Text(CliText id) {
  for (const Entry& entry : kTexts)
    if (entry.id == id) return std::string(CurrentLanguage() == "JA" ? entry.ja : entry.en);
  // Reached when an id has no entry in the table: the caller gets an empty string, not an error,
  // so a new CliText needs its entry above.
  return {};
}

// With "card" and "3", "%1 slot %2 is already registered." becomes "card slot 3 is already
// registered." The value of %1 goes in first, then %2 is looked for in the result. For a sentence
// with a single marker the second value has no effect.
std::string Text(CliText id, std::string_view first, std::string_view second) {
  return Replace(Replace(Text(id), "%1", first), "%2", second);
}

// Joins two sentences from different sources, the shared catalogue's and this table's, with a line
// break between them and none at the end, so the caller adds the last one.
std::string NoSupportedDriveText() { return GetCatalogueText("ID_NEED_SSD") + "\n" + Text(CliText::NoSupportedDrive); }

}  // namespace rle::cli
