/*
 * Shows a security log as a summary, a timeline and a table that can be sorted, filtered and
 * searched. ShowLog takes over a log and fills the views and the filter list from it; ApplyFilter
 * then tells the proxy which rows to let through. The model holds the whole log, while the table,
 * Copy and the CSV go through the proxy and so follow the current sort and filter. Rows are thus
 * counted in two ways, and SourceRow must turn a table row into a model row before the model is
 * asked. Saving the log in its own format is left to a callback from the owner.
 */
#include "gui/dialogs/TForm_LogView.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDir>
#include <QComboBox>
#include <QFileDialog>
#include <QPointer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <algorithm>

#include "app/LanguageCatalogue.h"
#include "app/flows/SecurityLogFile.h"
#include "gui/common/Accessibility.h"
#include "gui/common/SaveFileDialog.h"
#include "gui/dialogs/DialogSupport.h"
#include "gui/dialogs/LogKindStyle.h"
#include "gui/dialogs/LogTableModel.h"
#include "gui/dialogs/LogTimeline.h"
#include "gui/dialogs/LogViewText.h"
#include "support/AtomicFile.h"

namespace rle::gui {
namespace {

// The filter combo's item data: every event, the unlocks, or a kind's index.
constexpr int kShowAll = -1;
// Both special choices are negative, so they cannot collide with a kind's index, which starts at
// 0.
constexpr int kShowUnlocks = -2;

// A text "Abc" with 3 gives "Abc (3)". The cast settles on one arg overload, as size_t is a
// different type from platform to platform.
QString WithCount(const QString& text, std::size_t count) {
  return QStringLiteral("%1 (%2)").arg(text).arg(static_cast<qulonglong>(count));
}

}  // namespace

// Two things can end in nullopt: the read did not succeed, or FromImage refused what was read. The
// caller cannot tell them apart.
std::optional<SecurityLogModel> ReadSecurityLogModel(TKTWSession& session) {
  const ReadLogResult read = ReadSecurityLog(session);
  if (read.status != ReadLogResult::Status::Read) return std::nullopt;
  return SecurityLogModel::FromImage(read.image);
}

// Builds an empty view; the rows, the filter entries and the summary come with ShowLog. The order
// of some steps matters: the proxy needs its source, and the table its model, before columns are
// set up or the selection is watched.
TForm_LogView::TForm_LogView(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      model_(new LogTableModel(this)),
      proxy_(new LogFilterProxy(this)),
      summary_(new QLabel(this)),
      timeline_(new LogTimeline(this)),
      filterLabel_(new QLabel(this)),
      filter_(new QComboBox(this)),
      searchLabel_(new QLabel(this)),
      search_(new QLineEdit(this)),
      shown_(new QLabel(this)),
      table_(new QTableView(this)),
      copy_(new QPushButton(this)),
      saveCsv_(new QPushButton(this)),
      saveLog_(new QPushButton(this)),
      close_(new QPushButton(this)) {
  setObjectName(QStringLiteral("TForm_LogView"));
  MakeModalToOwner(*this);
  setWindowTitle(CatalogueText("ID_LOGVIEW_TITLE"));
  setSizeGripEnabled(true);

  summary_->setObjectName(QStringLiteral("LabelSummary"));
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = summary_->font();
  bold.setBold(true);
  summary_->setFont(bold);
  SetAccessibleTexts(timeline_, CatalogueText("ID_LOGVIEW_TIMELINE"));
  timeline_->setToolTip(QString());

  filterLabel_->setObjectName(QStringLiteral("LabelKind"));
  filterLabel_->setText(WithMnemonic(CatalogueText("ID_LOGVIEW_SHOW"), u'O'));
  // A label takes no focus itself: its mnemonic passes the focus to the buddy.
  filterLabel_->setBuddy(filter_);
  filter_->setObjectName(QStringLiteral("ComboBoxKind"));
  filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  SetAccessibleTexts(filter_, CatalogueText("ID_LOGVIEW_SHOW_NAME"));
  searchLabel_->setObjectName(QStringLiteral("LabelSearch"));
  searchLabel_->setText(WithMnemonic(CatalogueText("ID_LOGVIEW_SEARCH"), u'E'));
  searchLabel_->setBuddy(search_);
  search_->setObjectName(QStringLiteral("EditSearch"));
  search_->setClearButtonEnabled(true);
  search_->setPlaceholderText(CatalogueText("ID_LOGVIEW_SEARCH_HINT"));
  SetAccessibleTexts(search_, CatalogueText("ID_LOGVIEW_SEARCH_NAME"), CatalogueText("ID_LOGVIEW_SEARCH_HINT"));
  // Measured in letters of the current font, not in fixed pixels, so the box grows with the user's
  // text size.
  search_->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 28);
  shown_->setObjectName(QStringLiteral("LabelShown"));
  shown_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  // The proxy sits between model and table, so sorting and filtering leave the model's own rows as
  // they are.
  proxy_->setSourceModel(model_);
  table_->setObjectName(QStringLiteral("TableLog"));
  table_->setModel(proxy_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  table_->setShowGrid(false);
  table_->setTabKeyNavigation(false);  // Tab leaves the table, as in the window's lists
  table_->verticalHeader()->hide();
  // Fixed row heights and column widths: measuring 5,120 rows would cost more than drawing them.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The height follows the font: a font 16 pixels high gives rows of 22.
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  QHeaderView* header = table_->horizontalHeader();
  // This call sets the mode of all columns, so it must come before the one that makes kColumnWhat
  // stretch, or it would undo it. Both need the model in place, since without it the header has no
  // columns.
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(LogTableModel::kColumnWhat, QHeaderView::Stretch);
  header->setSortIndicatorShown(true);
  header->setHighlightSections(false);
  table_->setSortingEnabled(true);
  // Sets the starting order; after that the user sorts by clicking the header.
  table_->sortByColumn(LogTableModel::kColumnTime, Qt::DescendingOrder);
  table_->setMinimumSize(640, 260);
  SetAccessibleTexts(table_, CatalogueText("ID_LOGVIEW_TABLE"), CatalogueText("ID_LOGVIEW_TABLE_DESC"));

  copy_->setObjectName(QStringLiteral("ButtonCopy"));
  saveCsv_->setObjectName(QStringLiteral("ButtonSaveCsv"));
  saveLog_->setObjectName(QStringLiteral("ButtonSaveLog"));
  close_->setObjectName(QStringLiteral("ButtonClose"));
  SetButtonText(copy_, CatalogueText("ID_DIAG_COPY"), u'C');
  SetButtonText(saveCsv_, CatalogueText("ID_LOGVIEW_SAVE_CSV"), u'V');
  SetButtonText(saveLog_, CatalogueText("ID_SAVE_LOG"), u'S');
  SetButtonText(close_, CatalogueText("ID_CLOSE"), u'L');
  copy_->setAccessibleDescription(CatalogueText("ID_LOGVIEW_COPY_DESC"));
  saveCsv_->setAccessibleDescription(CatalogueText("ID_LOGVIEW_SAVE_CSV_DESC"));
  saveLog_->setAccessibleDescription(CatalogueText("ID_SAVE_LOG_DESCRIPTION"));
  // Enter in the search box must not close the dialog: no button takes Enter.
  for (QPushButton* button : {copy_, saveCsv_, saveLog_, close_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  // Stays hidden until SetSaveLog hands over something to call.
  saveLog_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->addWidget(summary_);
  layout->addWidget(timeline_);
  auto* controls = new QHBoxLayout;
  controls->addWidget(filterLabel_);
  controls->addWidget(filter_);
  controls->addSpacing(12);
  controls->addWidget(searchLabel_);
  controls->addWidget(search_, 1);
  controls->addSpacing(12);
  controls->addWidget(shown_);
  layout->addLayout(controls);
  layout->addWidget(table_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(copy_);
  buttons->addWidget(saveCsv_);
  buttons->addWidget(saveLog_);
  buttons->addStretch();
  buttons->addWidget(close_);
  layout->addLayout(buttons);
  resize(900, 640);

  // Colours taken from the palette are renewed here, for the model and for the icons in the filter
  // list. An entry's data is its index in kLogEventKinds; the two negative choices have no icon
  // and are passed over.
  FollowPalette(table_, [this] {
    model_->SetPalette(table_->palette());
    for (int i = 0; i < filter_->count(); ++i) {
      const int choice = filter_->itemData(i).toInt();
      if (choice >= 0)
        filter_->setItemIcon(i, LogKindIcon(kLogEventKinds[static_cast<std::size_t>(choice)], table_->palette()));
    }
  });

  connect(filter_, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
  connect(search_, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
  connect(copy_, &QPushButton::clicked, this, [this] { Copy(); });
  connect(saveCsv_, &QPushButton::clicked, this, [this] { AskSaveCsv(); });
  connect(saveLog_, &QPushButton::clicked, this, [this] { AskSaveLog(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  // The widget context limits this to the table having the focus. With a wider one, the copy keys
  // would no longer copy selected text from the search box or the summary.
  auto* copyKeys = new QShortcut(QKeySequence::Copy, table_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copyKeys, &QShortcut::activated, this, [this] { Copy(); });
  // Works from anywhere in the dialog. The old search is selected so that typing replaces it.
  auto* findKeys = new QShortcut(QKeySequence::Find, this);
  connect(findKeys, &QShortcut::activated, this, [this] {
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
  });
  // setModel gives the table a new selection model, so this connection has to come after it;
  // setting another model later would leave it tied to the old one.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { copy_->setEnabled(table_->selectionModel()->hasSelection()); });
  // No selection signal has come yet, so the starting state is set by hand.
  copy_->setEnabled(false);
}

TForm_LogView::~TForm_LogView() = default;

// The button is set from the member, because the parameter has been moved from by then. An empty
// function hides the button again.
void TForm_LogView::SetSaveLog(std::function<void(const QString& fileName)> saveLog) {
  saveLogTo_ = std::move(saveLog);
  saveLog_->setVisible(static_cast<bool>(saveLogTo_));
}

// Can be called again with a newer log. Everything below reads log_, not the parameter, which the
// move has emptied. The filter goes back to the first entry, but a search already typed stays and
// still applies.
void TForm_LogView::ShowLog(SecurityLogModel log) {
  log_ = std::move(log);
  model_->SetEvents(log_.Events());
  timeline_->SetDays(log_.Days());
  const QString summary = LogSummaryText(log_);
  summary_->setText(summary);
  timeline_->SetSummary(summary);
  setAccessibleDescription(summary);

  // Clearing and refilling the combo would otherwise fire currentIndexChanged and run ApplyFilter
  // on a half-filled list. The filter is applied once, at the end.
  const QSignalBlocker quiet(filter_);
  filter_->clear();
  filter_->addItem(WithCount(CatalogueText("ID_LOGVIEW_ALL_EVENTS"), log_.Events().size()), kShowAll);
  filter_->addItem(WithCount(CatalogueText("ID_LOGVIEW_UNLOCKS_ONLY"), log_.UnlockCount()), kShowUnlocks);
  for (LogEventKind kind : kLogEventKinds) {
    // Kinds without events are left out, so an entry's position says nothing about its kind; the
    // item data does. If just kinds 0 and 2 occur, they stand at positions 2 and 3, after the two
    // fixed entries, and carry 0 and 2.
    if (log_.CountOf(kind) == 0) continue;
    filter_->addItem(LogKindIcon(kind, table_->palette()),
                     WithCount(CatalogueText(LogEventKindNameId(kind)), log_.CountOf(kind)),
                     static_cast<int>(IndexOf(kind)));
  }
  filter_->setCurrentIndex(0);

  // The time column as wide as its longest text; the kind column as its longest name with the icon.
  const QFontMetrics metrics = table_->fontMetrics();
  int timeWidth = metrics.horizontalAdvance(CatalogueText("ID_LOGVIEW_COLUMN_TIME"));
  // One time stands for the rest, so the cost does not grow with the log. The row check keeps an
  // empty log from being asked for row 0.
  if (model_->rowCount() > 0) timeWidth = std::max(timeWidth, metrics.horizontalAdvance(model_->TimeText(0)));
  int kindWidth = metrics.horizontalAdvance(CatalogueText("ID_LOGVIEW_COLUMN_KIND"));
  // Goes through all kinds, present or not, so the column does not change width from log to log. A
  // longest name of 100 pixels makes 124 with the icon, and the column 152.
  for (LogEventKind kind : kLogEventKinds)
    kindWidth = std::max(kindWidth, metrics.horizontalAdvance(CatalogueText(LogEventKindNameId(kind))) + 16 + 8);
  table_->setColumnWidth(LogTableModel::kColumnTime, timeWidth + 28);
  table_->setColumnWidth(LogTableModel::kColumnKind, kindWidth + 28);
  // Needed although the combo was just set: its signals are blocked, so nothing else brings the
  // proxy and the count up to date.
  ApplyFilter();
  AnnounceChange(summary_, QAccessible::NameChanged);
}

// Starts from a filter that restricts nothing, so kShowAll needs no branch. A choice of -2 asks
// for the unlocks; one from 0 up is checked against the number of kinds before it is used as an
// index.
void TForm_LogView::ApplyFilter() {
  LogRowFilter filter;
  const int choice = filter_->currentData().toInt();
  if (choice == kShowUnlocks) filter.unlocksOnly = true;
  if (choice >= 0 && choice < static_cast<int>(kLogEventKindCount))
    filter.kind = kLogEventKinds[static_cast<std::size_t>(choice)];
  proxy_->SetFilter(filter);
  proxy_->SetSearch(search_->text());
  UpdateShownCount();
}

void TForm_LogView::UpdateShownCount() {
  const QString text =
      LogSay("ID_LOGVIEW_SHOWN", {QString::number(proxy_->rowCount()), QString::number(model_->rowCount())});
  // Typing in the search box often leaves the count as it was; returning here keeps a screen
  // reader from hearing it again.
  if (text == shown_->text()) return;
  shown_->setText(text);
  AnnounceChange(shown_, QAccessible::NameChanged);
}

QString TForm_LogView::SummaryText() const { return summary_->text(); }

// Returns copies, so the list stays good when the filter or the log changes later.
std::vector<LogEvent> TForm_LogView::ShownEvents() const {
  std::vector<LogEvent> events;
  events.reserve(static_cast<std::size_t>(proxy_->rowCount()));
  for (int row = 0; row < proxy_->rowCount(); ++row) events.push_back(model_->EventAt(proxy_->SourceRow(row)));
  return events;
}

// Gathers table rows first and turns them into model rows last. The text thus keeps the order on
// screen, and is empty when no row qualifies.
QString TForm_LogView::RowsText(bool selectedOnly) const {
  std::vector<int> rows;
  if (selectedOnly) {
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows.push_back(index.row());
    // The selection does not promise its rows in order: choosing row 7 and then row 2 may list 7
    // first. Sorting the table rows restores 2, 7.
    std::sort(rows.begin(), rows.end());
  } else {
    for (int row = 0; row < proxy_->rowCount(); ++row) rows.push_back(row);
  }
  QString text;
  for (int row : rows) {
    const int source = proxy_->SourceRow(row);
    text += model_->TimeText(source) + QLatin1Char('\t') + model_->WhatText(source) + QLatin1Char('\t') +
            model_->KindText(source) + QLatin1Char('\n');
  }
  return text;
}

void TForm_LogView::Copy() {
  const QString text = RowsText(true);
  // With nothing selected, the clipboard keeps what it had.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

// Rows hidden by the filter or the search are not written. error may be null, and is set only when
// the write fails.
bool TForm_LogView::SaveCsvTo(const QString& fileName, QString* error) const {
  const std::string csv =
      SecurityLogCsv(ShownEvents(), [](const LogEvent& event) { return SayInCatalogue(event.What()); });
  std::string why;
  // Passed as UTF-16, as QString holds it; on Windows a narrow string would be read in the
  // system's code page and could spoil other letters in the name.
  const std::filesystem::path path(fileName.toStdU16String());
  // The save dialog asked before an existing name was chosen: only then is it replaced.
  const bool written = WriteFileAtomically(path, csv, why, {.replace = ChosenFileExists(path)}) == WriteStatus::Written;
  if (!written && error != nullptr) *error = FromUtf8(why);
  return written;
}

// Takes over the dialog it is given. exec runs its own event loop, in which this window can be
// destroyed together with its child dialog; the QPointer then turns null. After that no member may
// be touched, so callers must leave at once on an empty name, as both do.
QString TForm_LogView::AskFileName(QFileDialog* made) {
  QPointer<QFileDialog> dialog = made;
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (dialog == nullptr) return {};  // this dialog went while it waited
  // Read before the delete below. Without that delete, the dialog would live on as a child of this
  // window, one more for each save.
  const QStringList files = dialog->selectedFiles();
  delete dialog.data();
  return accepted && !files.isEmpty() ? files.first() : QString();
}

void TForm_LogView::AskSaveCsv() {
  const QString fileName = AskFileName(MakeSaveFileDialog(
      this, QStringLiteral("SaveDialog"), {QStringLiteral("CSV files (*.csv)")}, QStringLiteral("csv")));
  // An empty name means that the user cancelled, which calls for no message.
  if (fileName.isEmpty()) return;
  if (!SaveCsvTo(fileName)) {
    ShowMessage(this, "ID_APP_REGISTER_LE", CatalogueText("ID_FAIL_SAVE_FILE"));
    return;
  }
  // The message shows the path as the platform writes it, with backslashes on Windows. toStdString
  // gives UTF-8, which FromUtf8 expects at the end.
  const std::string shown = QDir::toNativeSeparators(fileName).toStdString();
  ShowMessage(this, "ID_APP_REGISTER_LE", FromUtf8(SayInCatalogue(Sentence{"ID_LOGVIEW_CSV_SAVED", {shown}})));
}

void TForm_LogView::AskSaveLog() {
  // Calling an empty std::function would throw.
  if (!saveLogTo_) return;
  // The same choices as the window's Save Log.
  const QString fileName = AskFileName(MakeSaveLogDialog(this));
  if (!fileName.isEmpty()) saveLogTo_(fileName);
}

}  // namespace rle::gui
