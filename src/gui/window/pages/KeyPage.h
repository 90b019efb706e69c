#pragma once
#include <QWidget>

#include "app/SettingIni.h"
#include "app/flows/KeyKind.h"
#include "app/flows/KeyListing.h"

class QPushButton;

namespace rle::gui {

class KeyListView;

// One kind's page: the list of its 20 slots, Register and Delete (and Edit, never shown). Register
// is offered on a free row, Delete on a registered one, each only where the rules allow it.
class KeyPage final : public QWidget {
  Q_OBJECT

 public:
  explicit KeyPage(KeyKind kind, QWidget* parent = nullptr);

  KeyKind Kind() const { return kind_; }
  KeyListView* List() const { return list_; }
  void SetTexts();
  // The buttons for the selected row: `registerAllowed` / `deleteAllowed` say what the rules allow.
  void FollowRow(bool registerAllowed, bool deleteAllowed);
  void DisableButtons();
  // A drive alert hides the list and its buttons.
  void ShowContent(bool show);
  // Rows from the session's table, the selection kept (a list not read stays empty).
  void Redraw(const std::vector<KeyRow>& keys);
  // The columns this tool never shows, and those the settings hide.
  void HideColumns(const TSettingIni& settings);

 signals:
  void RegisterClicked();
  void DeleteClicked();
  void RowChanged();

 private:
  KeyKind kind_;
  KeyListView* list_ = nullptr;
  QPushButton* registerButton_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
  QPushButton* editButton_ = nullptr;
};

}  // namespace rle::gui
