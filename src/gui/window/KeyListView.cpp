/*
 * Shows the slots of one key kind as rows of text cells and keeps no copy of the keys beside them.
 * A table per kind fixes the order of the columns; the list copies the widths from it and changes
 * only its own copy. Rows have to exist before SetRow can fill them, so FillRows calls PrefillRows
 * first. SetRow writes the cells and then rebuilds the spoken text, which is read back from those
 * cells. Several methods use fixed column numbers, so they must change together with the tables.
 */
#include "gui/window/KeyListView.h"

#include <QDateTime>
#include <QEvent>
#include <QHeaderView>
#include <QLocale>
#include <limits>

#include "app/LanguageCatalogue.h"
#include "gui/common/Accessibility.h"
#include "protocol/records/KeyRecords.h"

namespace rle::gui {
namespace {

constexpr int kRows = 20;

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The first character of the locale's short format that is not part of a field.
QChar SeparatorIn(const QString& format, QChar fallback) {
  // Letters, quotes and spaces are passed over: "dd.MM.yyyy" gives '.', "h:mm AP" gives ':'. A
  // format with nothing else in it gives the fallback.
  for (const QChar c : format)
    if (!c.isLetter() && c != u'\'' && !c.isSpace()) return c;
  return fallback;
}

}  // namespace

// The widths of each kind add up to 860, for cards 35 + 415 + 120 + 80 + 100 + 70 + 40. Read Only
// and Reg. are the last two columns of each table, and Auto Update comes right after Auto Erase;
// SetRow counts on both.
const std::vector<KeyColumn>& KeyListView::ColumnsOf(KeyKind kind) {
  static const std::vector<KeyColumn> cards = {{"No.", 35, ""},
                                               {"Comment", 415, "ID_COMMENT_ICCARD"},
                                               {"Auto Erase", 120, "ID_EXPIRES"},
                                               {"Auto Update", 80, "ID_EFFECTIVE_DAYS_RESET"},
                                               {"Type", 100, "ID_TYPE"},
                                               {"Read Only", 70, "ID_READ_ONLY"},
                                               {"Reg.", 40, "ID_REGISTERED"}};
  static const std::vector<KeyColumn> users = {{"No.", 35, ""},
                                               {"Comment", 515, "ID_COMMENT_USERPW"},
                                               {"Auto Erase", 120, "ID_EXPIRES"},
                                               {"Auto Update", 80, "ID_EFFECTIVE_DAYS_RESET"},
                                               {"Read Only", 70, "ID_READ_ONLY"},
                                               {"Reg.", 40, "ID_REGISTERED"}};
  static const std::vector<KeyColumn> accessPoints = {{"No.", 35, ""},
                                                      {"SSID", 200, "ID_SSID"},
                                                      {"Comment", 275, "ID_COMMENT_AP"},
                                                      {"PW", 40, ""},
                                                      {"Auto Erase", 120, "ID_EXPIRES"},
                                                      {"Auto Update", 80, "ID_EFFECTIVE_DAYS_RESET"},
                                                      {"Read Only", 70, "ID_READ_ONLY"},
                                                      {"Reg.", 40, "ID_REGISTERED"}};
  switch (kind) {
    case KeyKind::Card: return cards;
    case KeyKind::UserPassword: return users;
    case KeyKind::AccessPoint:
    default: return accessPoints;
  }
}

// An empty ID finds column 0, whose own ID is empty. Hidden columns are found too, because hiding
// does not change the numbering.
int KeyListView::ColumnWithText(std::string_view textId) const {
  const auto& columns = ColumnsOf(kind_);
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (textId == columns[i].textId) return static_cast<int>(i);
  return -1;
}

KeyListView::KeyListView(KeyKind kind, QWidget* parent) : QTreeWidget(parent), kind_(kind) {
  const auto& columns = ColumnsOf(kind);
  setColumnCount(static_cast<int>(columns.size()));
  QStringList captions;
  for (const KeyColumn& column : columns) {
    captions << QString::fromUtf8(column.caption);
    widths_.push_back(column.width);
  }
  setHeaderLabels(captions);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  header()->setSectionsClickable(false);
  header()->setSectionsMovable(false);
  // Without stretching, and with fixed sections, the columns keep exactly the widths that
  // ApplyWidth gives them.
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(QHeaderView::Fixed);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  for (int i = 0; i < columnCount(); ++i) ApplyWidth(i);
}

int KeyListView::CommentColumn() const { return kind_ == KeyKind::AccessPoint ? 2 : 1; }

void KeyListView::SetCaptions() {
  const auto& columns = ColumnsOf(kind_);
  for (int i = 0; i < columnCount(); ++i) {
    const char* id = columns[static_cast<std::size_t>(i)].textId;
    if (*id != '\0') headerItem()->setText(i, Utf8(GetCatalogueText(id)));
  }
}

void KeyListView::ApplyWidth(int column) {
  const int width = widths_[static_cast<std::size_t>(column)];
  setColumnHidden(column, width == 0);
  if (width > 0) setColumnWidth(column, width);
}

// Hiding Auto Erase on a card list takes the comment from 415 to 535, so the total stays 860. The
// comment column is refused: it would add its width to itself and then be set to 0, and the space
// would be lost. The column must be a valid index, as it is not checked here.
void KeyListView::HideColumn(int column) {
  int& width = widths_[static_cast<std::size_t>(column)];
  if (width == 0 || column == CommentColumn()) return;
  widths_[static_cast<std::size_t>(CommentColumn())] += width;
  width = 0;
  ApplyWidth(column);
  ApplyWidth(CommentColumn());
}

QTreeWidgetItem* KeyListView::MakeRow(int row) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, QString::number(row + 1));
  ColourRow(item, row);
  return item;
}

// Tints rows 0, 2, 4 and so on, which the user sees as No. 1, 3 and 5. The empty brush leaves the
// other rows on the list's own background.
void KeyListView::ColourRow(QTreeWidgetItem* item, int row) {
  const QPalette& colours = palette();
  const QBrush background = row % 2 == 0 ? QBrush(TintedRowColour(colours)) : QBrush();
  for (int i = 0; i < columnCount(); ++i) {
    item->setBackground(i, background);
    item->setForeground(i, colours.color(QPalette::Text));
  }
}

void KeyListView::ColourRows() {
  for (int row = 0; row < topLevelItemCount(); ++row) ColourRow(topLevelItem(row), row);
}

void KeyListView::changeEvent(QEvent* event) {
  QTreeWidget::changeEvent(event);
  // The items hold brushes made from the former palette, so they have to be set anew when it
  // changes.
  if (event->type() == QEvent::PaletteChange) ColourRows();
}

// Builds the text from the cells, so a column hidden on screen is still spoken. A free slot gives
// its number and the word for free, and nothing more.
QString KeyListView::RowSpeech(int row) const {
  const auto text = [](const char* id) { return Utf8(GetCatalogueText(id)); };
  QStringList parts{text("ID_ACC_ROW_NUMBER").arg(row + 1)};
  if (!RowRegistered(row)) {
    parts << text("ID_ACC_ROW_FREE");
    return parts.join(QStringLiteral(", "));
  }
  if (kind_ == KeyKind::AccessPoint && !Cell(row, 1).isEmpty()) parts << Cell(row, 1);
  if (!Cell(row, CommentColumn()).isEmpty()) parts << Cell(row, CommentColumn());
  // Auto Erase is column 4 for access points, after SSID, Comment and PW, and column 2 for the
  // other two kinds.
  const int expiresColumn = kind_ == KeyKind::AccessPoint ? 4 : 2;
  if (!Cell(row, expiresColumn).isEmpty()) parts << text("ID_ACC_ROW_EXPIRES").arg(Cell(row, expiresColumn));
  // The column before Reg. is Read Only. SetRow leaves it empty for a key that can be changed, so
  // any text there means read-only.
  if (!Cell(row, RegisteredColumn() - 1).isEmpty()) parts << text("ID_ACC_ROW_READ_ONLY");
  parts << text("ID_ACC_ROW_REGISTERED");
  return parts.join(QStringLiteral(", "));
}

void KeyListView::SetRowSpeech(int row) {
  // The first cell speaks for the whole row, which is selected as one.
  if (QTreeWidgetItem* item = topLevelItem(row)) item->setData(0, Qt::AccessibleTextRole, RowSpeech(row));
}

void KeyListView::PrefillRows() {
  setUpdatesEnabled(false);
  clear();
  for (int i = 0; i < kRows; ++i) addTopLevelItem(MakeRow(i));
  // A second pass, because SetRowSpeech looks the row up in the list and would find nothing before
  // it is added.
  for (int i = 0; i < kRows; ++i) SetRowSpeech(i);
  setUpdatesEnabled(true);
}

void KeyListView::FillRows(const std::vector<KeyRow>& registered) {
  PrefillRows();
  // Slots count from 0: slot 2 fills the row numbered 3. A slot without a row is skipped, and of
  // two keys with the same slot the later one stays.
  for (const KeyRow& key : registered) SetRow(key.slot, key);
}

void KeyListView::SetRow(int row, const std::optional<KeyRow>& key) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (item == nullptr) return;
  // Starts at 1 to keep the row number. Emptying the rest first means that nothing of a former key
  // remains in cells not written below.
  for (int i = 1; i < columnCount(); ++i) item->setText(i, {});
  if (!key) {
    SetRowSpeech(row);
    return;
  }
  item->setText(RegisteredColumn(), QStringLiteral("X"));
  item->setText(CommentColumn(), Utf8(key->comment));
  // Column positions after the comment differ by kind; count them from the end.
  const int last = RegisteredColumn();
  // Read Only is column 5 for cards (Reg. is 6), 4 for user passwords and 6 for access points.
  const int readOnly = last - 1;
  const int expiresColumn = kind_ == KeyKind::Card ? 2 : kind_ == KeyKind::UserPassword ? 2 : 4;
  item->setText(readOnly, key->readOnly ? QStringLiteral("Y") : QString());
  if (kind_ == KeyKind::Card) item->setText(4, QString::fromUtf8(CardTypeName(key->cardType).data()));
  if (kind_ == KeyKind::AccessPoint) {
    item->setText(1, Utf8(key->ssid));
    item->setText(3, key->hasPassword ? QStringLiteral("Y") : QStringLiteral("N"));
  }
  // A key without an expiry leaves both Auto Erase and Auto Update empty, so "N" appears only for
  // a key that does expire.
  if (key->expires) {
    item->setText(expiresColumn, ExpiryCellText(*key->expires));
    item->setText(expiresColumn + 1, key->autoReset ? QStringLiteral("Y") : QStringLiteral("N"));
  }
  SetRowSpeech(row);
}

int KeyListView::SelectedRow() const {
  const QList<QTreeWidgetItem*> items = selectedItems();
  return items.isEmpty() ? -1 : indexOfTopLevelItem(items.first());
}

void KeyListView::SelectRow(int row) {
  // A row that does not exist, such as -1, just leaves nothing selected.
  clearSelection();
  if (QTreeWidgetItem* item = topLevelItem(row)) {
    item->setSelected(true);
    setCurrentItem(item);
  }
}

// Relies on the "X" that SetRow writes for a key. A row outside the list reads as empty and so
// counts as free.
bool KeyListView::RowRegistered(int row) const { return !Cell(row, RegisteredColumn()).isEmpty(); }

QString KeyListView::Cell(int row, int column) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item != nullptr ? item->text(column) : QString();
}

QString ExpiryCellText(std::uint64_t expires) {
  const QLocale locale;
  const QChar date = SeparatorIn(locale.dateFormat(QLocale::ShortFormat), u'/');
  const QChar time = SeparatorIn(locale.timeFormat(QLocale::ShortFormat), u':');
  // Qt counts date-times in milliseconds in a qint64, so a larger number of seconds would overflow
  // when multiplied by 1000. Such values are cut to the largest that fits.
  const qint64 seconds = expires > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max() / 1000)
                             ? std::numeric_limits<qint64>::max() / 1000
                             : static_cast<qint64>(expires);
  const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
  // The date separator stands in both places of %2. With '/' and ':', 7 March 2025 at 9:05 becomes
  // "2025/03/07 09:05".
  return QStringLiteral("%1%2%3%2%4 %5%6%7")
      .arg(local.date().year(), 4, 10, QChar(u'0'))
      .arg(date)
      .arg(local.date().month(), 2, 10, QChar(u'0'))
      .arg(local.date().day(), 2, 10, QChar(u'0'))
      .arg(local.time().hour(), 2, 10, QChar(u'0'))
      .arg(time)
      .arg(local.time().minute(), 2, 10, QChar(u'0'));
}

}  // namespace rle::gui
