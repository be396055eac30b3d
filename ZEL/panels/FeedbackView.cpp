/*
 * Builds the bug report sheet once, then only updates its state. The constructor lays out header
 * and form, and buildForm decides from the service endpoint whether the one action button sends
 * the report or saves it to a file. Both routes leave their outcome in status_ and statusOk_ and
 * call refresh, the single place that carries this state into the widgets. A send ends later, in a
 * callback, with sending_ covering the time between; a save is over before saveReport returns.
 */
#include "ZEL/panels/FeedbackView.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ZEL/engine/BugReport.h"
#include "ZEL/engine/EngineModel.h"
#include "ZEL/files/AtomicFileWrite.h"
#include "ZEL/set/sheets/SheetBusyIndicator.h"
#include "ZEL/set/sheets/SheetStyle.h"
#include "ZEL/window/Colours.h"
#include "ZEL/window/ViewFactory.h"

namespace zel {
namespace {

constexpr int kHeaderInset = 16;
constexpr int kHeaderSpacing = 10;
constexpr int kBodyInset = 20;
constexpr int kBodySpacing = 14;
constexpr int kGroupSpacing = 4;
constexpr int kSendRowSpacing = 12;
constexpr int kEditorMinHeight = 140;

// A caption over its field.
QVBoxLayout* group(const QString& caption, QWidget* field, QWidget* parent) {
  // The layout starts without a parent and is adopted by the caller's addLayout. The caption and
  // the field belong to a widget, not to this layout, which only places them.
  auto* column = new QVBoxLayout;
  column->setSpacing(kGroupSpacing);
  column->addWidget(sheetLabel(caption, SheetFont::caption, true, parent));
  column->addWidget(field);
  return column;
}

}  // namespace

FeedbackView::FeedbackView(EngineModel& engine, QWidget* parent)
    : QDialog(parent), engine_(engine) {
  setWindowTitle(QStringLiteral("Report a Bug"));
  setWindowModality(Qt::WindowModal);
  setMinimumSize(kMinWidth, kMinHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(kHeaderInset, kHeaderInset, kHeaderInset, kHeaderInset);
  header->setSpacing(kHeaderSpacing);
  header->addWidget(sheetLabel(QStringLiteral("Report a Bug"), SheetFont::headline, false, this));
  header->addStretch();
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  // Buttons in a dialog are auto-default: with the focus on it, Done would take over from send_ as
  // the button that Return presses.
  done->setAutoDefault(false);
  connect(done, &QPushButton::clicked, this, &QDialog::reject);
  header->addWidget(done);
  column->addLayout(header);
  column->addWidget(sheetDivider(Qt::Horizontal, this));

  // The form has to exist before refresh runs, which uses send_, busy_ and statusLine_ unchecked;
  // they are null until buildForm sets them.
  buildForm(*sheetScrollColumn(*column, this, kBodyInset, kBodySpacing));
  refresh();
}

FeedbackView::~FeedbackView() = default;

void FeedbackView::buildForm(QVBoxLayout& form) {
  QWidget* body = form.parentWidget();
  // Without a service there is nobody to reply and nowhere to send to.
  const BugReportSettings& settings = engine_.bugReportSettings();
  // Decided once for the life of the sheet. The intro, the button's caption and the slot it calls
  // all follow this one value, so they cannot disagree.
  const bool sendable = bugReportUrl(settings.endpoint).has_value();
  QLabel* intro =
      sheetLabel(sendable ? QStringLiteral("We'll reply from ") + settings.replyAddress +
                                QStringLiteral(" to the address you type.")
                          : QString::fromUtf8(kBugReportNotSentHere),
                 SheetFont::body, true, body);
  intro->setWordWrap(true);
  form.addWidget(intro);

  // The stored address goes in through the constructor, before textChanged is connected, so
  // loading it does not write it back.
  email_ = new QLineEdit(engine_.settings().value(kEmailKey).toString(), body);
  email_->setPlaceholderText(QStringLiteral("you@example.com"));
  email_->setAccessibleName(QStringLiteral("reply email"));
  // Each edit is stored at once, so the address outlives a sheet that is closed without sending.
  // Clearing the field stores an empty address.
  connect(email_, &QLineEdit::textChanged, this,
          [this](const QString& text) { engine_.settings().setValue(kEmailKey, text); });
  form.addLayout(group(QStringLiteral("reply email"), email_, body));

  message_ = new QPlainTextEdit(body);
  message_->setAccessibleName(QStringLiteral("what happened"));
  message_->setMinimumHeight(kEditorMinHeight);
  message_->setFont(sheetFont(message_->font(), SheetFont::body));
  message_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { padding: 4px; border-radius: 6px; "
                     "border: 1px solid palette(mid); background: palette(base); }"));
  form.addLayout(group(QStringLiteral("what happened"), message_, body));

  // The label keeps the summary as it was when the sheet was built; saveReport asks the engine for
  // it again when it writes the file.
  QLabel* booth = sheetLabel(engine_.boothSummary(), SheetFont::callout, true, body);
  booth->setFont(sheetMonoFont(SheetFont::callout));
  booth->setWordWrap(true);
  booth->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  form.addLayout(group(QStringLiteral("this booth (sent with the report)"), booth, body));

  auto* sendRow = new QHBoxLayout;
  sendRow->setSpacing(kSendRowSpacing);
  send_ = new QPushButton(sendable ? QStringLiteral("Send") : QStringLiteral("Save Report…"), body);
  send_->setDefault(true);
  // Both slots take no arguments and have the same type, so the choice can be made inside one
  // connect.
  connect(send_, &QPushButton::clicked, this,
          sendable ? &FeedbackView::send : &FeedbackView::saveReport);
  busy_ = new SheetBusyIndicator(body);
  busy_->setAccessibleName(QStringLiteral("Sending"));
  sendRow->addWidget(send_);
  sendRow->addWidget(busy_);
  sendRow->addStretch();
  form.addLayout(sendRow);

  statusLine_ = sheetLabel(QString(), SheetFont::callout, false, body);
  QFont font = statusLine_->font();
  font.setWeight(QFont::Medium);
  statusLine_->setFont(font);
  statusLine_->setWordWrap(true);
  form.addWidget(statusLine_);
}

// The busy state is set before the engine is called, so a result delivered during that call would
// still be the last word. Clearing status_ takes the previous outcome off the screen while the new
// report is under way.
void FeedbackView::send() {
  sending_ = true;
  status_.reset();
  refresh();
  // The result may arrive after the dialog is destroyed. The guarded pointer is null by then,
  // where a captured `this` would dangle.
  const QPointer<FeedbackView> sheet(this);
  engine_.sendBugReport(email_->text(), message_->toPlainText(),
                        [sheet](const BugReportResult& result) {
                          if (!sheet) return;
                          sheet->sending_ = false;
                          sheet->statusOk_ = result.sent;
                          sheet->status_ = result.text;
                          sheet->refresh();
                        });
}

void FeedbackView::saveReport() {
  // The description is checked before the chooser opens, so nobody picks a file for a report that
  // has no words in it.
  const QString description = bugReportDescription(message_->toPlainText());
  statusOk_ = false;
  if (description.isEmpty()) {
    status_ = QString::fromUtf8(kBugReportNeedWords);
    refresh();
    return;
  }
  const QString path = saveChooser_
                           ? saveChooser_()
                           : QFileDialog::getSaveFileName(
                                 this, QStringLiteral("Save Report"),
                                 QDir::home().filePath(QStringLiteral("ZEL bug report.txt")),
                                 QStringLiteral("Text (*.txt)"));
  // A cancelled save dialog gives an empty path: nothing is written and no failure is announced.
  if (path.isEmpty()) return;
  const QByteArray text =
      bugReportText(email_->text(), description, engine_.boothSummary()).toUtf8();
  // The optional holds a failure, so an empty one means success. Its text is not shown; the status
  // line names the path instead.
  const std::optional<QString> failure = writeFileAtomically(path, text);
  statusOk_ = !failure.has_value();
  status_ = statusOk_ ? QStringLiteral("Saved to %1.").arg(path)
                      : QStringLiteral("Could not save the report to %1.").arg(path);
  refresh();
}

// Must follow every change of sending_, status_ or statusOk_ that the user should see. The
// disabled button keeps a second click from starting another report while one is under way, and
// the status line takes no room until there is an outcome.
void FeedbackView::refresh() {
  send_->setEnabled(!sending_);
  busy_->setVisible(sending_);
  statusLine_->setVisible(status_.has_value());
  statusLine_->setText(status_.value_or(QString()));
  setTextColour(*statusLine_, statusOk_ ? mintColour() : orangeColour());
}

void registerFeedbackSheet() {
  registerSheet(SheetKind::Feedback, [](EngineModel& engine, QWidget* parent) -> QDialog* {
    return new FeedbackView(engine, parent);
  });
}

}  // namespace zel
