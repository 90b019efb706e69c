/*
 * Shows one diagnosis in a dialog and keeps a plain text twin of it for the clipboard.
 * ShowDiagnosis sorts the findings, then builds the browser's HTML and plain_ side by side in a
 * single loop, so both carry the same findings in the same order. Texts come from the language
 * catalogue and are escaped on their way into HTML, while the plain text takes them as they are.
 * The dialog does not run a diagnosis or write a report itself: two buttons raise signals, and the
 * owner brings a new result back through ShowDiagnosis.
 */
#include "gui/dialogs/TForm_Diagnosis.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <algorithm>

#include "app/LanguageCatalogue.h"
#include "gui/common/Accessibility.h"
#include "gui/dialogs/DialogSupport.h"

namespace rle::gui {
namespace {

using diagnosis::Finding;
using diagnosis::Severity;

// Problems first: the reverse of the severities' order.
int ReadingRank(Severity severity) { return static_cast<int>(Severity::Problem) - static_cast<int>(severity); }

QString SeverityLabel(Severity severity) { return CatalogueText(diagnosis::SeverityLabelId(severity)); }

QString Say(const Sentence& sentence) { return FromUtf8(SayInCatalogue(sentence)); }

// A fix line that is a command to type keeps its leading indent in the catalogue; shown as code.
bool IsCommandLine(const QString& line) { return line.startsWith(QStringLiteral("  ")); }

// Catalogue text is escaped before it is put between the tags, or a "<" in a sentence would be
// read as markup. Where several texts go in, one arg call takes them together: chained calls would
// also replace a "%1" that happened to stand in an earlier text.
QString FindingHtml(const Finding& finding) {
  QString html = QStringLiteral("<p><b>[%1] %2</b><br>%3")
                     .arg(SeverityLabel(finding.severity).toHtmlEscaped(), Say(finding.found).toHtmlEscaped(),
                          Say(finding.checked).toHtmlEscaped());
  // An empty id means that the finding gives no reason; the label is then left out along with it.
  if (!finding.why.id.empty())
    html += QStringLiteral("<br>%1 %2")
                .arg(CatalogueText("ID_DIAG_LABEL_WHY").toHtmlEscaped(), Say(finding.why).toHtmlEscaped());
  html += QStringLiteral("</p>");
  if (!finding.fix.empty()) {
    html += QStringLiteral("<p>%1</p>").arg(CatalogueText("ID_DIAG_LABEL_FIX").toHtmlEscaped());
    for (const Sentence& line : finding.fix) {
      const QString text = Say(line);
      // The indent is tested before trimming, as it is the mark of a command. A line of two spaces
      // and "abc" gives a pre block holding "abc"; with one space it stays an ordinary paragraph.
      html += IsCommandLine(text) ? QStringLiteral("<pre>%1</pre>").arg(text.trimmed().toHtmlEscaped())
                                  : QStringLiteral("<p style=\"margin-left:12px\">%1</p>").arg(text.toHtmlEscaped());
    }
  }
  return html;
}

}  // namespace

// The pointers lead into result.findings, so they hold only while that diagnosis lives and its
// list is unchanged; do not pass a temporary and keep the answer.
std::vector<const Finding*> FindingsInReadingOrder(const diagnosis::Diagnosis& result) {
  std::vector<const Finding*> ordered;
  for (const Finding& finding : result.findings) ordered.push_back(&finding);
  // The sort must be stable to keep findings of equal severity in the order they were found. A
  // Problem has rank 0 and so comes first: ranks 2, 0, 2 become 0, 2, 2, with the two 2s in their
  // old order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Finding* a, const Finding* b) {
    return ReadingRank(a->severity) < ReadingRank(b->severity);
  });
  return ordered;
}

// Mirrors FindingHtml part for part, so a change to one belongs in the other too. Fix lines are
// trimmed and given one indent of four spaces, so a command's own indent does not show here.
QString FindingPlainText(const Finding& finding) {
  QString text =
      QStringLiteral("[%1] %2\n  %3\n").arg(SeverityLabel(finding.severity), Say(finding.found), Say(finding.checked));
  if (!finding.why.id.empty())
    text += QStringLiteral("  %1 %2\n").arg(CatalogueText("ID_DIAG_LABEL_WHY"), Say(finding.why));
  if (!finding.fix.empty()) {
    text += QStringLiteral("  %1\n").arg(CatalogueText("ID_DIAG_LABEL_FIX"));
    for (const Sentence& line : finding.fix) text += QStringLiteral("    %1\n").arg(Say(line).trimmed());
  }
  return text;
}

TForm_Diagnosis::TForm_Diagnosis(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      summary_(new QLabel(this)),
      findings_(new QTextBrowser(this)),
      copy_(new QPushButton(this)),
      runAgain_(new QPushButton(this)),
      saveReport_(new QPushButton(this)),
      close_(new QPushButton(this)) {
  setObjectName(QStringLiteral("TForm_Diagnosis"));
  MakeModalToOwner(*this);
  setWindowTitle(CatalogueText("ID_DIAG_TITLE"));
  summary_->setObjectName(QStringLiteral("LabelSummary"));
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = summary_->font();
  bold.setBold(true);
  summary_->setFont(bold);
  findings_->setObjectName(QStringLiteral("TextFindings"));
  // A click on a link must not make the browser load another page in place of the findings.
  findings_->setOpenLinks(false);
  findings_->setMinimumSize(560, 360);
  // Reachable by Tab, read line by line with the arrow keys, selectable for copying.
  findings_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  findings_->setFocusPolicy(Qt::StrongFocus);
  copy_->setObjectName(QStringLiteral("ButtonCopy"));
  runAgain_->setObjectName(QStringLiteral("ButtonRunAgain"));
  saveReport_->setObjectName(QStringLiteral("ButtonSaveReport"));
  close_->setObjectName(QStringLiteral("ButtonClose"));
  SetButtonText(copy_, CatalogueText("ID_DIAG_COPY"), u'C');
  SetButtonText(runAgain_, CatalogueText("ID_DIAG_RUN_AGAIN"), u'R');
  SetButtonText(saveReport_, CatalogueText("ID_SAVE_REPORT"), u'S');
  SetButtonText(close_, CatalogueText("ID_CLOSE"), u'L');
  close_->setDefault(true);
  // Buttons in a QDialog are auto-default unless told otherwise, and one with the focus would then
  // take Enter. With this off, Enter stays with Close.
  for (QPushButton* button : {copy_, runAgain_, saveReport_}) button->setAutoDefault(false);
  SetAccessibleTexts(findings_, CatalogueText("ID_DIAG_TITLE"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->addWidget(summary_);
  layout->addWidget(findings_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(copy_);
  buttons->addWidget(saveReport_);
  buttons->addStretch();
  buttons->addWidget(runAgain_);
  buttons->addWidget(close_);
  layout->addLayout(buttons);

  // plain_ is read at the click, so Copy gives the text of the latest ShowDiagnosis.
  connect(copy_, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(plain_); });
  connect(runAgain_, &QPushButton::clicked, this, &TForm_Diagnosis::RunAgainRequested);
  connect(saveReport_, &QPushButton::clicked, this, &TForm_Diagnosis::SaveReportRequested);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
}

// May be called again for a new result: label, browser and plain_ are replaced as a whole. Just
// the finished texts are kept, so result need not outlive the call.
void TForm_Diagnosis::ShowDiagnosis(const diagnosis::Diagnosis& result) {
  const QString summary = Say(result.summary);
  summary_->setText(summary);
  QString html;
  plain_ = summary + QStringLiteral("\n\n");
  for (const Finding* finding : FindingsInReadingOrder(result)) {
    html += FindingHtml(*finding);
    plain_ += FindingPlainText(*finding) + QStringLiteral("\n");
  }
  findings_->setHtml(html);
  SetAccessibleTexts(findings_, CatalogueText("ID_DIAG_TITLE"), summary);
  AnnounceChange(summary_, QAccessible::Alert);
}

}  // namespace rle::gui
