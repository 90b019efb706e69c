// The security log: shown as a table or a JSON document, saved as the log file, CSV or JSON.
#include <algorithm>
#include <ostream>

#include "app/LanguageCatalogue.h"
#include "app/flows/SecurityLogFile.h"
#include "app/log/SecurityLogModel.h"
#include "cli/Command.h"
#include "cli/ExitCodes.h"
#include "cli/Reports.h"
#include "protocol/log/SecurityLog.h"
#include "support/AtomicFile.h"

namespace rle::cli {
namespace {

using json = JsonDocument;

// Columns a terminal gives a text: East Asian wide characters take two.
std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  // Walks the text one code point at a time. The lead byte gives the length of the sequence: below
  // 0x80 one byte, below 0xE0 two, below 0xF0 three, else four.
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = lead;
    // Only three-byte sequences are decoded, as the ranges tested below lie there: E3 81 82 gives
    // 0x3000 | 0x40 | 0x02 = U+3042, which is wide and counts 2. Four-byte ones count as wide
    // without being decoded. The bounds test keeps a cut-off sequence from being read past the
    // end.
    if (length == 3 && i + 2 < utf8.size())
      c = static_cast<char32_t>((lead & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F));
    const bool wide =
        length >= 3 && ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                        (c >= 0xFFE0 && c <= 0xFFE6) || length == 4);
    width += wide ? 2 : 1;
    i += length;
  }
  return width;
}

// The table, the JSON and the CSV all word an event through this, so they agree.
std::string Describe(const LogEvent& event) { return SayInCatalogue(event.What()); }

// The local time as the log file writes it; the seconds in parentheses when the zone cannot say.
std::string LocalTimeText(const LogEvent& event, const DateTimeSeparators& separators) {
  // For example, utc 86400 without a local time gives "(86400)".
  if (event.local) return FormatLocalDateTime(*event.local, separators);
  std::string text = "(";
  text += std::to_string(event.utc);
  text += ')';
  return text;
}

// The drive must keep a log and be open to reading it; the direct family keeps none.
int LogAllowed(CommandEnv& env, const SelectedDrive& drive) {
  // Asked before the alert, so a drive without a log is told so with kExitDriveFailure, whatever
  // alert it may also have.
  if (SaveLogState(drive.session).alertId == "ID_NOT_SUPPORT_LOG") {
    env.err << GetCatalogueText("ID_NOT_SUPPORT_LOG") << '\n';
    return kExitDriveFailure;
  }
  return RefuseOnAlert(env, drive);
}

// Reads the log; on failure says why and gives the exit code.
int ReadLog(CommandEnv& env, SelectedDrive& drive, ReadLogResult& read, std::string_view fileNotWritten = {}) {
  read = ReadSecurityLog(*drive.session);
  switch (read.status) {
    case ReadLogResult::Status::Read: return kExitSuccess;
    case ReadLogResult::Status::NoLog:
      // The save command passes its file name, and the message then also names the file that was
      // not written; the show command passes none.
      if (fileNotWritten.empty())
        env.err << GetCatalogueText("ID_CLI_LOG_UNREADABLE") << '\n';
      else
        env.err << SayInCatalogue(Sentence{"ID_CLI_LOG_NOT_READ", {Shown(fileNotWritten)}}) << '\n';
      return kExitDriveFailure;
    case ReadLogResult::Status::DriveNotOpened: break;
  }
  env.err << GetCatalogueText("ID_CLI_DRIVE_NOT_OPENED") << '\n';
  return kExitDriveFailure;
}

json EventJson(const LogEvent& e) {
  return {{"record", e.record},
          {"time", e.utc},
          {"utc", FormatIsoUtc(e.utc)},
          {"local", e.local ? json(FormatIsoLocalDateTime(*e.local)) : json(nullptr)},
          {"code", e.code},
          {"kind", std::string(LogEventKindKey(e.kind))},
          {"unlock", e.unlock},
          {"event", e.EventName()},
          {"description", Describe(e)}};
}

json LogJson(const std::vector<LogEvent>& events) {
  // The model is rebuilt from the given events, so counts, first and last describe the filtered
  // list in the show command and the whole log in the save command.
  const SecurityLogModel model = SecurityLogModel::FromEvents(events);
  json list = json::array();
  for (const LogEvent& e : events) list.push_back(EventJson(e));
  // Each kind in kLogEventKinds gets its member, even one that does not occur, so that a reader
  // need not test for it.
  json counts = json::object();
  for (LogEventKind kind : kLogEventKinds) counts[std::string(LogEventKindKey(kind))] = model.CountOf(kind);
  const auto edge = [](const LogEvent* e) { return e != nullptr ? json(FormatIsoUtc(e->utc)) : json(nullptr); };
  return {{"events", std::move(list)},   {"total", events.size()},       {"unlocks", model.UnlockCount()},
          {"counts", std::move(counts)}, {"first", edge(model.First())}, {"last", edge(model.Last())}};
}

void PrintLog(std::ostream& out, const std::vector<LogEvent>& events) {
  const DateTimeSeparators separators = UserDateTimeSeparators();
  // Measured over all kinds rather than those present, so the column stays put whatever the
  // filter. It also keeps the padding subtraction below from wrapping around, which holds as long
  // as kLogEventKinds contains each kind an event can have.
  std::size_t kindWidth = 0;
  for (LogEventKind kind : kLogEventKinds)
    kindWidth = std::max(kindWidth, DisplayWidth(GetCatalogueText(LogEventKindNameId(kind))));
  std::size_t unlocks = 0;
  for (const LogEvent& e : events) {
    const std::string kind = GetCatalogueText(LogEventKindNameId(e.kind));
    out << LocalTimeText(e, separators) << "  " << kind << std::string(kindWidth - DisplayWidth(kind), ' ') << "  "
        << Describe(e) << '\n';
    if (e.unlock) ++unlocks;
  }
  out << SayInCatalogue(Sentence{"ID_CLI_LOG_SHOWN", {std::to_string(events.size()), std::to_string(unlocks)}}) << '\n';
}

// A person reads the log from the oldest event on; the drive's order is kept for equal times.
std::vector<LogEvent> InTimeOrder(std::vector<LogEvent> events) {
  // Compares UTC seconds, which each event has, while its local time can be missing.
  std::stable_sort(events.begin(), events.end(), [](const LogEvent& a, const LogEvent& b) { return a.utc < b.utc; });
  return events;
}

}  // namespace

int RunLogShowCommand(CommandEnv& env, SelectedDrive& drive) {
  if (const int refused = LogAllowed(env, drive)) return refused;
  LogEventFilter filter;
  // The filter holds one flag per kind, so order and repeats do not matter; a key that names no
  // kind is passed over.
  for (const std::string& key : env.options.logKinds)
    if (const std::optional<LogEventKind> kind = LogEventKindFromKey(key)) filter.kinds[IndexOf(*kind)] = true;
  // The grammar has checked the bounds already.
  if (!env.options.logSince.empty()) filter.since = ParseLogBound(env.options.logSince, false);
  if (!env.options.logUntil.empty()) filter.until = ParseLogBound(env.options.logUntil, true);

  ReadLogResult read;
  if (const int failed = ReadLog(env, drive, read)) return failed;
  const SecurityLogModel model = SecurityLogModel::FromImage(read.image);
  const std::vector<LogEvent> shown = InTimeOrder(FilterEvents(model.Events(), filter));
  if (env.options.json)
    PrintJson(env.out, LogJson(shown));
  else
    PrintLog(env.out, shown);
  return kExitSuccess;
}

int RunLogSaveCommand(CommandEnv& env, SelectedDrive& drive) {
  if (const int refused = LogAllowed(env, drive)) return refused;
  // Stays false unless MayWriteFile changes it; the writer gets the same flag at the end. The file
  // question is settled before the drive is read, so a refusal costs no log read.
  bool replace = false;
  if (const int refused = MayWriteFile(env, env.options.logFile, replace)) return refused;
  ReadLogResult read;
  if (const int failed = ReadLog(env, drive, read, env.options.logFile)) return failed;

  // Files keep the drive's record order, as Save Log's text file does.
  std::string text;
  std::size_t entries = 0;
  // The text format works on the decoded lines and needs no event model; "csv" is the next test,
  // and whatever else arrives is written as JSON.
  if (env.options.logFormat == "text") {
    const std::vector<std::string> lines = DecodeSecurityLog(read.image.data(), read.image.size());
    entries = lines.size();
    text = SecurityLogFileText(lines);
  } else {
    const SecurityLogModel model = SecurityLogModel::FromImage(read.image);
    entries = model.Events().size();
    if (env.options.logFormat == "csv") {
      text = SecurityLogCsv(model.Events(), Describe);
    } else {
      // The update adds the log's members beside the schema version, giving the same document
      // shape as PrintJson.
      json document = {{"schemaVersion", kJsonSchemaVersion}};
      document.update(LogJson(model.Events()));
      text = document.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
    }
  }
  std::string error;
  const WriteStatus written = WriteFileAtomically(env.options.logFile, text, error, {.replace = replace});
  // Statuses other than Written and Failed are worded by FileNotWritten. After this only Failed is
  // left besides success, and its message adds the text in error.
  if (written != WriteStatus::Written && written != WriteStatus::Failed)
    return FileNotWritten(env, env.options.logFile, written);
  if (written != WriteStatus::Written) {
    env.err << GetCatalogueText("ID_FAIL_SAVE_FILE") << ' ' << Shown(error) << '\n';
    return kExitError;
  }
  env.out << GetCatalogueText("ID_SUCCESS_SAVE_FILE") << '\n'
          << SayInCatalogue(Sentence{"ID_CLI_LOG_SAVED", {std::to_string(entries), Shown(env.options.logFile)}})
          << '\n';
  return kExitSuccess;
}

}  // namespace rle::cli
