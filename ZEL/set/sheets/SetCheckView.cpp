/*
 * Builds the sheet's widgets once in the constructor, then copies the store's check state into
 * them whenever a store signal arrives. The three update methods nest: showIssues fills the row
 * list and ends in refresh, which sets buttons, notes and the current page and ends in
 * refreshProgress, which handles the bar and times. A signal is connected to the narrowest of them
 * that covers its change, so a progress tick does not rebuild the issue rows. The build methods
 * must run before the first update, because the updates use the widget pointers without checking
 * them. Row heights are computed apart from the row widgets, so IssueMetrics and buildIssueRow
 * have to agree.
 */
#include "ZEL/set/sheets/SetCheckView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

#include "ZEL/set/CountText.h"
#include "ZEL/set/sheets/SheetBusyIndicator.h"
#include "ZEL/set/sheets/SheetRowList.h"
#include "ZEL/set/sheets/SheetStyle.h"

namespace zel {

using SetCheck::Issue;
using SetCheck::Severity;

namespace {

constexpr int kPadding = 20;
constexpr int kColumnSpacing = 12;
constexpr int kTopRowSpacing = 10;
constexpr int kFootRowSpacing = 12;
constexpr int kProgressSpacing = 12;
constexpr int kRowPadding = 12;
constexpr int kRowSpacing = 8;
constexpr int kHeaderSpacing = 10;
constexpr int kMaxBarWidth = 420;
constexpr int kSymbolSize = 28;
constexpr int kSeveritySize = 12;
// Steps per file, so that the whole-number bar can also move within a file: with 4 files the range
// is 0 to 4000, and one file and a half stands at 1500.
constexpr int kBarSteps = 1000;
constexpr int kTwoLines = 2;
const QColor kProblemOrange(255, 149, 0);

// The values serve as page indexes of middle_, so their order must match the order in which the
// constructor adds the pages.
enum class Page { progress, issues, empty };

QFont semibold(QFont font) {
  font.setWeight(QFont::DemiBold);
  return font;
}

// The fixed parts of an issue row, measured once per sheet.
struct IssueMetrics {
  QFontMetrics title;
  QFontMetrics message;
  // Symbol, the gap of 4 that severityRow also uses, and the word "Problem". Notice rows take the
  // same width, so the titles of both kinds start at the same place.
  int severityWidth;
  int buttonHeight;
  // The font styles and weights must be those buildIssueRow gives its labels, or the reserved
  // heights would no longer fit the text.
  explicit IssueMetrics(const QWidget& host)
      : title(semibold(sheetFont(host.font(), SheetFont::body))),
        message(sheetFont(host.font(), SheetFont::callout)),
        severityWidth(kSeveritySize + 4 +
                      QFontMetrics(semibold(sheetFont(host.font(), SheetFont::caption)))
                          .horizontalAdvance(QStringLiteral("Problem"))),
        buttonHeight([&] {
          // A button that is never shown, made only to ask the current style how tall the action
          // buttons will be.
          QPushButton probe(QStringLiteral("Show Clip"));
          probe.setFont(sheetFont(host.font(), SheetFont::smallControl));
          return probe.sizeHint().height();
        }()) {}
  // Height of the text when wrapped to the width. The rectangle is about a million pixels tall so
  // that height sets no limit, and a width of zero or less is raised to 1.
  static int wrapped(const QFontMetrics& metrics, const QString& text, int width) {
    return metrics.boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20), Qt::TextWordWrap, text)
        .height();
  }
  // What the header leaves for the title: a row 700 wide with a severity column of 60 leaves 700 -
  // 60 - 10 = 630.
  int titleWidth(int width) const { return width - severityWidth - kHeaderSpacing; }
  // Adds up the same parts that buildIssueRow stacks, so a change to one needs the same change in
  // the other. With a title of 16, a message of 15 and buttons of 22, the row is 24 + 16 + 8 + 15
  // = 63 high, or 63 + 8 + 22 = 93 when it has an action.
  int height(const Issue& issue, int width) const {
    int total = 2 * kRowPadding + wrapped(title, issue.title, titleWidth(width)) + kRowSpacing +
                wrapped(message, issue.message, width);
    if (issue.clipID || issue.mediaID) total += kRowSpacing + buttonHeight;
    return total;
  }
};

// Creates the row without a parent; the list that requests it hands it to the view, which then
// owns it. The width is needed only to fix the message's height.
QWidget* buildIssueRow(const Issue& issue, const IssueMetrics& metrics, int width,
                       TimelineStore& store) {
  auto* row = new QWidget;
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, kRowPadding, 0, kRowPadding);
  column->setSpacing(kRowSpacing);
  auto* header = new QHBoxLayout;
  header->setSpacing(kHeaderSpacing);
  // Any severity other than problem is shown as a notice.
  const bool problem = issue.severity == Severity::problem;
  const QColor tint = problem ? kProblemOrange : row->palette().color(QPalette::PlaceholderText);
  auto* severity = new QWidget(row);
  severity->setFixedWidth(metrics.severityWidth);
  auto* severityRow = new QHBoxLayout(severity);
  severityRow->setContentsMargins(0, 0, 0, 0);
  severityRow->setSpacing(4);
  auto* symbol = new QLabel(severity);
  symbol->setPixmap(
      sheetSymbol(problem ? SheetSymbol::warningTriangle : SheetSymbol::infoCircle, tint)
          .pixmap(kSeveritySize));
  QLabel* word = sheetLabel(problem ? QStringLiteral("Problem") : QStringLiteral("Notice"),
                            SheetFont::caption, false, severity);
  word->setFont(semibold(word->font()));
  word->setObjectName(QStringLiteral("severity"));
  setTextColour(*word, tint);
  severityRow->addWidget(symbol);
  severityRow->addWidget(word);
  severityRow->addStretch();
  QLabel* title = sheetLabel(issue.title, SheetFont::body, false, row);
  title->setFont(semibold(title->font()));
  title->setWordWrap(true);
  header->addWidget(severity, 0, Qt::AlignTop);
  header->addWidget(title, 1, Qt::AlignTop);
  column->addLayout(header);
  QLabel* message = sheetLabel(issue.message, SheetFont::callout, true, row);
  message->setWordWrap(true);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Uses the same measurement as the row height, so the label takes exactly the space that was
  // reserved for it.
  message->setFixedHeight(IssueMetrics::wrapped(metrics.message, issue.message, width));
  column->addWidget(message);
  // Must stay the same condition as in IssueMetrics::height, which reserves space for the buttons
  // only in this case.
  if (issue.clipID || issue.mediaID) {
    auto* actions = new QHBoxLayout;
    actions->setSpacing(kHeaderSpacing);
    const auto small = [&](const QString& text, const QString& help) {
      auto* button = new QPushButton(text, row);
      button->setFont(sheetFont(button->font(), SheetFont::smallControl));
      button->setToolTip(help);
      button->setAutoDefault(false);
      actions->addWidget(button);
      return button;
    };
    if (issue.clipID) {
      QPushButton* show =
          small(QStringLiteral("Show Clip"),
                QStringLiteral("Close this check and reveal the clip in the list and inspector."));
      // The handler holds its own copy of the issue, so a click does not depend on the list the
      // row was built from. Deleting the button with its row also ends the connection.
      QObject::connect(show, &QPushButton::clicked, &store,
                       [&store, issue] { store.revealSetCheckIssue(issue); });
    }
    if (issue.mediaID) {
      QPushButton* repair = small(QStringLiteral("Repair Media…"),
                                  QStringLiteral("Open media repair to review replacement files."));
      QObject::connect(repair, &QPushButton::clicked, &store,
                       [&store, issue] { store.repairSetCheckIssue(issue); });
    }
    actions->addStretch();
    column->addLayout(actions);
  }
  // Takes up any spare height, which keeps the contents at the top of the row.
  column->addStretch();
  return row;
}

}  // namespace

// Lays out the sheet from top to bottom, connects the store and then fills in the current state.
SetCheckView::SetCheckView(TimelineStore& store, int deckCount, QWidget* parent)
    : QDialog(parent), store_(store), deckCount_(deckCount) {
  setWindowTitle(QStringLiteral("Check Set"));
  setWindowModality(Qt::WindowModal);
  setFixedSize(kWidth, kHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kColumnSpacing);
  buildTop(*column);
  // Pages go in as progress, issues, empty, matching Page.
  middle_ = new QStackedWidget(this);
  middle_->addWidget(buildProgress());
  issues_ = new SheetRowList(this);
  middle_->addWidget(issues_);
  middle_->addWidget(buildEmptyState());
  column->addWidget(middle_, 1);
  column->addWidget(sheetDivider(Qt::Horizontal, this));
  buildFoot(*column);

  // These three signals can affect the buttons, the footnote and the choice of page, so they share
  // the full refresh.
  for (auto changed :
       {&TimelineStore::setCheckWorkingChanged, &TimelineStore::setCheckDeepScanChanged,
        &TimelineStore::setCheckMessageChanged}) {
    connect(&store_, changed, this, &SetCheckView::refresh);
  }
  connect(&store_, &TimelineStore::setCheckProgressChanged, this, &SetCheckView::refreshProgress);
  connect(&store_, &TimelineStore::setCheckResultChanged, this, &SetCheckView::showIssues);
  // Calls the base class directly: this class's own reject would ask the store to close the check
  // a second time.
  connect(&store_, &TimelineStore::setCheckVisibleChanged, this, [this] {
    if (!store_.setCheckVisible()) QDialog::reject();
  });
  // Signals report only later changes, so the state that already exists is read here. This one
  // call runs all three updates.
  showIssues();
}

void SetCheckView::buildTop(QVBoxLayout& column) {
  column.addWidget(sheetLabel(QStringLiteral("Check Set"), SheetFont::title2, false, this));
  column.addWidget(sheetLabel(subtitle(deckCount_), SheetFont::callout, true, this));
  auto* actions = new QHBoxLayout;
  actions->setSpacing(kTopRowSpacing);
  quick_ = new QPushButton(QStringLiteral("Quick check"), this);
  quick_->setToolTip(QStringLiteral("Check the arrangement, file access, and media metadata."));
  deep_ = new QPushButton(QStringLiteral("Deep scan"), this);
  deep_->setToolTip(
      QStringLiteral("Read each source from beginning to end to check for decoding errors. This "
                     "may take several minutes."));
  // Push buttons in a dialog are auto-default unless told otherwise, and the Return key could then
  // start a check.
  for (QPushButton* button : {quick_, deep_}) button->setAutoDefault(false);
  // Both buttons pass the deck count given at construction, the same one the subtitle shows.
  connect(quick_, &QPushButton::clicked, this, [this] { store_.checkSet(deckCount_, false); });
  connect(deep_, &QPushButton::clicked, this, [this] { store_.checkSet(deckCount_, true); });
  busy_ = new SheetBusyIndicator(this);
  busy_->setAccessibleName(QStringLiteral("Checking set"));
  summary_ = sheetLabel(QString(), SheetFont::caption, true, this);
  summary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  summary_->setWordWrap(true);
  summary_->setMaximumHeight(kTwoLines * summary_->fontMetrics().lineSpacing());
  actions->addWidget(quick_);
  actions->addWidget(deep_);
  actions->addStretch();
  actions->addWidget(busy_);
  actions->addWidget(summary_);
  column.addLayout(actions);
  column.addWidget(sheetDivider(Qt::Horizontal, this));
}

QWidget* SetCheckView::buildProgress() {
  auto* page = new QWidget(this);
  auto* stack = new QVBoxLayout(page);
  stack->setContentsMargins(kPadding, 0, kPadding, 0);
  stack->setSpacing(kProgressSpacing);
  stack->addStretch();
  auto* symbol = new QLabel(page);
  symbol->setPixmap(
      sheetSymbol(SheetSymbol::magnifyingGlass, palette().color(QPalette::PlaceholderText))
          .pixmap(kSymbolSize));
  symbol->setAlignment(Qt::AlignCenter);
  headline_ = sheetLabel(QString(), SheetFont::body, false, page);
  headline_->setFont(semibold(headline_->font()));
  sourceTitle_ = sheetLabel(QString(), SheetFont::callout, false, page);
  sourceTitle_->setWordWrap(true);
  // A long source name is cut off after two lines; refreshProgress puts the full name in the
  // tooltip.
  sourceTitle_->setMaximumHeight(kTwoLines * sourceTitle_->fontMetrics().lineSpacing());
  bar_ = new QProgressBar(page);
  bar_->setMaximumWidth(kMaxBarWidth);
  bar_->setTextVisible(false);
  files_ = sheetLabel(QString(), SheetFont::caption, true, page);
  trackProgress_ = sheetLabel(QString(), SheetFont::callout, true, page);
  // Digits of one width, so the time does not jitter as it counts.
  QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The system's fixed-width font brings its own size, so it takes over the callout size the label
  // already had.
  digits.setPointSizeF(trackProgress_->font().pointSizeF());
  trackProgress_->setFont(digits);
  for (QLabel* label : {headline_, sourceTitle_, files_, trackProgress_})
    label->setAlignment(Qt::AlignCenter);
  stack->addWidget(symbol);
  stack->addWidget(headline_);
  stack->addWidget(sourceTitle_);
  stack->addWidget(bar_, 0, Qt::AlignHCenter);
  stack->addWidget(files_);
  stack->addWidget(trackProgress_);
  stack->addStretch();
  return page;
}

QWidget* SetCheckView::buildEmptyState() {
  const SheetEmptyState empty = sheetEmptyState(this);
  emptyIcon_ = empty.icon;
  emptyText_ = empty.text;
  return empty.widget;
}

void SetCheckView::buildFoot(QVBoxLayout& column) {
  footnote_ = sheetLabel(QString(), SheetFont::caption, true, this);
  footnote_->setWordWrap(true);
  column.addWidget(footnote_);
  auto* foot = new QHBoxLayout;
  foot->setSpacing(kFootRowSpacing);
  message_ = sheetLabel(QString(), SheetFont::caption, true, this);
  message_->setWordWrap(true);
  // The height is reserved even when there is no message, so the foot does not move when one
  // appears.
  message_->setFixedHeight(kTwoLines * message_->fontMetrics().lineSpacing());
  // Ignored makes the layout disregard the text's own width; the message gets what the close
  // button leaves, and a long one cannot push that button aside.
  message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  close_ = new QPushButton(this);
  close_->setAutoDefault(false);
  // Takes the same path as Escape, so the store is told in both cases.
  connect(close_, &QPushButton::clicked, this, &SetCheckView::reject);
  foot->addWidget(message_, 1);
  foot->addWidget(close_);
  column.addLayout(foot);
}

QString SetCheckView::subtitle(int deckCount) {
  return QStringLiteral("Entire set, from the beginning · ") + countOf(deckCount, "deck", "decks");
}

QString SetCheckView::trackTime(double seconds) {
  // The last bound is 2 to the power 63, the first double too large for a long long. Converting
  // it, an infinity or a NaN would be undefined behaviour, so such values get the dash.
  if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9223372036854775808.0)
    return QStringLiteral("—");
  // Cuts off the fraction and does not fold minutes into hours: 3605.2 becomes 3605, then 60 and
  // 5, shown as "60:05".
  const auto whole = static_cast<long long>(seconds);
  return QString::number(whole / 60) + QLatin1Char(':') +
         QString::number(whole % 60).rightJustified(2, '0');
}

// Counts the problems and takes the remaining issues as notices, so 5 issues with 2 problems give
// 2 and 3. A deep scan reports the sources it decoded, a quick check those it checked.
QString SetCheckView::summary(const SetCheck::Result& result) {
  const auto problems =
      std::count_if(result.issues.cbegin(), result.issues.cend(),
                    [](const Issue& issue) { return issue.severity == Severity::problem; });
  const int sources = result.deepScan ? result.decodedMediaCount : result.checkedMediaCount;
  return (result.deepScan ? QStringLiteral("Deep scan · ") : QStringLiteral("Quick check · ")) +
         countOf(problems, "problem", "problems") + QStringLiteral(" · ") +
         countOf(result.issues.size() - problems, "notice", "notices") + QStringLiteral(" · ") +
         countOf(sources, "source", "sources") +
         (result.deepScan ? QStringLiteral(" fully decoded") : QStringLiteral(" checked"));
}

double SetCheckView::filesDone(const SetCheck::Progress& progress) {
  double fraction = 0;
  // The fraction stays 0 while position or duration is unknown, which also rules out dividing by
  // zero.
  if (std::isfinite(progress.positionSeconds) && std::isfinite(progress.durationSeconds) &&
      progress.durationSeconds > 0) {
    fraction = std::clamp(progress.positionSeconds / progress.durationSeconds, 0.0, 1.0);
  }
  // With 2 of 5 files finished and the third at 30 of 120 seconds, the result is 2.25. The upper
  // bound matters once all 5 are finished but a position is still present: 5 + 1 is held at 5. A
  // negative total counts as 0.
  return std::clamp(progress.completedFiles + fraction, 0.0,
                    double(std::max(progress.totalFiles, 0)));
}

// The store goes first. If its visibility signal has hidden the dialog by the time the call
// returns, the check below keeps the base class from rejecting it again.
void SetCheckView::reject() {
  store_.closeSetCheck(false);
  if (isVisible()) QDialog::reject();
}

void SetCheckView::refresh() {
  const bool working = store_.setCheckWorking();
  const std::optional<SetCheck::Result>& result = store_.setCheckResult();
  quick_->setEnabled(!working);
  deep_->setEnabled(!working);
  busy_->setVisible(working);
  // An earlier result may still be present while a new check runs, so its summary is hidden until
  // the work ends.
  summary_->setVisible(!working && result);
  summary_->setText(result ? summary(*result) : QString());
  // A result states its own mode; the store's mode counts only while there is no result.
  const bool deep = result ? result->deepScan : store_.setCheckDeepScan();
  footnote_->setText(
      deep
          ? QStringLiteral(
                "Deep scan decodes each source\u2019s first audio or video track from beginning to "
                "end. Play still checks live deck and output state. Picture/sound quality and "
                "audio/video latency are not tested.")
          : QStringLiteral(
                "Quick check covers file access, media metadata, and the arrangement. Deep scan "
                "also reads each source from beginning to end. Play still checks live deck and "
                "output state; audio/video latency is not tested."));
  message_->setText(store_.setCheckMessage());
  message_->setToolTip(store_.setCheckMessage());
  close_->setText(working ? QStringLiteral("Cancel and Close") : QStringLiteral("Close"));
  const bool listed = result && !result->issues.isEmpty();
  // A running check wins over any result. A result without issues and no result at all share the
  // empty page and differ by the icon and text set below.
  middle_->setCurrentIndex(int(working ? Page::progress : listed ? Page::issues : Page::empty));
  const QColor dim = palette().color(QPalette::PlaceholderText);
  emptyIcon_->setPixmap(
      sheetSymbol(result ? SheetSymbol::checkmarkCircle : SheetSymbol::documentSearch, dim)
          .pixmap(kSymbolSize));
  emptyText_->setText(result ? QStringLiteral("No issues found in these checks")
                             : QStringLiteral("Check the set for media and arrangement issues."));
  // The headline depends on the scan mode, so the progress page is updated along with the rest.
  refreshProgress();
}

void SetCheckView::refreshProgress() {
  const bool deep = store_.setCheckDeepScan();
  headline_->setText(deep ? QStringLiteral("Deep scan in progress")
                          : QStringLiteral("Checking media and arrangement…"));
  const std::optional<SetCheck::Progress>& progress = store_.setCheckProgress();
  sourceTitle_->setVisible(progress.has_value());
  // Without a known total there is nothing to count. The test also avoids the range 0 to 0, which
  // a QProgressBar shows as an endless busy bar.
  const bool counting = progress && progress->totalFiles >= 1;
  bar_->setVisible(counting);
  files_->setVisible(counting);
  // Track time is shown only for a deep scan with a usable duration, and only while a file is
  // still unfinished.
  const bool timed = progress && deep && std::isfinite(progress->durationSeconds) &&
                     progress->durationSeconds > 0 &&
                     progress->completedFiles < progress->totalFiles;
  trackProgress_->setVisible(timed);
  // Texts from the last progress may remain in the labels, but all that depend on it were hidden
  // above.
  if (!progress) return;
  sourceTitle_->setText(progress->sourceTitle);
  sourceTitle_->setToolTip(progress->sourceTitle);
  if (counting) {
    // The range comes before the value, because QProgressBar ignores a value outside its present
    // range. For 3 files with 1.25 done, the range is 3000 and the value 1250.
    bar_->setRange(0, progress->totalFiles * kBarSteps);
    bar_->setValue(static_cast<int>(filesDone(*progress) * kBarSteps));
    files_->setText(QString::number(progress->completedFiles) + QStringLiteral(" of ") +
                    QString::number(progress->totalFiles) + QStringLiteral(" files finished"));
  }
  if (timed) {
    trackProgress_->setText(QStringLiteral("Track progress ") +
                            trackTime(progress->positionSeconds) + QStringLiteral(" / ") +
                            trackTime(progress->durationSeconds));
  }
}

// Also runs when the result is cleared: the list then gets zero rows, which drops the old ones.
void SetCheckView::showIssues() {
  const std::optional<SetCheck::Result>& result = store_.setCheckResult();
  const QList<Issue> issues = result ? result->issues : QList<Issue>();
  // Measured anew for each result and shared by both functions below. The list keeps those
  // functions and calls them on later scrolls and resizes, so they hold the metrics and the issue
  // list by value and not by reference to this call.
  auto metrics = std::make_shared<IssueMetrics>(*this);
  issues_->setRows(
      static_cast<int>(issues.size()),
      [issues, metrics](int row, int width) { return metrics->height(issues[row], width); },
      [this, issues, metrics](int row, int width) {
        return buildIssueRow(issues[row], *metrics, width, store_);
      });
  // Comes after the rows are set, so the issues page is already filled when it is chosen.
  refresh();
}

}  // namespace zel
