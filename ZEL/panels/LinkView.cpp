/*
 * Shows the state of the Link server and the controls for it. Everything leads to refresh, which
 * updates the header in place and builds the body anew from the engine's current values, so no
 * body widget has to be tracked or patched. Engine signals, the buttons, the address chooser and
 * showing the sheet all end there; those that may go with a changed network call readAddresses
 * first. Of the data on show, only addresses_ and chosenAddress_ are kept here, and the rest is
 * read from the engine each time.
 */
#include "ZEL/panels/LinkView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/set/sheets/SheetStyle.h"
#include "ZEL/window/Colours.h"
#include "ZEL/window/ViewFactory.h"

namespace zel {
namespace {

constexpr int kHeaderInset = 16;
constexpr int kHeaderSpacing = 10;
constexpr int kBodyInset = 20;
constexpr int kBodySpacing = 16;
constexpr int kRunningSpacing = 14;
constexpr int kCodeRowSpacing = 16;
constexpr int kDot = 9;
constexpr int kQrInset = 8;
constexpr qreal kQrCorner = 8;
constexpr qreal kCodePoints = 34;

// These texts hold characters beyond Latin-1, such as the dash, so they are read with fromUtf8
// where they are used.
const char* const kStoppedText =
    "Starts a small web server on this computer. Scan its QR with a phone\u2019s camera to cover "
    "extra decks \u2014 1 View stands in for a missing CDJ while a two-channel controller such as "
    "an FLX4 keeps decks 1\u20132.";
const char* const kRunningText =
    "Scan the QR with the phone\u2019s camera: it opens the surface page in the phone\u2019s "
    "browser, already paired. A laptop opens a browser address below, also paired; native "
    "clients take the zellink address and the code. Several networks: pick the one the phone "
    "is on.";
const char* const kNoAddressText =
    "No Wi-Fi or Ethernet address. Join a network, or share this computer\u2019s connection and "
    "put the phone on it. Link-local (169.254) addresses are not shown \u2014 a phone cannot "
    "reach them.";

// Only exactly 1 takes the singular: 0 gives "0 surfaces connected". The plural just adds an "s",
// and both noun and rest are read as Latin-1, so neither may hold UTF-8 text.
QString counted(int64_t count, const char* noun, const char* rest) {
  return QString::number(count) + QLatin1Char(' ') + QLatin1String(noun) +
         (count == 1 ? QString() : QStringLiteral("s")) + QLatin1String(rest);
}

QLabel* wrapped(const QString& text, SheetFont style, QWidget* parent) {
  QLabel* label = sheetLabel(text, style, false, parent);
  label->setWordWrap(true);
  return label;
}

QLabel* selectableLink(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // By default QLabel guesses whether a text is rich text. Plain text shows the link character for
  // character, as it has to be typed or copied.
  label->setTextFormat(Qt::PlainText);
  label->setFont(sheetMonoFont(SheetFont::body));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// Callout, medium weight, red.
QLabel* alert(const QString& text, QWidget* parent) {
  QLabel* label = wrapped(text, SheetFont::callout, parent);
  QFont font = label->font();
  font.setWeight(QFont::Medium);
  label->setFont(font);
  setTextColour(*label, redColour());
  return label;
}

// Later: the button that asked for the refresh may be among them.
void clearColumn(QVBoxLayout& column) {
  // Taking item 0 until none is left empties the column without any index shifting under the loop.
  while (QLayoutItem* item = column.takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Deletion waits for the event loop, so the old widget is hidden now; otherwise it could
      // still be seen along with its replacement.
      widget->hide();
      widget->deleteLater();
    }
    // takeAt hands the item over to the caller. Deleting it frees the layout's wrapper and not the
    // widget, which is dealt with above.
    delete item;
  }
}

}  // namespace

LinkView::LinkView(EngineModel& engine, QWidget* parent, AddressReader reader)
    : QDialog(parent), engine_(engine), addressReader_(std::move(reader)) {
  setWindowTitle(QStringLiteral("Link"));
  setWindowModality(Qt::WindowModal);
  setMinimumSize(kMinWidth, kMinHeight);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildHeader(*column);
  column->addWidget(sheetDivider(Qt::Horizontal, this));

  bodyColumn_ = sheetScrollColumn(*column, this, kBodyInset, kBodySpacing);
  body_ = bodyColumn_->parentWidget();

  // These signals share one signature, which lets a single list hold them. They say nothing about
  // the network, so they redraw with the addresses already read.
  for (auto changed : {&EngineModel::linkSurfacesChanged, &EngineModel::linkRejectedChanged,
                       &EngineModel::linkLocksChanged, &EngineModel::linkErrorChanged,
                       &EngineModel::linkPairingCodeChanged, &EngineModel::runningChanged}) {
    connect(&engine_, changed, this, &LinkView::refresh);
  }
  connect(&engine_, &EngineModel::linkPortChanged, this, [this] {
    readAddresses();
    refresh();
  });
  // No addresses have been read at this point. This first body is replaced in showEvent, which
  // reads them.
  refresh();
}

LinkView::~LinkView() = default;

void LinkView::buildHeader(QVBoxLayout& column) {
  auto* header = new QHBoxLayout;
  header->setContentsMargins(kHeaderInset, kHeaderInset, kHeaderInset, kHeaderInset);
  header->setSpacing(kHeaderSpacing);
  dot_ = new QLabel(this);
  header->addWidget(dot_, 0, Qt::AlignVCenter);
  header->addWidget(sheetLabel(QStringLiteral("Link"), SheetFont::headline, false, this), 0,
                    Qt::AlignVCenter);
  state_ = sheetLabel(QString(), SheetFont::caption, false, this);
  header->addWidget(state_, 0, Qt::AlignVCenter);
  header->addStretch();
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  // Leaves Return to the body's toggle button, which is the default one.
  done->setAutoDefault(false);
  connect(done, &QPushButton::clicked, this, &QDialog::reject);
  header->addWidget(done, 0, Qt::AlignVCenter);
  column.addLayout(header);
}

QString LinkView::surfacesText(int64_t surfaces) {
  return counted(surfaces, "surface", " connected");
}

QString LinkView::rejectedText(int64_t rejected) {
  return counted(rejected, "connection", " refused for a wrong code");
}

// Any port below 1 counts as not running, here as in refresh and refreshHeader, so the button does
// what its caption says. The refresh at the end does not rely on a signal: a start that changes no
// port still gets a redraw. It also replaces the very button whose click is being handled, which
// works because clearColumn defers deletion.
void LinkView::toggleLink() {
  if (engine_.linkPort() < 1) {
    engine_.startLink();
  } else {
    engine_.stopLink();
  }
  readAddresses();
  refresh();
}

// The engine model restarts a running server with the new code.
void LinkView::newCode() {
  engine_.renewPairingCode();
  readAddresses();
  refresh();
}

void LinkView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system, for instance when a minimised window is
  // restored. Only a show made by the program reads the addresses again.
  if (event->spontaneous()) return;
  readAddresses();
  refresh();
}

// The reader must be callable, as an empty std::function would throw here. Its list stays in use
// until the next read, so a redraw in between costs no network query.
void LinkView::readAddresses() {
  addresses_ = addressReader_();
}

// The body is built afresh as one widget, shown at once over the old one.
void LinkView::refresh() {
  refreshHeader();
  clearColumn(*bodyColumn_);
  // The old content was only scheduled for deletion, so for a moment both are children of body_;
  // the column holds just the new one.
  auto* content = new QWidget(body_);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kBodySpacing);
  const bool running = engine_.linkPort() >= 1;
  if (running) {
    auto* block = new QVBoxLayout;
    block->setSpacing(kRunningSpacing);
    column->addLayout(block);
    fillRunningBlock(*block, content);
  } else {
    QLabel* intro = wrapped(QString::fromUtf8(kStoppedText), SheetFont::body, content);
    makeSecondary(*intro);
    column->addWidget(intro);
  }
  // Outside the running branch, so the error of a failed start shows in the stopped sheet too.
  if (engine_.linkError()) column->addWidget(alert(*engine_.linkError(), content));
  auto* toggle = new QPushButton(
      running ? QStringLiteral("Stop link") : QStringLiteral("Start link"), content);
  toggle->setDefault(true);
  // Starting needs a running engine, but stopping does not: with the engine stopped, port 0
  // disables the button, while a port of 5000 keeps "Stop link" available.
  toggle->setEnabled(engine_.running() || engine_.linkPort() != 0);
  connect(toggle, &QPushButton::clicked, this, &LinkView::toggleLink);
  column->addWidget(toggle, 0, Qt::AlignLeft);
  bodyColumn_->addWidget(content);
  content->show();
  // The links do not wrap: the sheet grows to show them whole, so that the
  // texts, which wrap at the sheet's width, stay in view as well.
  const int least = content->minimumSizeHint().width() + 2 * kBodyInset +
                    style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Content at least 600 wide with a scroll bar of 16 gives 600 + 2 * 20 + 16 = 656, which becomes
  // the minimum. At 400 the sum is 456 and kMinWidth, 520, holds. Since the value is set on every
  // refresh, the limit falls again once long links are gone.
  setMinimumWidth(std::max(kMinWidth, least));
}

void LinkView::refreshHeader() {
  const bool running = engine_.linkPort() >= 1;
  const QColor colour = running ? mintColour() : palette().color(QPalette::PlaceholderText);
  dot_->setPixmap(sheetDot(kDot, colour));
  state_->setText(running ? surfacesText(engine_.linkSurfaces()) : QStringLiteral("not running"));
  setTextColour(*state_, colour);
}

// The code comes first, so the sheet shows it at its smallest size.
void LinkView::fillRunningBlock(QVBoxLayout& column, QWidget* parent) {
  addCodeRow(column, parent);
  QLabel* scan = wrapped(QString::fromUtf8(kRunningText), SheetFont::body, parent);
  makeSecondary(*scan);
  column.addWidget(scan);
  const std::optional<QString> link = currentPhoneLink();
  const std::optional<QString> pageLink = currentQrLink();
  // The QR holds the browser link, not the zellink address printed beneath it. A link that cannot
  // be made into a symbol gives no image.
  const std::optional<QImage> image = pageLink ? qrImage(*pageLink, kQrPoints) : std::nullopt;
  // Three outcomes: the QR with its chooser and link, the advice on joining a network when no
  // address is known, or neither when addresses exist but a link or the image could not be made.
  // The browser addresses below appear in the first and last case alike.
  if (link && image) {
    column.addWidget(qrView(*image, parent), 0, Qt::AlignLeft);
    addAddressChooser(column, parent);
    column.addWidget(selectableLink(*link, parent));
  } else if (addresses_.isEmpty()) {
    QLabel* none = wrapped(QString::fromUtf8(kNoAddressText), SheetFont::body, parent);
    setTextColour(*none, orangeColour());
    column.addWidget(none);
  }
  if (!addresses_.isEmpty()) {
    column.addWidget(sheetLabel(QStringLiteral("Browser addresses (laptop):"), SheetFont::caption,
                                true, parent));
    for (const QString& address : addresses_) {
      column.addWidget(
          selectableLink(browserLink(address, engine_.linkPort(), engine_.linkPairingCode(),
                                     engine_.linkPairingKey()),
                         parent));
    }
  }
  if (engine_.linkRejected() >= 1)
    column.addWidget(alert(rejectedText(engine_.linkRejected()), parent));
  for (const QString& lock : engine_.linkLocks()) column.addWidget(alert(lock, parent));
}

void LinkView::addCodeRow(QVBoxLayout& column, QWidget* parent) {
  auto* codeRow = new QHBoxLayout;
  codeRow->setSpacing(kCodeRowSpacing);
  auto* codeColumn = new QVBoxLayout;
  codeColumn->setSpacing(2);
  codeColumn->addWidget(
      sheetLabel(QStringLiteral("pairing code"), SheetFont::caption, true, parent));
  QLabel* code = sheetLabel(engine_.linkPairingCode(), SheetFont::body, false, parent);
  QFont codeFont = sheetMonoFont(SheetFont::body, QFont::Bold);
  // Replaces the body size that sheetMonoFont chose and keeps its family and weight, so the code
  // can be read from a distance.
  codeFont.setPointSizeF(kCodePoints);
  code->setFont(codeFont);
  code->setAccessibleName(QStringLiteral("pairing code"));
  setTextColour(*code, orangeColour());
  codeColumn->addWidget(code);
  codeRow->addLayout(codeColumn);
  auto* renew = new QPushButton(QStringLiteral("New code"), parent);
  renew->setAutoDefault(false);
  connect(renew, &QPushButton::clicked, this, &LinkView::newCode);
  codeRow->addWidget(renew, 0, Qt::AlignVCenter);
  codeRow->addStretch();
  column.addLayout(codeRow);
}

// With more than one address, the one the QR names is picked here.
void LinkView::addAddressChooser(QVBoxLayout& column, QWidget* parent) {
  if (addresses_.size() < 2) return;
  auto* row = new QHBoxLayout;
  row->setSpacing(kCodeRowSpacing);
  row->addWidget(sheetLabel(QStringLiteral("QR address"), SheetFont::caption, true, parent));
  auto* chooser = new QComboBox(parent);
  chooser->setAccessibleName(QStringLiteral("QR address"));
  chooser->addItems(addresses_);
  // Done before the connect, and textActivated reports only the user's own choices, so presetting
  // the box cannot set off another refresh.
  chooser->setCurrentText(qrAddress());
  connect(chooser, &QComboBox::textActivated, this, [this](const QString& address) {
    // Kept in the sheet, since refresh throws this box away and the next one is preset from it
    // through qrAddress.
    chosenAddress_ = address;
    refresh();
  });
  row->addWidget(chooser);
  row->addStretch();
  column.addLayout(row);
}

// The symbol on white, inset and with rounded corners, drawn pixel for pixel.
QWidget* LinkView::qrView(const QImage& image, QWidget* parent) {
  // 180 + 2 * 8 = 196, which leaves the image its full 180 pixels inside the white border.
  const int side = kQrPoints + 2 * kQrInset;
  QPixmap pixmap(side, side);
  // A new pixmap has undefined contents; the clear fill is what shows outside the rounded corners.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(0, 0, side, side), kQrCorner, kQrCorner);
  painter.fillPath(rounded, Qt::white);
  // Source and target are both kQrPoints square, so nothing is scaled. With smoothing off, module
  // edges stay hard for the camera.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRect(kQrInset, kQrInset, kQrPoints, kQrPoints), image);
  // Painting has to end before the label takes its copy of the pixmap.
  painter.end();
  auto* view = new QLabel(parent);
  view->setAccessibleName(QStringLiteral("QR code"));
  view->setPixmap(pixmap);
  view->setFixedSize(side, side);
  return view;
}

void registerLinkSheet() {
  registerSheet(SheetKind::Link, [](EngineModel& engine, QWidget* parent) -> QDialog* {
    // Without a reader argument the sheet uses localAddresses, the real interfaces of this
    // machine.
    return new LinkView(engine, parent);
  });
}

}  // namespace zel
