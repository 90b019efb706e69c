#pragma once
#include <QString>
#include <QTreeWidget>
#include <optional>
#include <string_view>
#include <vector>

#include "app/flows/KeyKind.h"
#include "app/flows/KeyListing.h"

namespace rle::gui {

// One column of a key list: its design caption and width, and the catalogue ID whose text replaces
// the caption (empty: the caption is kept).
struct KeyColumn {
  const char* caption;
  int width;
  const char* textId;
};

// A report-style list of the 20 slots of one key kind: whole-row selection, read-only, headers
// that do not sort, every other row tinted. Column widths are kept as design widths so that hiding a
// column (width 0) can give its width to the comment column.
class KeyListView final : public QTreeWidget {
  Q_OBJECT

 public:
  explicit KeyListView(KeyKind kind, QWidget* parent = nullptr);

  KeyKind Kind() const { return kind_; }
  static const std::vector<KeyColumn>& ColumnsOf(KeyKind kind);
  int CommentColumn() const;
  int RegisteredColumn() const { return columnCount() - 1; }
  // The column whose caption is that catalogue ID's text; -1 when this kind has none.
  int ColumnWithText(std::string_view textId) const;

  // Captions from the catalogue (the current language).
  void SetCaptions();
  // Width 0, its former width added to the comment column; nothing for a column already hidden.
  void HideColumn(int column);
  int DesignWidth(int column) const { return widths_[static_cast<std::size_t>(column)]; }

  // 20 rows numbered 1..20 with empty cells.
  void PrefillRows();
  // Every slot from the session's table, in slot order.
  void FillRows(const std::vector<KeyRow>& registered);
  // Rewrites one row: the key when given, else the free slot.
  void SetRow(int row, const std::optional<KeyRow>& key);
  void ClearRow(int row) { SetRow(row, std::nullopt); }

  int SelectedRow() const;
  void SelectRow(int row);
  bool RowRegistered(int row) const;
  QString Cell(int row, int column) const;
  // What a screen reader says for a row: "No. 3, Office badge, expires ..., registered".
  QString RowSpeech(int row) const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void ApplyWidth(int column);
  // The rows' colours from the palette: every other row tinted, the text readable on it.
  void ColourRows();
  void ColourRow(QTreeWidgetItem* item, int row);
  void SetRowSpeech(int row);
  QTreeWidgetItem* MakeRow(int row);

  KeyKind kind_;
  std::vector<int> widths_;
};

// The expiry cell: local time "yyyy/mm/dd hh:nn" with the user's date and time separators.
QString ExpiryCellText(std::uint64_t expires);

}  // namespace rle::gui
