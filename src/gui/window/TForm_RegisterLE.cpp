#include "gui/window/TForm_RegisterLE.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "app/FileVersion.h"
#include "app/LanguageCatalogue.h"
#include "app/ProgramPath.h"
#include "app/flows/DialogRules.h"
#include "app/flows/KeyListing.h"
#include "app/flows/SecurityLogFile.h"
#include "device/DriveClient.h"
#include "gui/common/Accessibility.h"
#include "gui/window/KeyListView.h"
#include "gui/window/Pictures.h"
#include "support/Utf.h"

#ifdef RLE_HAVE_GUI_DIALOGS
#include "gui/dialogs/TForm_AP.h"
#include "gui/dialogs/TForm_DeleteConfirm.h"
#include "gui/dialogs/TForm_ICCard.h"
#include "gui/dialogs/TForm_UserPW.h"
#endif

#ifndef RLE_VERSION_TEXT
#define RLE_VERSION_TEXT ""
#endif

namespace rle::gui {
namespace {

constexpr int kClientWidth = 884;
constexpr int kClientHeight = 576;
constexpr std::size_t kCommentBytes = 360;

QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QPushButton* MakeButton(QWidget* parent, const char* name, int width = 75) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setMinimumSize(width, 25);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

void MakeAlertLabel(QLabel* label, bool bold) {
  // Red, as readable as any text on the palette of the page it sits on.
  FollowPalette(label, [label] {
    const QPalette page = label->parentWidget() != nullptr ? label->parentWidget()->palette() : QPalette();
    SetTextColour(label, AlertColour(page));
  });
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
}

int KindIndex(KeyKind kind) { return static_cast<int>(kind); }

// The memo's text cut by whole characters until its UTF-8 form fits, as the key dialogs cut theirs.
QString TrimToBytes(const QString& text, std::size_t limit) {
  const std::u16string kept =
      LimitUtf8Bytes(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                         static_cast<std::size_t>(text.size())),
                     limit);
  return QString::fromUtf16(kept.data(), static_cast<qsizetype>(kept.size()));
}

}  // namespace

TForm_RegisterLE::TForm_RegisterLE(WindowOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), prompter_(this) {
  setObjectName(QStringLiteral("TForm_RegisterLE"));
  // FormCreate. The guards speak the language the program entry chose from the locale.
  tools_ = options_.lockSpace != nullptr ? CheckConcurrentTools(prompter_, *options_.lockSpace)
                                         : CheckConcurrentTools(prompter_);
  terminate_ = tools_.mustTerminate;
  if (options_.settingsPath.empty()) options_.settingsPath = DefaultSettingIniPath();
  ReadSettingIni(settings_, options_.settingsPath);
  if (options_.userSettings) settings_ = RestrictSettings(settings_, *options_.userSettings);
  if (options_.localeName)
    ChooseLanguage(settings_, *options_.localeName);
  else
    ChooseLanguage(settings_);
  if (!options_.language.empty()) SetLanguage(options_.language);

  BuildControls();
  ApplySettingVisibility();
  RzStatusPaneSSDFWVer->hide();
  RzStatusPane2->hide();
  HideUnusedButtons();
  Label_Alert->hide();
  SetTexts();
  for (int page = 0; page < 5; ++page) SetTabCaption(page, false);
  // Columns this tool never shows.
  lists_[0]->HideColumn(4);
  lists_[0]->HideColumn(5);
  lists_[1]->HideColumn(4);
  lists_[2]->HideColumn(6);

  driveClient_ = std::make_unique<TDriveClient>(options_.environment, true);
  driveClient_->OnDriveChange = [this](std::int32_t* flag) { OnDriveChange(flag != nullptr ? *flag : 0); };
  driveClient_->AcceptAtaCheckCondition = true;

  SetKeyButtons(false);
  Button_UpdateSSDComment->setEnabled(false);
  Button_AllDelete->setEnabled(false);
  MemoComment->setReadOnly(true);
  ButtonSaveSSDLog->setEnabled(false);
  ButtonViewLog->setEnabled(false);
  Button_DeleteLog->setEnabled(false);
  AppendVersionToCaption();
  for (KeyListView* list : lists_) list->PrefillRows();
  RzPageControl1->setCurrentIndex(kPageNFC);

  timerStartDelay_ = new QTimer(this);
  timerStartDelay_->setObjectName(QStringLiteral("TimerStartDelay"));
  timerStartDelay_->setInterval(10);
  timerStartDelay_->setSingleShot(true);
  connect(timerStartDelay_, &QTimer::timeout, this, &TForm_RegisterLE::TimerStartDelayTimer);
  timerStopSleep_ = new QTimer(this);
  timerStopSleep_->setObjectName(QStringLiteral("TimerStopSleep"));
  timerStopSleep_->setInterval(10'000);
  connect(timerStopSleep_, &QTimer::timeout, this, &TForm_RegisterLE::TimerStopSleepTimer);
  timerStopSleep_->start();

  SetDriveWorkView(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
}

TForm_RegisterLE::~TForm_RegisterLE() {
  SetDriveWorkView(nullptr);
  // FormDestroy: the client first (no notification after this), then the tool's mark.
  driveClient_.reset();
  drives_.clear();
  tools_.toolLock.reset();
}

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
  ComboBoxExDrive = new QComboBox(central);
  ComboBoxExDrive->setObjectName(QStringLiteral("ComboBoxExDrive"));
  ComboBoxExDrive->setFixedWidth(370);
  ComboBoxExDrive->setMinimumHeight(24);
  ComboBoxExDrive->setIconSize(QSize(16, 16));
  connect(ComboBoxExDrive, qOverload<int>(&QComboBox::activated), this, [this] { SelectDrive(); });
  // Unseen: on Linux a combo's accessible name is its current item and its label comes from a
  // buddy label, as a screen reader expects.
  Label_Drive = MakeLabel(central, "Label_Drive");
  Label_Drive->setBuddy(ComboBoxExDrive);
  Label_Drive->hide();
  Image_Redetect = new QToolButton(central);
  Image_Redetect->setObjectName(QStringLiteral("Image_Redetect"));
  Image_Redetect->setIcon(GuiPicture(QStringLiteral("redetect")));
  Image_Redetect->setIconSize(QSize(21, 21));
  Image_Redetect->setFixedSize(25, 25);
  Image_Redetect->setAutoRaise(true);
  Image_Redetect->setFocusPolicy(Qt::StrongFocus);  // a picture to the eye, a button to the keyboard
  connect(Image_Redetect, &QToolButton::clicked, this, [this] { DetectDrives(); });
  ButtonExit = MakeButton(central, "ButtonExit");
  connect(ButtonExit, &QPushButton::clicked, this, &QWidget::close);
  top->addWidget(ComboBoxExDrive);
  top->addWidget(Image_Redetect);
  top->addStretch();
  top->addWidget(ButtonExit);
  top->addSpacing(23);
  outer->addLayout(top);

  auto* second = new QHBoxLayout;
  Label_Alert = MakeLabel(central, "Label_Alert");
  MakeAlertLabel(Label_Alert, false);
  Label_Alert->setWordWrap(true);
  Label_Alert->setText(QStringLiteral("Alert"));
  Button_AllDelete = MakeButton(central, "Button_AllDelete");
  connect(Button_AllDelete, &QPushButton::clicked, this, [this] { Button_AllDeleteClick(true); });
  Button_Diagnose = MakeButton(central, "Button_Diagnose", 100);
  connect(Button_Diagnose, &QPushButton::clicked, this, [this] { ButtonDiagnoseClick(); });
  Button_Diagnose->hide();
  second->addWidget(Label_Alert, 1);
  second->addWidget(Button_Diagnose);
  // The stretch keeps All Delete under Close while the alert line is hidden.
  second->addStretch();
  second->addWidget(Button_AllDelete);
  second->addSpacing(23);
  outer->addLayout(second);
  outer->addSpacing(6);

  RzPageControl1 = new QTabWidget(central);
  RzPageControl1->setObjectName(QStringLiteral("RzPageControl1"));
  RzPageControl1->setIconSize(QSize(16, 16));
  RzPageControl1->setUsesScrollButtons(false);
  static const char* const kPageNames[] = {"TabSheetNFC", "TabSheetUser", "TabSheetAP", "TabSheetComment",
                                           "TabSheetMore"};
  static const char* const kPageIcons[] = {"tab-card", "tab-user", "tab-ap", "tab-comment", "tab-more"};
  for (KeyKind kind : kKeyKinds) pages_[static_cast<std::size_t>(KindIndex(kind))] = BuildKeyPage(kind);
  pages_[kPageComment] = BuildCommentPage();
  pages_[kPageMore] = BuildMorePage();
  for (int i = 0; i < 5; ++i) {
    pages_[static_cast<std::size_t>(i)]->setObjectName(QString::fromLatin1(kPageNames[i]));
    RzPageControl1->addTab(pages_[static_cast<std::size_t>(i)], GuiPicture(QString::fromLatin1(kPageIcons[i])), {});
  }
  connect(RzPageControl1, &QTabWidget::currentChanged, this, [this] { RzPageControl1Change(); });
  ApplyPaletteColours();
  outer->addWidget(RzPageControl1, 1);

  // Never shown; kept so that setting.ini and the shared actions find them.
  ButtonLoad = MakeButton(central, "ButtonLoad");
  ButtonSave = MakeButton(central, "ButtonSave");
  ButtonSet = MakeButton(central, "ButtonSet");
  ButtonRegister = MakeButton(central, "ButtonRegister");
  ButtonDelete = MakeButton(central, "ButtonDelete");
  ButtonClear = MakeButton(central, "ButtonClear");
  for (QPushButton* hidden : {ButtonLoad, ButtonSave, ButtonSet, ButtonRegister, ButtonDelete, ButtonClear})
    hidden->hide();

  auto* status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("RzStatusBar1"));
  status->setSizeGripEnabled(false);
  RzStatusPane1 = MakeLabel(status, "RzStatusPane1");
  RzStatusPane1->setFixedWidth(300);
  RzProgressStatus1 = new QProgressBar(status);
  RzProgressStatus1->setObjectName(QStringLiteral("RzProgressStatus1"));
  RzProgressStatus1->setFixedWidth(200);
  RzProgressStatus1->setMaximumHeight(15);
  RzProgressStatus1->setTextVisible(false);
  RzProgressStatus1->setRange(0, 100);
  RzProgressStatus1->setValue(0);
  RzStatusPane2 = MakeLabel(status, "RzStatusPane2");
  RzStatusPane2->setFixedWidth(150);
  RzStatusPaneSSDFWVer = MakeLabel(status, "RzStatusPaneSSDFWVer");
  RzStatusPaneSSDFWVer->setFixedWidth(160);
  status->addWidget(RzStatusPane1);
  status->addWidget(RzProgressStatus1);
  status->addWidget(RzStatusPane2);
  status->addWidget(RzStatusPaneSSDFWVer);
  setStatusBar(status);
  setWindowIcon(GuiPicture(QStringLiteral("app")));
}

QWidget* TForm_RegisterLE::BuildKeyPage(KeyKind kind) {
  static const char* const kLists[] = {"ListViewNFC", "ListViewUser", "ListViewAP"};
  static const char* const kRegister[] = {"Button_RegisterICCard", "Button_RegisterUserPW", "Button_RegisterAP"};
  static const char* const kDelete[] = {"Button_DeleteICCard", "Button_DeleteUserPW", "Button_DeleteAP"};
  static const char* const kEdit[] = {"Button_EditICCard", "Button_EditUserPW", "Button_EditAP"};
  const int i = KindIndex(kind);
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(2, 2, 2, 6);
  auto* list = new KeyListView(kind, page);
  list->setObjectName(QString::fromLatin1(kLists[i]));
  connect(list, &QTreeWidget::itemSelectionChanged, this, [this, kind] { ListClick(kind); });
  layout->addWidget(list, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(22, 6, 0, 0);
  buttons->setSpacing(15);
  auto* reg = MakeButton(page, kRegister[i]);
  auto* del = MakeButton(page, kDelete[i]);
  auto* edit = MakeButton(page, kEdit[i]);
  connect(reg, &QPushButton::clicked, this, [this] { ButtonRegisterClick(); });
  connect(del, &QPushButton::clicked, this, [this] { ButtonDeleteClick(); });
  // Delete on a row asks as the Delete button does, and only when that button could be pressed.
  auto* deleteKey = new QShortcut(QKeySequence::Delete, list, nullptr, nullptr, Qt::WidgetShortcut);
  connect(deleteKey, &QShortcut::activated, del, [del] {
    if (del->isEnabled()) del->click();
  });
  buttons->addWidget(reg);
  buttons->addWidget(del);
  buttons->addWidget(edit);
  buttons->addStretch();
  layout->addLayout(buttons);
  lists_[static_cast<std::size_t>(i)] = list;
  registerButtons_[static_cast<std::size_t>(i)] = reg;
  deleteButtons_[static_cast<std::size_t>(i)] = del;
  editButtons_[static_cast<std::size_t>(i)] = edit;
  return page;
}

QWidget* TForm_RegisterLE::BuildCommentPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(50, 14, 50, 0);
  Label_SSDComment = MakeLabel(page, "Label_SSDComment");
  MemoComment = new QPlainTextEdit(page);
  MemoComment->setObjectName(QStringLiteral("MemoComment"));
  MemoComment->setFixedHeight(114);
  MemoComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoComment->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoComment->setLineWrapMode(QPlainTextEdit::NoWrap);
  connect(MemoComment, &QPlainTextEdit::textChanged, this, [this] { MemoCommentChange(); });
  Button_UpdateSSDComment = MakeButton(page, "Button_UpdateSSDComment");
  connect(Button_UpdateSSDComment, &QPushButton::clicked, this, [this] { ButtonRegisterClick(); });
  layout->addWidget(Label_SSDComment);
  layout->addSpacing(4);
  layout->addWidget(MemoComment);
  layout->addSpacing(10);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 0, 0, 0);
  row->addWidget(Button_UpdateSSDComment);
  row->addStretch();
  layout->addLayout(row);
  layout->addStretch();
  return page;
}

QWidget* TForm_RegisterLE::BuildMorePage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(60, 60, 20, 0);
  grid->setHorizontalSpacing(40);
  grid->setVerticalSpacing(4);
  ButtonSaveSSDLog = MakeButton(page, "ButtonSaveSSDLog", 100);
  connect(ButtonSaveSSDLog, &QPushButton::clicked, this, [this] { ButtonSaveSSDLogClick(); });
  ButtonViewLog = MakeButton(page, "ButtonViewLog", 100);
  connect(ButtonViewLog, &QPushButton::clicked, this, [this] { ButtonViewLogClick(); });
  LabelSaveLog = MakeLabel(page, "LabelSaveLog");
  LabelAlertSaveLog = MakeLabel(page, "LabelAlertSaveLog");
  MakeAlertLabel(LabelAlertSaveLog, true);
  LabelAlertSaveLog->hide();
  Button_DeleteLog = MakeButton(page, "Button_DeleteLog", 100);
  Label_DeleteLog = MakeLabel(page, "Label_DeleteLog");
  Label_AlertDeleteLog = MakeLabel(page, "Label_AlertDeleteLog");
  MakeAlertLabel(Label_AlertDeleteLog, true);
  Label_AlertDeleteLog->hide();
  Button_DeleteLog->hide();
  Label_DeleteLog->hide();
  auto* logButtons = new QHBoxLayout;
  logButtons->addWidget(ButtonSaveSSDLog);
  logButtons->addWidget(ButtonViewLog);
  grid->addLayout(logButtons, 0, 0, Qt::AlignTop);
  grid->addWidget(LabelSaveLog, 0, 1);
  grid->addWidget(LabelAlertSaveLog, 1, 1);
  grid->setRowMinimumHeight(2, 20);
  grid->addWidget(Button_DeleteLog, 3, 0, Qt::AlignTop);
  grid->addWidget(Label_DeleteLog, 3, 1);
  grid->addWidget(Label_AlertDeleteLog, 4, 1);
  ButtonDiagnose = MakeButton(page, "ButtonDiagnose", 100);
  connect(ButtonDiagnose, &QPushButton::clicked, this, [this] { ButtonDiagnoseClick(); });
  LabelDiagnose = MakeLabel(page, "LabelDiagnose");
  LabelDiagnose->setWordWrap(true);
  ButtonSaveReport = MakeButton(page, "ButtonSaveReport", 100);
  connect(ButtonSaveReport, &QPushButton::clicked, this, [this] { ButtonSaveReportClick(); });
  LabelSaveReport = MakeLabel(page, "LabelSaveReport");
  LabelSaveReport->setWordWrap(true);
  grid->setRowMinimumHeight(5, 20);
  grid->addWidget(ButtonDiagnose, 6, 0, Qt::AlignTop);
  grid->addWidget(LabelDiagnose, 6, 1);
  grid->setRowMinimumHeight(7, 10);
  grid->addWidget(ButtonSaveReport, 8, 0, Qt::AlignTop);
  grid->addWidget(LabelSaveReport, 8, 1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(9, 1);
  return page;
}

QString TForm_RegisterLE::Text(const char* id) const { return Utf8(GetCatalogueText(id)); }

void TForm_RegisterLE::SetTexts() {
  setWindowTitle(Text("ID_APP_REGISTER_LE"));
  // Alt+letter reaches every button a keyboard user needs; the letters differ on each page.
  SetButtonText(ButtonExit, Text("ID_CLOSE"), u'C');
  SetButtonText(Button_AllDelete, Text("ID_ALL_DELETE"), u'A');
  ButtonLoad->setText(Text("ID_LOAD_FILE"));
  ButtonSave->setText(Text("ID_SAVE_FILE"));
  ButtonSet->setText(Text("ID_SET_TO_SSD"));
  for (std::size_t i = 0; i < 3; ++i) {
    SetButtonText(registerButtons_[i], Text("ID_REGISTER"), u'R');
    SetButtonText(deleteButtons_[i], Text("ID_DELETE"), u'D');
    editButtons_[i]->setText(Text("ID_EDIT"));
    lists_[i]->SetCaptions();
  }
  SetButtonText(Button_UpdateSSDComment, Text("ID_UPDATE"), u'U');
  Label_SSDComment->setText(Text("ID_COMMENT_SSD"));
  SetButtonText(ButtonSaveSSDLog, Text("ID_SAVE_LOG"), u'S');
  LabelSaveLog->setText(Text("ID_SAVE_LOG_DESCRIPTION"));
  SetButtonText(ButtonViewLog, Text("ID_VIEW_LOG"), u'V');
  ButtonViewLog->setAccessibleDescription(Text("ID_VIEW_LOG_DESCRIPTION"));
  SetButtonText(Button_DeleteLog, Text("ID_DELETE_LOG"), u'L');
  Label_DeleteLog->setText(Text("ID_DELETE_LOG_DESCRIPTION"));
  SetButtonText(Button_Diagnose, Text("ID_DIAGNOSE"), u'G');
  SetButtonText(ButtonDiagnose, Text("ID_DIAGNOSE"), u'G');
  LabelDiagnose->setText(Text("ID_DIAGNOSE_DESCRIPTION"));
  SetButtonText(ButtonSaveReport, Text("ID_SAVE_REPORT"), u'P');
  LabelSaveReport->setText(Text("ID_SAVE_REPORT_DESCRIPTION"));
  ButtonDiagnose->setAccessibleDescription(Text("ID_DIAGNOSE_DESCRIPTION"));
  Button_Diagnose->setAccessibleDescription(Text("ID_DIAGNOSE_DESCRIPTION"));
  ButtonSaveReport->setAccessibleDescription(Text("ID_SAVE_REPORT_DESCRIPTION"));
  LabelAlertSaveLog->clear();
  Label_AlertDeleteLog->clear();
  SetAccessibleTexts(ComboBoxExDrive, Text("ID_ACC_DRIVE"), Text("ID_ACC_DRIVE_DESC"));
  Label_Drive->setText(Text("ID_ACC_DRIVE"));
  SetAccessibleTexts(Image_Redetect, Text("ID_ACC_REDETECT"), Text("ID_ACC_REDETECT_DESC"));
  Image_Redetect->setToolTip(Text("ID_ACC_REDETECT"));
  Button_AllDelete->setAccessibleDescription(Text("ID_ACC_ALL_DELETE_DESC"));
  SetAccessibleTexts(RzPageControl1, Text("ID_ACC_PAGES"));
  static const char* const kListNames[] = {"ID_ACC_LIST_ICCARD", "ID_ACC_LIST_UPW", "ID_ACC_LIST_AP"};
  for (std::size_t i = 0; i < 3; ++i) SetAccessibleTexts(lists_[i], Text(kListNames[i]), Text("ID_ACC_LIST_DESC"));
  SetAccessibleTexts(MemoComment, Text("ID_COMMENT_SSD"), Text("ID_ACC_MEMO_DESC"));
  // Labels speak their text; the description says what kind of line it is.
  for (QLabel* alert : {Label_Alert, LabelAlertSaveLog, Label_AlertDeleteLog})
    alert->setAccessibleDescription(Text("ID_ACC_ALERT"));
  RzStatusPane1->setAccessibleDescription(Text("ID_ACC_STATUS"));
  SetAccessibleTexts(RzProgressStatus1, Text("ID_ACC_PROGRESS"));
  RzStatusPane2->setAccessibleDescription(Text("ID_ACC_UNLOCK_LEVEL"));
  RzStatusPaneSSDFWVer->setAccessibleDescription(Text("ID_ACC_FIRMWARE"));
  for (int page = 0; page < RzPageControl1->count(); ++page) SetTabCaption(page, marked_[static_cast<std::size_t>(page)]);
}

void TForm_RegisterLE::ApplyPaletteColours() {
  // Unselected tabs set off from the window in the palette's own shades (a fixed grey is unreadable
  // under light text).
  const QString sheet = QStringLiteral("QTabBar::tab:!selected { background: %1; }"
                                       "QTabBar::tab { min-height: 22px; padding: 0 6px; }")
                            .arg(UnselectedTabColour(palette()).name());
  if (RzPageControl1->styleSheet() != sheet) RzPageControl1->setStyleSheet(sheet);
}

void TForm_RegisterLE::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && RzPageControl1 != nullptr) ApplyPaletteColours();
}

void TForm_RegisterLE::HideUnusedButtons() {
  for (QPushButton* button : {ButtonLoad, ButtonSave, ButtonSet, editButtons_[0], editButtons_[1], editButtons_[2]}) {
    button->hide();
    button->setEnabled(false);
  }
}

void TForm_RegisterLE::SetTabCaption(int page, bool marked) {
  static const char* const kIds[] = {"ID_IC_CARD", "ID_UPW", "ID_AP", "ID_COMMENT_SSD", "ID_MORE"};
  static const char* const kUnmarked[] = {"    ", "    ", "     ", "     ", "     "};
  static const char* const kMarked[] = {"  \u25CF", "  \u25CF", "  \u25CF", "   \u25CF", "   \u25CF"};
  if (page < 0 || page >= 5) return;
  marked_[static_cast<std::size_t>(page)] = marked;
  RzPageControl1->setTabText(page, Text(kIds[page]) + QString::fromUtf8(marked ? kMarked[page] : kUnmarked[page]));
  // The padding and the dot are for the eye; a screen reader hears words.
  RzPageControl1->tabBar()->setAccessibleTabName(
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
  if (!version.isEmpty()) setWindowTitle(windowTitle() + QStringLiteral(" (") + version + QStringLiteral(")"));
}

void TForm_RegisterLE::ApplySettingVisibility() {
  if (!settings_.fileExists) return;
  const bool hideReadOnly = settings_.readOnly.present && !settings_.readOnly.value;
  const bool hideExpiry = settings_.autoErase.present && !settings_.autoErase.value;
  const SettingFlag* pageFlags[] = {&settings_.icCard, &settings_.userPW, &settings_.accessPoint};
  for (KeyKind kind : kKeyKinds) {
    KeyListView* list = ListOf(kind);
    const int last = list->RegisteredColumn();
    if (hideReadOnly) list->HideColumn(last - 1);
    if (hideExpiry) {
      const int expires = kind == KeyKind::AccessPoint ? 4 : 2;
      list->HideColumn(expires);
      list->HideColumn(expires + 1);
    }
    const SettingFlag& flag = *pageFlags[KindIndex(kind)];
    if (flag.present && !flag.value) RzPageControl1->setTabVisible(KindIndex(kind), false);
  }
  if (settings_.ssdComment.present && !settings_.ssdComment.value) RzPageControl1->setTabVisible(kPageComment, false);
  if (settings_.debugButton.present && !settings_.debugButton.value)
    for (QPushButton* button : {ButtonClear, ButtonDelete, ButtonLoad, ButtonRegister, ButtonSave, ButtonSet})
      button->hide();
}

KeyListView* TForm_RegisterLE::ListOf(KeyKind kind) const { return lists_[static_cast<std::size_t>(KindIndex(kind))]; }

TKTWSession* TForm_RegisterLE::SelectedSession() const {
  return selected_ >= 0 && selected_ < static_cast<int>(drives_.size())
             ? drives_[static_cast<std::size_t>(selected_)].session.get()
             : nullptr;
}

QString TForm_RegisterLE::SelectedDriveCaption() const {
  return SelectedSession() != nullptr ? ComboBoxExDrive->currentText() : QString();
}

std::optional<KeyKind> TForm_RegisterLE::ActiveKind() const {
  const int page = PageIndex(RzPageControl1->currentWidget());
  if (page >= 0 && page < 3) return kKeyKinds[static_cast<std::size_t>(page)];
  return std::nullopt;
}

int TForm_RegisterLE::PageIndex(QWidget* page) const {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i] == page) return static_cast<int>(i);
  return -1;
}

// --- Drive work ------------------------------------------------------------------------------

void TForm_RegisterLE::BeginWork(const QString& text) {
  RzStatusPane1->setText(text);
  if (!text.isEmpty()) AnnounceChange(RzStatusPane1);
  RzProgressStatus1->setRange(0, 0);  // busy until the work says how far it is
}

void TForm_RegisterLE::WorkProgress(int done, int total) {
  if (total <= 0) {
    RzProgressStatus1->setRange(0, 0);
    return;
  }
  RzProgressStatus1->setRange(0, 100);
  RzProgressStatus1->setValue(static_cast<int>(100LL * done / total));
}

void TForm_RegisterLE::EndWork() {
  RzStatusPane1->clear();
  RzProgressStatus1->setRange(0, 100);
  RzProgressStatus1->setValue(0);
}

void TForm_RegisterLE::WorkWaitsForUser(bool waiting) {
  if (waiting) {
    waitingWorkTexts_.push_back(RzStatusPane1->text());
    EndWork();
    return;
  }
  if (waitingWorkTexts_.empty()) return;
  BeginWork(waitingWorkTexts_.back());
  waitingWorkTexts_.pop_back();
}

void TForm_RegisterLE::RunWork(const QString& text, const std::function<void()>& work) {
  RunDriveWork(text, work);
  AfterWork();
}

void TForm_RegisterLE::AfterWork() {
  // A drive change that came during the work was held; detect now (10 ms later).
  if (redetectPending_ && !detecting_ && !DriveWorkRunning()) {
    redetectPending_ = false;
    timerStartDelay_->start();
  }
}

// --- Detection and selection ----------------------------------------------------------------

void TForm_RegisterLE::FormShow() {
  if (QScreen* screen = this->screen()) {
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - frameGeometry().width()) / 2,
         area.y() + (area.height() - frameGeometry().height()) / 2);
  }
  timerStartDelay_->start();
}

void TForm_RegisterLE::TimerStartDelayTimer() {
  timerStartDelay_->stop();
  DetectDrives();
}

void TForm_RegisterLE::TimerStopSleepTimer() {
  // Drive work owns the drive while it sends (the next tick will do); while it waits for the user
  // the drive idles and must be kept awake, as for minutes in a dialog.
  if (DriveWorkRunning() && !DriveWorkWaitsForUser()) return;
  TKTWSession* session = SelectedSession();
  if (session == nullptr) return;
  DriveHandle handle = kInvalidDriveHandle;
  if (session->Succeeded(session->OpenDrive(&handle))) {
    session->Client().TestUnitReady(&handle);
    session->CloseDrive(&handle);
  }
}

void TForm_RegisterLE::ClearDriveList() {
  selected_ = -1;
  drives_.clear();
  ComboBoxExDrive->clear();
}

void TForm_RegisterLE::DetectDrives() {
  if (detecting_ || DriveWorkRunning()) {
    redetectPending_ = true;
    return;
  }
  detecting_ = true;
  ++detections_;
  ClearDriveList();
  Detection found;
  std::string failure;
  RunDriveWork(Text("ID_DETECTING_DRIVES"), [&] {
    try {
      found = EnumerateAndDetectDrives(options_.environment);
    } catch (const std::exception& error) {
      failure = error.what();
      if (failure.empty()) failure = "?";
    }
  });
  // The system could not list its disks: said with the system's reason, and the list stays empty.
  if (!failure.empty()) prompter_.Inform(SayInCatalogue(Sentence{"ID_FAIL_LIST_DRIVES", {failure}}));
  if (!redetectPending_ && failure.empty()) {
    if (found.drives.empty() && options_.accessProblems && !accessProblemsSaid_) {
      std::vector<DriveInfo> rejected;
      for (const DiskReport& disk : found.disks)
        if (disk.rejection != DriveRejection::None) rejected.push_back(disk.record);
      std::string problems;
      for (const std::string& problem : options_.accessProblems(rejected)) problems += problem + "\n";
      if (!problems.empty()) {
        accessProblemsSaid_ = true;
        problems.pop_back();
        prompter_.Inform(problems);
      }
    }
    drives_ = std::move(found.drives);
    int chosen = 0;
    for (std::size_t i = 0; i < drives_.size(); ++i) {
      const DriveInfo& record = *drives_[i].record;
      QIcon icon;
      switch (record.BusType) {
        case 7:
          icon = GuiPicture(QStringLiteral("drive-usb"));
          break;
        case 11:
          icon = GuiPicture(QStringLiteral("drive-sata"));
          break;
        case 17:
          icon = GuiPicture(QStringLiteral("drive-nvme"));
          break;
        default:
          break;
      }
      ComboBoxExDrive->addItem(icon, Utf8(DriveCaption(record)));
      if (record.DiskNumber == lastDiskNumber_) chosen = static_cast<int>(i);
    }
    if (!drives_.empty()) ComboBoxExDrive->setCurrentIndex(chosen);
    detecting_ = false;
    SelectDrive();
  }
  detecting_ = false;
  RzStatusPane1->clear();
  AfterWork();
}

void TForm_RegisterLE::SelectDrive() {
  RzStatusPane1->clear();
  RzStatusPane2->clear();
  const int index = ComboBoxExDrive->currentIndex();
  selected_ = index >= 0 && index < static_cast<int>(drives_.size()) ? index : -1;
  TKTWSession* session = SelectedSession();
  ShowDriveAlert(false, {});
  ShowNoDriveState(session == nullptr && !detecting_);
  Button_AllDelete->setEnabled(false);
  SetTabCaption(kPageComment, false);

  if (session != nullptr) {
    RzStatusPane2->setText(Text("ID_UNLOCK_LEVEL").arg(session->UnlockLevel()));
    // Nothing of the previous drive stays on show or in reach while this one is read.
    tablesRead_ = false;
    commentRead_ = false;
    halfDone_ = HalfDoneState::None;
    ClearKeyViews();
    SetKeyButtons(false);
    Button_UpdateSSDComment->setEnabled(false);
    MemoComment->setReadOnly(true);
    DriveSelection selection;
    RunWork(Text("ID_LOADING_REGISTRATION"), [&] { selection = rle::SelectDrive(*session, prompter_); });
    if (session != SelectedSession()) return;  // a detection replaced the drives meanwhile
    if (selection.opened) {
      if (selection.comment) {
        loadingComment_ = true;
        MemoComment->setPlainText(Utf8(*selection.comment));
        loadingComment_ = false;
        commentRead_ = true;
        MemoComment->setReadOnly(false);
      }
      if (selection.alert != DriveAlert::None) ShowDriveAlert(true, Utf8(GetCatalogueText(AlertMessageId(selection.alert))));
      RzPageControl1->setCurrentIndex(kPageNFC);
      for (int page = kPageNFC; page <= kPageComment; ++page) RzPageControl1->setTabVisible(page, true);
      ApplySettingVisibility();
      if (selection.cardsRead) lists_[0]->FillRows(RegisteredKeys(*session, KeyKind::Card));
      if (selection.userPasswordsRead) lists_[1]->FillRows(RegisteredKeys(*session, KeyKind::UserPassword));
      if (selection.accessPointsRead) lists_[2]->FillRows(RegisteredKeys(*session, KeyKind::AccessPoint));
      if (selection.identity) RzStatusPaneSSDFWVer->setText(Utf8(FirmwareAndSerialText(selection)));
    }
    tablesRead_ = selection.TablesRead();
    halfDone_ = selection.halfDone;
    ShowHalfDone();
    clockValid_ = selection.clockValid;
    lastDiskNumber_ = session->Drive() != nullptr ? session->Drive()->DiskNumber : -1;
    for (KeyKind kind : kKeyKinds) ListClick(kind);
  } else {
    tablesRead_ = false;
    commentRead_ = false;
    halfDone_ = HalfDoneState::None;
    ClearKeyViews();
    SetKeyButtons(false);
    Button_UpdateSSDComment->setEnabled(false);
    Button_AllDelete->setEnabled(false);
    MemoComment->setReadOnly(true);
    // The last drive's number is kept while no drive is listed, so replugging it selects it again.
  }
  UpdateCommonButtons();
  RzStatusPane1->clear();
  emit DriveSelected();
}

void TForm_RegisterLE::ClearKeyViews() {
  for (KeyListView* list : lists_) list->clear();
  const QSignalBlocker blocker(MemoComment);
  MemoComment->clear();
}

void TForm_RegisterLE::RedrawLists() {
  TKTWSession* session = SelectedSession();
  if (session == nullptr) return;
  for (KeyKind kind : kKeyKinds) {
    KeyListView* list = ListOf(kind);
    if (list->topLevelItemCount() == 0) continue;  // not read (locked)
    const int row = list->SelectedRow();
    const QSignalBlocker blocker(list);
    list->FillRows(RegisteredKeys(*session, kind));
    if (row >= 0) list->SelectRow(row);
  }
  for (KeyKind kind : kKeyKinds) ListClick(kind);
}

void TForm_RegisterLE::SetKeyButtons(bool enabled) {
  for (std::size_t i = 0; i < 3; ++i) {
    registerButtons_[i]->setEnabled(enabled);
    deleteButtons_[i]->setEnabled(enabled);
  }
}

void TForm_RegisterLE::ShowDriveAlert(bool show, const QString& text) {
  Label_Alert->setText(text);
  Label_Alert->setVisible(show);
  if (show) AnnounceChange(Label_Alert, QAccessible::Alert);
  Button_AllDelete->setEnabled(!show);
  for (std::size_t i = 0; i < 3; ++i) {
    lists_[i]->setVisible(!show);
    registerButtons_[i]->setVisible(!show);
    deleteButtons_[i]->setVisible(!show);
  }
  for (QWidget* widget : std::initializer_list<QWidget*>{MemoComment, Label_SSDComment, Button_UpdateSSDComment,
                                                          ButtonSaveSSDLog, ButtonViewLog, LabelSaveLog})
    widget->setVisible(!show);
  Button_DeleteLog->hide();
  Label_DeleteLog->hide();
}

void TForm_RegisterLE::ShowHalfDone() {
  TKTWSession* session = SelectedSession();
  if (session == nullptr || AlertOf(*session) != DriveAlert::None) return;  // that alert says more
  // Keys stay as they are until every table is read: the redetect image reads them again.
  const std::string_view id = tablesRead_ ? HalfDoneMessageId(halfDone_) : std::string_view("ID_KEY_TABLES_NOT_READ");
  Label_Alert->setText(id.empty() ? QString() : Utf8(GetCatalogueText(id)));
  Label_Alert->setVisible(!id.empty());
  if (!id.empty()) AnnounceChange(Label_Alert, QAccessible::Alert);
}

void TForm_RegisterLE::AfterFlow(TKTWSession* session, FlowOutcome outcome) {
  if (session != SelectedSession()) return;
  if (outcome == FlowOutcome::Unknown) {
    // What the drive holds is not known: read it again rather than show a guess.
    SelectDrive();
    return;
  }
  RzStatusPane2->setText(Text("ID_UNLOCK_LEVEL").arg(session->UnlockLevel()));
  RedrawLists();
  halfDone_ = HalfDoneOf(*session, tablesRead_);
  ShowHalfDone();
  UpdateCommonButtons();
}

void TForm_RegisterLE::OnDriveChange(std::int32_t flag) {
  if (flag != 0) return;
  // An open dialog ends with the abort result; its flow then ends without a message.
  if (openDialog_ && abortOpenDialog_) abortOpenDialog_();
  DetectDrives();
}

// --- Lists -------------------------------------------------------------------------------------

void TForm_RegisterLE::ListClick(KeyKind kind) {
  if (SelectedSession() == nullptr) return;
  const auto i = static_cast<std::size_t>(KindIndex(kind));
  registerButtons_[i]->setEnabled(false);
  deleteButtons_[i]->setEnabled(false);
  const int row = lists_[i]->SelectedRow();
  if (row < 0) return;
  if (lists_[i]->RowRegistered(row))
    deleteButtons_[i]->setEnabled(KeyChangeAllowed(tablesRead_, halfDone_, KeyChange::Delete));
  else
    registerButtons_[i]->setEnabled(KeyChangeAllowed(tablesRead_, halfDone_, KeyChange::Register));
}

void TForm_RegisterLE::RzPageControl1Change() {
  for (KeyListView* list : lists_) {
    const QSignalBlocker blocker(list);
    list->clearSelection();
    list->setCurrentItem(nullptr);
  }
  if (const auto kind = ActiveKind()) ListClick(*kind);
}

// --- Comment and log -----------------------------------------------------------------------------

void TForm_RegisterLE::MemoCommentChange() {
  const QString text = MemoComment->toPlainText();
  const QString trimmed = TrimToBytes(text, kCommentBytes);
  if (trimmed != text) {
    const QSignalBlocker blocker(MemoComment);
    MemoComment->setPlainText(trimmed);
    MemoComment->moveCursor(QTextCursor::End);
  }
  Button_UpdateSSDComment->setEnabled(false);
  // Only an edit of this drive's own comment may be written over it.
  if (SelectedSession() == nullptr || loadingComment_ || !commentRead_) return;
  Button_UpdateSSDComment->setEnabled(true);
  SetTabCaption(kPageComment, true);
}

void TForm_RegisterLE::UpdateCommonButtons() {
  TKTWSession* session = SelectedSession();
  const bool hasKeys = session != nullptr && session->KeyCount() > 0;
  // A lock left on without a key can only be ended by All Delete.
  Button_AllDelete->setEnabled((hasKeys || halfDone_ == HalfDoneState::LockWithoutKey) &&
                               KeyChangeAllowed(tablesRead_, halfDone_, KeyChange::AllDelete));
  ButtonSet->setEnabled(hasKeys);
  ButtonSave->setEnabled(hasKeys);
  UpdateSaveLogButton();
  UpdateDeleteLogButton();
}

void TForm_RegisterLE::UpdateSaveLogButton() {
  const SaveLogAvailability state = SaveLogState(SelectedSession());
  ButtonSaveSSDLog->setEnabled(state.enabled);
  ButtonViewLog->setEnabled(state.enabled);
  LabelAlertSaveLog->setVisible(!state.alertId.empty());
  LabelAlertSaveLog->setText(state.alertId.empty() ? QString() : Utf8(GetCatalogueText(state.alertId)));
  if (!state.alertId.empty()) AnnounceChange(LabelAlertSaveLog, QAccessible::Alert);
}

void TForm_RegisterLE::UpdateDeleteLogButton() {
  Button_DeleteLog->setEnabled(false);
  Label_AlertDeleteLog->hide();
  TKTWSession* session = SelectedSession();
  if (session == nullptr) return;
  if (!session->VendorCommandSet()) {
    Label_AlertDeleteLog->setText(Text("ID_NOT_SUPPORT_LOG"));
    Label_AlertDeleteLog->show();
    AnnounceChange(Label_AlertDeleteLog, QAccessible::Alert);
  } else if (session->Locked()) {
    Label_AlertDeleteLog->setText(Text("ID_FAIL_WHILE_LOCK"));
    Label_AlertDeleteLog->show();
    AnnounceChange(Label_AlertDeleteLog, QAccessible::Alert);
  } else {
    Button_DeleteLog->setEnabled(true);
  }
}

void TForm_RegisterLE::ButtonSaveSSDLogClick() {
  if (SelectedSession() == nullptr) return;
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("SaveDialog"));
  dialog.setWindowModality(Qt::WindowModal);  // to this window only: the virtual drive's tool window stays usable
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({QStringLiteral("Log files (*.log)"), QStringLiteral("Txt files (*.txt)")});
  dialog.setDefaultSuffix(QStringLiteral("log"));
  openDialog_ = &dialog;
  abortOpenDialog_ = [&dialog] { dialog.reject(); };
  const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  openDialog_ = nullptr;
  abortOpenDialog_ = nullptr;
  if (!chosen) {
    AfterWork();
    return;
  }
  SaveLogTo(dialog.selectedFiles().first());
}

void TForm_RegisterLE::SaveLogTo(const QString& fileName) {
  TKTWSession* session = SelectedSession();
  if (session == nullptr) return;
  SaveLogResult result;
  const std::filesystem::path path(fileName.toStdU16String());
  RunWork(Text("ID_READING_LOG"), [&] { result = SaveSecurityLog(*session, path); });
  // A saved log is not announced; a log that could not be read or a file that could not be written is.
  switch (result.status) {
    case SaveLogResult::Status::Saved:
      break;
    case SaveLogResult::Status::NoLog:
    case SaveLogResult::Status::DriveNotOpened:
      prompter_.Inform(GetCatalogueText("ID_FAIL_READ_LOG"));
      break;
    case SaveLogResult::Status::FileError:
      prompter_.Inform(GetCatalogueText("ID_FAIL_SAVE_FILE"));
      break;
  }
}

// --- Registration and deletion -----------------------------------------------------------------

ModalResult TForm_RegisterLE::ConfirmDeletion(std::string_view title, std::string_view commentLabel,
                                              std::string_view comment, std::string_view question) {
  ModalResult result = ModalResult::Cancel;
  OnGuiThread([&] {
    std::unique_ptr<DeletionConfirmer> confirmer;
    if (options_.makeDeletionConfirmer) confirmer = options_.makeDeletionConfirmer(this);
#ifdef RLE_HAVE_GUI_DIALOGS
    if (!confirmer) {
      auto dialog = std::make_unique<TForm_DeleteConfirm>(this);
      openDialog_ = dialog.get();
      abortOpenDialog_ = [d = dialog.get()] { d->Abort(); };
      dialog->Prepare(title, commentLabel, comment, question);
      result = dialog->ShowModal();
      openDialog_ = nullptr;
      abortOpenDialog_ = nullptr;
      return;
    }
#endif
    if (!confirmer) confirmer = std::make_unique<PrompterDeletionConfirmer>(prompter_);
    result = confirmer->ConfirmDeletion(title, commentLabel, comment, question);
  });
  return result;
}

void TForm_RegisterLE::ButtonRegisterClick() {
  TKTWSession* session = SelectedSession();
  if (session == nullptr) return;
  TLockFlows flows(session, prompter_, *this, KeyOptionFlagsFromSettings(settings_), clockValid_);
  flows.selectRow = [this](KeyKind kind, int slot) {
    OnGuiThread([&] { ListOf(kind)->SelectRow(slot); });
  };
  const int page = PageIndex(RzPageControl1->currentWidget());
  if (page == kPageComment) {
    if (!commentRead_) return;
    FlowOutcome outcome = FlowOutcome::Refused;
    const std::string text = MemoComment->toPlainText().toStdString();
    RunWork(Text("ID_WRITING_COMMENT"), [&] { outcome = flows.WriteSsdComment(text); });
    if (session != SelectedSession()) return;
    if (outcome == FlowOutcome::Done) {
      SetTabCaption(kPageComment, false);
      Button_UpdateSSDComment->setEnabled(false);
    }
    UpdateCommonButtons();
    return;
  }
  const auto kind = ActiveKind();
  if (!kind || !KeyChangeAllowed(tablesRead_, halfDone_, KeyChange::Register)) {
    UpdateCommonButtons();
    return;
  }
  const int slot = ListOf(*kind)->SelectedRow();
  std::unique_ptr<KeyDialog> dialog;
  if (options_.makeKeyDialog) dialog = options_.makeKeyDialog(*kind, this);
#ifdef RLE_HAVE_GUI_DIALOGS
  std::function<void()> abort;
  if (!dialog) {
    switch (*kind) {
      case KeyKind::Card: {
        auto form = std::make_unique<TForm_ICCard>(this);
        abort = [f = form.get()] { f->Abort(); };
        dialog = std::move(form);
        break;
      }
      case KeyKind::UserPassword: {
        auto form = std::make_unique<TForm_UserPW>(this);
        abort = [f = form.get()] { f->Abort(); };
        dialog = std::move(form);
        break;
      }
      case KeyKind::AccessPoint: {
        auto form = std::make_unique<TForm_AP>(this);
        abort = [f = form.get()] { f->Abort(); };
        dialog = std::move(form);
        break;
      }
    }
  }
  abortOpenDialog_ = abort;
#endif
  if (!dialog) {
    UpdateCommonButtons();
    return;
  }
  if (auto* widget = dynamic_cast<QWidget*>(dialog.get())) {
    openDialog_ = widget;
    if (!abortOpenDialog_)
      if (auto* asDialog = qobject_cast<QDialog*>(widget))
        abortOpenDialog_ = [asDialog] { asDialog->done(static_cast<int>(ModalResult::Abort)); };
  }
  FlowOutcome outcome = FlowOutcome::Refused;
  RunWork(Text("ID_REGISTERING_KEY"), [&] { outcome = flows.RegisterKey(*kind, slot, *dialog); });
  openDialog_ = nullptr;
  abortOpenDialog_ = nullptr;
  dialog.reset();
  AfterFlow(session, outcome);
}

void TForm_RegisterLE::ButtonDeleteClick() {
  TKTWSession* session = SelectedSession();
  const auto kind = ActiveKind();
  if (session == nullptr || !kind || !KeyChangeAllowed(tablesRead_, halfDone_, KeyChange::Delete)) return;
  const int slot = ListOf(*kind)->SelectedRow();
  if (slot < 0) return;
  TLockFlows flows(session, prompter_, *this, KeyOptionFlagsFromSettings(settings_), clockValid_);
  FlowOutcome outcome = FlowOutcome::Refused;
  RunWork(Text("ID_DELETING_KEY"), [&] { outcome = flows.DeleteKey(*kind, slot); });
  if (session != SelectedSession()) return;
  // The last key's deletion ends the lock as All Delete does, and ends on the page All Delete ends on.
  if (outcome == FlowOutcome::Done && session->KeyCount() == 0) RzPageControl1->setCurrentIndex(kPageNFC);
  AfterFlow(session, outcome);
}

void TForm_RegisterLE::Button_AllDeleteClick(bool byUser) {
  TKTWSession* session = SelectedSession();
  if (session == nullptr || !KeyChangeAllowed(tablesRead_, halfDone_, KeyChange::AllDelete)) return;
  TLockFlows flows(session, prompter_, *this, KeyOptionFlagsFromSettings(settings_), clockValid_);
  FlowOutcome outcome = FlowOutcome::Refused;
  RunWork(Text("ID_DELETING_ALL_KEYS"), [&] { outcome = flows.AllDelete(byUser); });
  if (session != SelectedSession()) return;
  RzPageControl1->setCurrentIndex(kPageNFC);
  AfterFlow(session, outcome);
}

void TForm_RegisterLE::closeEvent(QCloseEvent* event) {
  // Drive work is never cut short; the close box is held with the rest of the input meanwhile.
  if (DriveWorkRunning()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

}  // namespace rle::gui
