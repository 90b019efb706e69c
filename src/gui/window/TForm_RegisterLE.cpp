/*
 * Builds the main window and keeps it in step with a drive controller. The constructor checks for
 * concurrent tools, settles settings and language, creates the controller and the widgets, then
 * connects both ways: clicks call the controller, and its signals redraw the window.
 * ClearSelection() remembers the page and rows on show before it empties them, and ShowDriveRead()
 * puts them back when the same drive is read again. An edited comment is held by the controller as
 * a draft; SettleEditedComment() must agree before another drive is chosen or the window closes.
 * FormShow() starts the detection timer.
 */
#include "gui/window/TForm_RegisterLE.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/FileVersion.h"
#include "app/LanguageCatalogue.h"
#include "app/ProgramPath.h"
#include "app/ProgramStart.h"
#include "app/flows/DialogRules.h"
#include "app/flows/KeyListing.h"
#include "gui/common/Accessibility.h"
#include "gui/common/DriveWork.h"
#include "gui/common/SaveFileDialog.h"
#include "gui/window/DiagnosisPresenter.h"
#include "gui/window/KeyListView.h"
#include "gui/window/Pictures.h"
#include "gui/window/pages/CommentPage.h"
#include "gui/window/pages/KeyPage.h"
#include "gui/window/pages/MorePage.h"
#include "gui/window/pages/PageParts.h"
#include "gui/window/pages/StatusPanel.h"
#include "gui/window/WindowDialogs.h"

#ifndef RLE_VERSION_TEXT
#define RLE_VERSION_TEXT ""
#endif

namespace rle::gui {
namespace {

// The constructor passes both to setFixedSize(), so the user cannot enlarge the window: whatever
// is added has to fit into 884 by 576.
constexpr int kClientWidth = 884;
constexpr int kClientHeight = 576;

// The drive list's picture of a drive's bus ("" none).
QString BusPicture(std::uint16_t busType) {
  // A bus without a picture still gets its line in the drive list: ListDrives() sees the empty
  // name and adds the item with a blank icon.
  switch (busType) {
    case kBusTypeUsb: return QStringLiteral("drive-usb");
    case kBusTypeSata: return QStringLiteral("drive-sata");
    case kBusTypeNvme: return QStringLiteral("drive-nvme");
    default: return {};
  }
}

}  // namespace

// The order of the steps is binding. The language is chosen before any text is set, the controller
// gets settings that are already in force, and the widgets exist before ConnectController() names
// them as receivers and ApplySettingVisibility() hides some of them.
TForm_RegisterLE::TForm_RegisterLE(WindowOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      dialogs_(std::make_unique<WindowDialogs>(this, options_.makeKeyDialog, options_.makeDeletionConfirmer)) {
  setObjectName(QStringLiteral("TForm_RegisterLE"));
  // FormCreate. The guards speak the language the program entry chose from the locale.
  QtPrompter& prompter = dialogs_->Prompter();
  tools_ = options_.lockSpace != nullptr ? CheckConcurrentTools(prompter, *options_.lockSpace)
                                         : CheckConcurrentTools(prompter);
  // The constructor carries on even when the tool must end, so whoever creates the window has to
  // ask TerminationRequested() before serving the user with it.
  terminate_ = tools_.mustTerminate;
  // An empty path stands for the default setting.ini and is filled in before the settings are
  // read; the language comes last because its choice takes the settings as input.
  if (options_.settingsPath.empty()) options_.settingsPath = DefaultSettingIniPath();
  settings_ = SettingsInForce(options_.settingsPath, options_.userSettings);
  ChooseProgramLanguage(settings_, options_.localeName, options_.language);

  DriveControllerOptions drives;
  drives.environment = options_.environment;
  drives.settings = settings_;
  drives.lockSpace = options_.lockSpace;
  drives.accessProblems = options_.accessProblems;
  drives.diagnoseMachine = options_.diagnoseMachine;
  // The dialogs object fills two of the controller's parameters and also supplies the prompter. It
  // is declared before controller_ in the class, so it still exists whenever the controller is
  // destroyed.
  controller_ = std::make_unique<DriveController>(std::move(drives), prompter, *dialogs_, *dialogs_);
  dialogs_->HoldChangesOf(controller_.get());
  // Held by the window as its Qt parent, it is deleted after the destructor has reset controller_,
  // so its own clean-up cannot count on the controller.
  diagnosis_ = new DiagnosisPresenter(*controller_, this);

  BuildControls();
  ConnectController();
  ApplySettingVisibility();
  alertLine_->hide();
  SetTexts();
  for (int page = 0; page < 5; ++page) SetTabCaption(page, false);

  allDeleteButton_->setEnabled(false);
  // Has to follow SetTexts(), which writes the title afresh and would drop the version. Anyone who
  // calls SetTexts() again must append the version again.
  AppendVersionToCaption();
  pages_->setCurrentIndex(kPageNFC);

  SetDriveWorkView(statusPanel_);
  // CustomizeWindowHint turns the default decorations off, leaving the listed ones: title, system
  // menu and close box, but no minimise or maximise button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
}

TForm_RegisterLE::~TForm_RegisterLE() {
  // Taken back before anything else, because the status panel is deleted with the window's
  // children and drive work must not keep a pointer to it.
  SetDriveWorkView(nullptr);
  // FormDestroy: the drives first (no notification after this), then the tool's mark.
  dialogs_->HoldChangesOf(nullptr);
  controller_.reset();
  tools_.toolLock.reset();
}

// --- Assembly ----------------------------------------------------------------------------------

void TForm_RegisterLE::BuildControls() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(central);
  QFont font = central->font();
  font.setPointSize(9);
  setFont(font);

  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(3, 2, 3, 0);
  outer->setSpacing(3);

  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  driveCombo_ = new QComboBox(central);
  driveCombo_->setObjectName(QStringLiteral("ComboBoxExDrive"));
  driveCombo_->setFixedWidth(370);
  driveCombo_->setMinimumHeight(24);
  driveCombo_->setIconSize(QSize(16, 16));
  // activated() fires for a choice made by the user, not for setCurrentIndex(). With
  // currentIndexChanged() here, ListDrives() and ClearSelection() would start a new selection just
  // by updating the combo.
  connect(driveCombo_, qOverload<int>(&QComboBox::activated), this, &TForm_RegisterLE::ChooseDrive);
  // Unseen: on Linux a combo's accessible name is its current item and its label comes from a
  // buddy label, as a screen reader expects.
  driveLabel_ = MakeLabel(central, "Label_Drive");
  driveLabel_->setBuddy(driveCombo_);
  driveLabel_->hide();
  redetectButton_ = new QToolButton(central);
  redetectButton_->setObjectName(QStringLiteral("Image_Redetect"));
  redetectButton_->setIcon(GuiPicture(QStringLiteral("redetect")));
  redetectButton_->setIconSize(QSize(21, 21));
  redetectButton_->setFixedSize(25, 25);
  redetectButton_->setAutoRaise(true);
  redetectButton_->setFocusPolicy(Qt::StrongFocus);  // a picture to the eye, a button to the keyboard
  connect(redetectButton_, &QToolButton::clicked, this, [this] { controller_->DetectDrives(); });
  closeButton_ = MakeButton(central, "ButtonExit");
  // Goes through closeEvent(), so this button waits for drive work and asks about an edited
  // comment just as the title bar's close box does.
  connect(closeButton_, &QPushButton::clicked, this, &QWidget::close);
  top->addWidget(driveCombo_);
  top->addWidget(redetectButton_);
  top->addStretch();
  top->addWidget(closeButton_);
  top->addSpacing(23);
  outer->addLayout(top);

  auto* second = new QHBoxLayout;
  alertLine_ = MakeLabel(central, "Label_Alert");
  MakeAlertLabel(alertLine_, false);
  alertLine_->setWordWrap(true);
  alertLine_->setText(QStringLiteral("Alert"));
  allDeleteButton_ = MakeButton(central, "Button_AllDelete");
  connect(allDeleteButton_, &QPushButton::clicked, this, [this] { controller_->AllDelete(true); });
  noDriveDiagnoseButton_ = MakeButton(central, "Button_Diagnose", 100);
  connect(noDriveDiagnoseButton_, &QPushButton::clicked, this, [this] { diagnosis_->Diagnose(); });
  noDriveDiagnoseButton_->hide();
  second->addWidget(alertLine_, 1);
  second->addWidget(noDriveDiagnoseButton_);
  // The stretch keeps All Delete under Close while the alert line is hidden.
  second->addStretch();
  second->addWidget(allDeleteButton_);
  second->addSpacing(23);
  outer->addLayout(second);
  outer->addSpacing(6);

  pages_ = new QTabWidget(central);
  pages_->setObjectName(QStringLiteral("RzPageControl1"));
  pages_->setIconSize(QSize(16, 16));
  pages_->setUsesScrollButtons(false);
  for (KeyKind kind : kKeyKinds) {
    // Made without a parent; addTab() below hands the page to the tab widget, which then owns it.
    // The same holds for the comment and More pages.
    auto* page = new KeyPage(kind);
    // The kind's number is the index here, in shownRows_, in the settings flags of
    // ApplySettingVisibility() and on the page control. KeyKind therefore has to run 0, 1, 2 in
    // the order card, user password, access point.
    keyPages_[static_cast<std::size_t>(kind)] = page;
    connect(page, &KeyPage::RowChanged, this, [this, kind] { ListClick(kind); });
    connect(page, &KeyPage::RegisterClicked, this, [this, kind] { RegisterClick(kind); });
    connect(page, &KeyPage::DeleteClicked, this, [this, kind] { DeleteClick(kind); });
  }
  commentPage_ = new CommentPage;
  connect(commentPage_, &CommentPage::Edited, this, &TForm_RegisterLE::CommentEdited);
  connect(commentPage_, &CommentPage::UpdateClicked, this,
          [this] { controller_->WriteComment(commentPage_->Comment().toStdString()); });
  morePage_ = new MorePage;
  connect(morePage_, &MorePage::SaveLogClicked, this, &TForm_RegisterLE::SaveLogClick);
  connect(morePage_, &MorePage::ViewLogClicked, this, &TForm_RegisterLE::ViewLogClick);
  connect(morePage_, &MorePage::DeleteLogClicked, this, [this] { controller_->DeleteLog(); });
  connect(morePage_, &MorePage::DiagnoseClicked, this, [this] { diagnosis_->Diagnose(); });
  connect(morePage_, &MorePage::SaveReportClicked, this, [this] { diagnosis_->AskAndSaveReport(); });
  struct PageTab {
    QWidget* page;
    const char* name;
    const char* icon;
  };
  // addTab() numbers the tabs in this order, so it must match enum Page. SetTabCaption()'s tables
  // and the setTabVisible() calls count on the same numbers.
  const PageTab tabs[] = {{keyPages_[0], "TabSheetNFC", "tab-card"},
                          {keyPages_[1], "TabSheetUser", "tab-user"},
                          {keyPages_[2], "TabSheetAP", "tab-ap"},
                          {commentPage_, "TabSheetComment", "tab-comment"},
                          {morePage_, "TabSheetMore", "tab-more"}};
  for (const PageTab& tab : tabs) {
    tab.page->setObjectName(QString::fromLatin1(tab.name));
    pages_->addTab(tab.page, GuiPicture(QString::fromLatin1(tab.icon)), {});
  }
  // Connected after the tabs are in, because adding the first one already changes the current
  // index and would call PageChange() in the middle of the assembly.
  connect(pages_, &QTabWidget::currentChanged, this, [this] { PageChange(); });
  ApplyPaletteColours();
  outer->addWidget(pages_, 1);

  // Listed in the order of enum DebugButton, whose values index debugButtons_; its last value,
  // kDebugButtons, is the count, here 6.
  static const char* const kDebugNames[] = {"ButtonLoad",     "ButtonSave",   "ButtonSet",
                                            "ButtonRegister", "ButtonDelete", "ButtonClear"};
  for (int i = 0; i < kDebugButtons; ++i) {
    debugButtons_[static_cast<std::size_t>(i)] = MakeButton(central, kDebugNames[i]);
    debugButtons_[static_cast<std::size_t>(i)]->hide();
  }
  for (DebugButton unused : {kLoad, kSave, kSet}) debugButtons_[unused]->setEnabled(false);

  statusPanel_ = new StatusPanel(this);
  setStatusBar(statusPanel_);
  setWindowIcon(GuiPicture(QStringLiteral("app")));
}

void TForm_RegisterLE::ConnectController() {
  // The signals mostly say that something changed, and the handlers ask the controller for the
  // details, so the controller must hold its new state before it emits.
  DriveController* c = controller_.get();
  connect(c, &DriveController::DrivesCleared, driveCombo_, &QComboBox::clear);
  connect(c, &DriveController::DrivesListed, this, &TForm_RegisterLE::ListDrives);
  connect(c, &DriveController::SelectionCleared, this, &TForm_RegisterLE::ClearSelection);
  connect(c, &DriveController::UnlockLevelChanged, statusPanel_, &StatusPanel::ShowUnlockLevel);
  connect(c, &DriveController::DriveRead, this, &TForm_RegisterLE::ShowDriveRead);
  connect(c, &DriveController::HalfDoneChanged, this, &TForm_RegisterLE::ShowHalfDone);
  connect(c, &DriveController::KeysChanged, this, &TForm_RegisterLE::RedrawLists);
  connect(c, &DriveController::StateChanged, this, &TForm_RegisterLE::UpdateCommonButtons);
  connect(c, &DriveController::LockEnded, this, [this] { pages_->setCurrentIndex(kPageNFC); });
  // Takes back the two marks that CommentEdited() sets: the dot on the tab and the enabled Update
  // button.
  connect(c, &DriveController::CommentWritten, this, [this] {
    SetTabCaption(kPageComment, false);
    commentPage_->SetUpdateEnabled(false);
  });
  connect(c, &DriveController::RowToSelect, this,
          [this](KeyKind kind, int slot) { PageOf(kind)->List()->SelectRow(slot); });
  connect(c, &DriveController::StatusCleared, statusPanel_, &StatusPanel::ClearWorkText);
  connect(c, &DriveController::DriveSelected, this, &TForm_RegisterLE::DriveSelected);
}

void TForm_RegisterLE::SetTexts() {
  setWindowTitle(Text("ID_APP_REGISTER_LE"));
  // Alt+letter reaches every button a keyboard user needs; the letters differ on each page.
  SetButtonText(closeButton_, Text("ID_CLOSE"), u'C');
  SetButtonText(allDeleteButton_, Text("ID_ALL_DELETE"), u'A');
  debugButtons_[kLoad]->setText(Text("ID_LOAD_FILE"));
  debugButtons_[kSave]->setText(Text("ID_SAVE_FILE"));
  debugButtons_[kSet]->setText(Text("ID_SET_TO_SSD"));
  for (KeyPage* page : keyPages_) page->SetTexts();
  commentPage_->SetTexts();
  morePage_->SetTexts();
  statusPanel_->SetTexts();
  SetButtonText(noDriveDiagnoseButton_, Text("ID_DIAGNOSE"), u'G');
  noDriveDiagnoseButton_->setAccessibleDescription(Text("ID_DIAGNOSE_DESCRIPTION"));
  SetAccessibleTexts(driveCombo_, Text("ID_ACC_DRIVE"), Text("ID_ACC_DRIVE_DESC"));
  driveLabel_->setText(Text("ID_ACC_DRIVE"));
  SetAccessibleTexts(redetectButton_, Text("ID_ACC_REDETECT"), Text("ID_ACC_REDETECT_DESC"));
  redetectButton_->setToolTip(Text("ID_ACC_REDETECT"));
  allDeleteButton_->setAccessibleDescription(Text("ID_ACC_ALL_DELETE_DESC"));
  SetAccessibleTexts(pages_, Text("ID_ACC_PAGES"));
  // Labels speak their text; the description says what kind of line it is.
  alertLine_->setAccessibleDescription(Text("ID_ACC_ALERT"));
  // Repeats the stored mark of each tab, so setting the texts again does not lose the dot of an
  // unsaved comment.
  for (int page = 0; page < pages_->count(); ++page) SetTabCaption(page, marked_[static_cast<std::size_t>(page)]);
}

void TForm_RegisterLE::ApplyPaletteColours() {
  // Unselected tabs set off from the window in the palette's own shades (a fixed grey is unreadable
  // under light text).
  const QString sheet = QStringLiteral(
                            "QTabBar::tab:!selected { background: %1; }"
                            "QTabBar::tab { min-height: 22px; padding: 0 6px; }")
                            .arg(UnselectedTabColour(palette()).name());
  // Runs on each palette change; the comparison spares the tabs a complete restyling when the
  // derived colour came out the same.
  if (pages_->styleSheet() != sheet) pages_->setStyleSheet(sheet);
}

void TForm_RegisterLE::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Qt can deliver change events while the constructor is still running, when pages_ is null until
  // BuildControls() has made it.
  if (event->type() == QEvent::PaletteChange && pages_ != nullptr) ApplyPaletteColours();
}

void TForm_RegisterLE::SetTabCaption(int page, bool marked) {
  static const char* const kIds[] = {"ID_IC_CARD", "ID_UPW", "ID_AP", "ID_COMMENT_SSD", "ID_MORE"};
  static const char* const kUnmarked[] = {"    ", "    ", "     ", "     ", "     "};
  static const char* const kMarked[] = {"  \u25CF", "  \u25CF", "  \u25CF", "   \u25CF", "   \u25CF"};
  // The three tables above have five entries each, so an index outside 0 to 4 is dropped before it
  // can read past them.
  if (page < 0 || page >= 5) return;
  marked_[static_cast<std::size_t>(page)] = marked;
  // The spaces hold the place of the dot. Page 0 unmarked is its text plus four spaces; marked, it
  // is the text, two spaces and the dot, so the tab's width changes little when an edit begins.
  pages_->setTabText(page, Text(kIds[page]) + QString::fromUtf8(marked ? kMarked[page] : kUnmarked[page]));
  // The padding and the dot are for the eye; a screen reader hears words.
  pages_->tabBar()->setAccessibleTabName(
      page, marked ? Text(kIds[page]) + QStringLiteral(", ") + Text("ID_ACC_UNSAVED") : Text(kIds[page]));
}

void TForm_RegisterLE::AppendVersionToCaption() {
  // The program file's version record where the system keeps one (Windows), else the build's version.
  const std::string recorded = VersionCaptionSuffix(ReadFileVersion(ProgramFilePath()));
  if (!recorded.empty()) {
    setWindowTitle(windowTitle() + QString::fromStdString(recorded));
    return;
  }
  const QString version = QString::fromLatin1(RLE_VERSION_TEXT);
  // A build version of 1.2, for example, adds " (1.2)" to the title; an empty one leaves the title
  // as it is.
  if (!version.isEmpty()) setWindowTitle(windowTitle() + QStringLiteral(" (") + version + QStringLiteral(")"));
}

void TForm_RegisterLE::ApplySettingVisibility() {
  // The settings can hide a tab here but not show one again. ShowDriveRead() therefore makes the
  // tabs visible first and then calls this method to hide the forbidden ones.
  for (KeyPage* page : keyPages_) page->HideColumns(settings_);
  morePage_->SetDeleteLogShown(DeleteLogShown(settings_));
  if (!settings_.fileExists) return;
  const SettingFlag* pageFlags[] = {&settings_.icCard, &settings_.userPW, &settings_.accessPoint};
  for (KeyKind kind : kKeyKinds) {
    const SettingFlag& flag = *pageFlags[static_cast<std::size_t>(kind)];
    // An entry missing from the file leaves its tab alone; the tab goes only when the entry is
    // there and false. A default value of false thus hides nothing by itself.
    if (flag.present && !flag.value) pages_->setTabVisible(static_cast<int>(kind), false);
  }
  if (settings_.ssdComment.present && !settings_.ssdComment.value) pages_->setTabVisible(kPageComment, false);
  if (settings_.debugButton.present && !settings_.debugButton.value)
    for (QPushButton* button : debugButtons_) button->hide();
}

void TForm_RegisterLE::FormShow() {
  if (QScreen* screen = this->screen()) {
    const QRect area = screen->geometry();
    // Adding the area's origin keeps the window on its own screen when that is not the first one.
    // On a 1920 wide screen starting at x 1920, a 900 wide frame lands at 1920 + 510 = 2430.
    move(area.x() + (area.width() - frameGeometry().width()) / 2,
         area.y() + (area.height() - frameGeometry().height()) / 2);
  }
  controller_->StartDelayTimer()->start();
}

QString TForm_RegisterLE::SelectedDriveCaption() const {
  // The session decides, not the combo: the list may show a drive's text while no drive is
  // selected.
  return controller_->SelectedSession() != nullptr ? driveCombo_->currentText() : QString();
}

QWidget* TForm_RegisterLE::DiagnosisDialog() const { return diagnosis_->Dialog(); }

QWidget* TForm_RegisterLE::OpenDialog() const { return dialogs_->OpenDialog(); }

std::optional<KeyKind> TForm_RegisterLE::ActiveKind() const {
  // The comment and More pages match none of the three, so the result is empty there and
  // PageChange() has no row buttons to update.
  for (KeyPage* page : keyPages_)
    if (pages_->currentWidget() == page) return page->Kind();
  return std::nullopt;
}

void TForm_RegisterLE::closeEvent(QCloseEvent* event) {
  // Drive work is never cut short (the close box is held with the rest of the input meanwhile), but
  // a close asked for then still ends: what the work asks is answered with cancel, and the window
  // closes once the work is done.
  if (DriveWorkRunning()) {
    event->ignore();
    CloseAfterDriveWork(this);
    return;
  }
  // False covers both a cancelled question and a comment that could not be written; either way the
  // window stays open with the draft kept.
  if (!SettleEditedComment()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// --- What the controller says changed ----------------------------------------------------------

void TForm_RegisterLE::ListDrives(int chosen) {
  // The items follow the order of Drives(), because the combo's index is passed to SelectDrive()
  // and compared with SelectedIndex(). They are appended, so the list has to be emptied first,
  // which the DrivesCleared connection does.
  for (const ServedDrive& drive : controller_->Drives()) {
    const QString picture = BusPicture(drive.record->BusType);
    driveCombo_->addItem(picture.isEmpty() ? QIcon() : GuiPicture(picture), Utf8(DriveCaption(*drive.record)));
  }
  if (driveCombo_->count() > 0) driveCombo_->setCurrentIndex(chosen);
}

void TForm_RegisterLE::ClearSelection() {
  // Page and rows are noted before the lists are emptied below, since clearing them loses the
  // selected rows that ShowDriveRead() wants back.
  shownPage_ = pages_->currentIndex();
  for (KeyPage* page : keyPages_) shownRows_[static_cast<std::size_t>(page->Kind())] = page->List()->SelectedRow();
  statusPanel_->ClearWorkText();
  statusPanel_->ClearUnlockLevel();
  const int selected = controller_->SelectedIndex();
  // The index is checked because it may be -1 for no drive, or the combo may not be filled yet.
  if (selected >= 0 && selected < driveCombo_->count()) driveCombo_->setCurrentIndex(selected);
  // Comes before the no-drive state, which uses the same alert line: in the other order this call
  // would hide the message just shown. During a detection that message is held back, as the answer
  // is not known yet.
  ShowDriveAlert(false, {});
  ShowNoDriveState(controller_->SelectedSession() == nullptr && !controller_->Detecting());
  allDeleteButton_->setEnabled(false);
  SetTabCaption(kPageComment, false);
  for (KeyPage* page : keyPages_) {
    page->List()->clear();
    page->DisableButtons();
  }
  commentPage_->Clear();
}

void TForm_RegisterLE::ShowDriveRead(const DriveSelection& selection) {
  TKTWSession* session = controller_->SelectedSession();
  // The same drive read again shows what the user had on show of it: the page, the rows, an edit.
  const bool same = controller_->SameDriveAgain();
  if (selection.opened) {
    const std::optional<std::string>& draft = controller_->CommentDraft();
    // For the same drive the user's draft wins over the comment just read, so reading again does
    // not throw away an edit. Another drive shows its own comment.
    if (selection.comment) commentPage_->Load(Utf8(same && draft ? *draft : *selection.comment));
    // ClearSelection() removed the tab's dot and Load() brought in text only, so the restored
    // draft is marked as an edit again.
    if (selection.comment && same && draft) CommentEdited();
    if (selection.alert != DriveAlert::None) ShowDriveAlert(true, Text(AlertMessageId(selection.alert)));
    for (int page = kPageNFC; page <= kPageComment; ++page) pages_->setTabVisible(page, true);
    ApplySettingVisibility();
    // The page is chosen before the rows are filled and selected: a change of page runs
    // PageChange(), which would clear a selection made earlier. A page that the settings now hide
    // falls back to the card page.
    pages_->setCurrentIndex(same && pages_->isTabVisible(shownPage_) ? shownPage_ : kPageNFC);
    const bool read[] = {selection.cardsRead, selection.userPasswordsRead, selection.accessPointsRead};
    for (KeyKind kind : kKeyKinds) {
      const auto k = static_cast<std::size_t>(kind);
      if (!read[k]) continue;
      PageOf(kind)->List()->FillRows(RegisteredKeys(*session, kind));
      // Only the page on show gets its row back, because PageChange() clears the selections when
      // the user moves to another one. A stored -1 means that no row was selected.
      if (same && shownRows_[k] >= 0 && PageOf(kind) == pages_->currentWidget())
        PageOf(kind)->List()->SelectRow(shownRows_[k]);
    }
    if (selection.identity) statusPanel_->ShowFirmware(Utf8(FirmwareAndSerialText(selection)));
  }
  for (KeyKind kind : kKeyKinds) ListClick(kind);
}

void TForm_RegisterLE::RedrawLists() {
  TKTWSession* session = controller_->SelectedSession();
  if (session == nullptr) return;
  for (KeyPage* page : keyPages_) page->Redraw(RegisteredKeys(*session, page->Kind()));
  // A changed key can alter what its row allows, so the buttons of all three pages are worked out
  // again after the redraw.
  for (KeyKind kind : kKeyKinds) ListClick(kind);
}

void TForm_RegisterLE::UpdateCommonButtons() {
  TKTWSession* session = controller_->SelectedSession();
  const bool hasKeys = session != nullptr && session->KeyCount() > 0;
  allDeleteButton_->setEnabled(controller_->AllDeleteAllowed());
  debugButtons_[kSet]->setEnabled(hasKeys);
  debugButtons_[kSave]->setEnabled(hasKeys);
  // The session may be null here and is passed on as it is, so ShowLogState() also covers the
  // state without a drive.
  morePage_->ShowLogState(session);
}

void TForm_RegisterLE::ShowHalfDone() {
  const std::optional<std::string_view> id = controller_->HalfDoneAlertId();
  // Three cases: no value leaves the line as it is, an empty id clears and hides it, and any other
  // id shows its text and announces it to a screen reader.
  if (!id) return;
  alertLine_->setText(id->empty() ? QString() : Text(*id));
  alertLine_->setVisible(!id->empty());
  if (!id->empty()) AnnounceChange(alertLine_, QAccessible::Alert);
}

void TForm_RegisterLE::ShowDriveAlert(bool show, const QString& text) {
  alertLine_->setText(text);
  alertLine_->setVisible(show);
  if (show) AnnounceChange(alertLine_, QAccessible::Alert);
  // The pages' content and the alert exclude each other: showing the alert hides the content of
  // all five pages, and withdrawing it brings the content back.
  for (KeyPage* page : keyPages_) page->ShowContent(!show);
  commentPage_->ShowContent(!show);
  morePage_->ShowContent(!show);
}

void TForm_RegisterLE::ShowNoDriveState(bool show) {
  noDriveDiagnoseButton_->setVisible(show);
  // Hides only the button. The alert line is left alone, since it may carry a message from
  // elsewhere.
  if (!show) return;
  const QString text = Text("ID_NEED_SSD");
  // Worked out before the text is replaced, so the screen reader speaks only when the line appears
  // or its words change.
  const bool said = alertLine_->isVisible() && alertLine_->text() == text;
  alertLine_->setText(text);
  alertLine_->setVisible(true);
  if (!said) AnnounceChange(alertLine_, QAccessible::Alert);
}

// --- What the user does ----------------------------------------------------------------------

void TForm_RegisterLE::ChooseDrive(int index) {
  // Picking the current drive again asks nothing: it is read again, and ShowDriveRead() keeps the
  // draft.
  if (index != controller_->SelectedIndex() && !SettleEditedComment()) {
    // The combo already shows the new choice when this runs, so a refusal has to put the old one
    // back; doing so does not call this method again.
    driveCombo_->setCurrentIndex(controller_->SelectedIndex());
    return;
  }
  controller_->SelectDrive(index);
}

bool TForm_RegisterLE::SettleEditedComment() {
  // A copy, so the text being written stays valid whatever the controller does to its own draft
  // meanwhile.
  const std::optional<std::string> draft = controller_->CommentDraft();
  if (!draft) return true;
  switch (dialogs_->AskAboutEditedComment()) {
    // Only a finished write lets the caller go on. With any other outcome the user stays on the
    // drive and can try again or discard.
    case WindowDialogs::CommentChoice::Save: return controller_->WriteComment(*draft) == FlowOutcome::Done;
    case WindowDialogs::CommentChoice::Discard: controller_->SetCommentDraft(std::nullopt); return true;
    case WindowDialogs::CommentChoice::Cancel: break;
  }
  return false;
}

void TForm_RegisterLE::ListClick(KeyKind kind) {
  // Without a session the buttons stay disabled, as ClearSelection() left them.
  if (controller_->SelectedSession() == nullptr) return;
  PageOf(kind)->FollowRow(controller_->KeyChangeAllowed(KeyChange::Register),
                          controller_->KeyChangeAllowed(KeyChange::Delete));
}

void TForm_RegisterLE::PageChange() {
  for (KeyPage* page : keyPages_) {
    // Blocked so that clearing three lists does not set off their row signals; one ListClick() for
    // the page on show then settles its buttons. The other pages get theirs when they are opened.
    const QSignalBlocker blocker(page->List());
    page->List()->clearSelection();
    page->List()->setCurrentItem(nullptr);
  }
  if (const auto kind = ActiveKind()) ListClick(*kind);
}

void TForm_RegisterLE::CommentEdited() {
  // Only an edit of this drive's own comment may be written over it.
  if (controller_->SelectedSession() == nullptr || !controller_->CommentRead()) return;
  // Each edit replaces the whole draft, so the controller has the latest text when the user
  // changes drive, closes the window or has the drive read again.
  controller_->SetCommentDraft(commentPage_->Comment().toStdString());
  commentPage_->SetUpdateEnabled(true);
  SetTabCaption(kPageComment, true);
}

void TForm_RegisterLE::RegisterClick(KeyKind kind) {
  controller_->RegisterKey(kind, PageOf(kind)->List()->SelectedRow());
}

void TForm_RegisterLE::DeleteClick(KeyKind kind) { controller_->DeleteKey(kind, PageOf(kind)->List()->SelectedRow()); }

void TForm_RegisterLE::SaveLogClick() {
  if (controller_->SelectedSession() == nullptr) return;
  // A dismissed file dialog gives no value and nothing is saved. Whether the file exists is looked
  // up after the choice and passed along with it.
  if (const auto file = dialogs_->AskSaveLogFile()) controller_->SaveLogTo(*file, ChosenFileExists(*file));
}

}  // namespace rle::gui
