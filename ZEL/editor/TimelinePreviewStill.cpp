/*
 * Shows the state of a TimelinePreview without keeping a copy of it. The picture repaints on
 * imageChanged and derives its rectangles from the widget's current size each time, while the
 * panel reads loading, status and playback state afresh in a single refresh(), whichever signal
 * called it. The button works in the other direction, through refreshPreview() into the workspace.
 */
#include "ZEL/editor/TimelinePreviewStill.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ZEL/editor/TimelinePreview.h"
#include "ZEL/set/sheets/SheetBusyIndicator.h"
#include "ZEL/timeline/TimelineStore.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/timeline/TimelineWorkspace.h"
#include "ZEL/window/Colours.h"

namespace zel {
namespace {

constexpr double kHeaderScale = 0.85;
constexpr double kStatusScale = 0.78;
constexpr int kStatusLines = 3;
constexpr int kStatusMinimumHeight = 32;
constexpr int kMiniIndicatorSize = 12;
constexpr int kFilmSymbolSize = 32;
constexpr int kColumnSpacing = 6;

QFont scaled(QFont font, double scale) {
  font.setPointSizeF(font.pointSizeF() * scale);
  return font;
}

}  // namespace

// Keeps a reference to the model, which therefore has to outlive the widget.
PreviewPicture::PreviewPicture(TimelinePreview& preview, QWidget* parent)
    : QWidget(parent), preview_(preview) {
  setAccessibleName(QStringLiteral("Video still at timeline cursor"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // QWidget::update has several overloads; the empty qOverload selects the one without arguments,
  // which repaints the whole widget.
  connect(&preview_, &TimelinePreview::imageChanged, this, qOverload<>(&QWidget::update));
}

int PreviewPicture::heightForWidth(int width) const {
  // Rounds to the nearest pixel: a width of 208 gives 117, and 300 gives 169 from 168.75.
  return int(std::lround(width / kAspect));
}

QSize PreviewPicture::sizeHint() const {
  return {208, heightForWidth(208)};
}

QRectF PreviewPicture::pictureRect() const {
  const QRectF area = rect();
  // Tries the full width first and falls back to the full height when that is too tall. A 320 by
  // 100 widget would need a height of 180, so the area becomes about 177.8 by 100, centred with
  // its left edge near 71.1.
  QSizeF size(area.width(), area.width() / kAspect);
  if (size.height() > area.height()) size = QSizeF(area.height() * kAspect, area.height());
  return {area.center() - QPointF(size.width() / 2, size.height() / 2), size};
}

QRectF PreviewPicture::imageRect() const {
  const QImage& image = preview_.image();
  const QRectF frame = pictureRect();
  if (image.isNull()) return {};
  // Fits the whole still without cropping and enlarges small ones too. In a 208 by 117 area, a
  // 1080 by 1920 still becomes about 65.8 by 117, with black left on both sides.
  const QSizeF size = QSizeF(image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
  return {frame.center() - QPointF(size.width() / 2, size.height() / 2), size};
}

void PreviewPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF frame = pictureRect();
  // When the widget is not 16:9, the strips outside the picture area stay unpainted and show the
  // background.
  painter.setClipRect(frame);
  painter.fillRect(frame, Qt::black);
  if (!preview_.image().isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(imageRect(), preview_.image());
    return;
  }
  const QIcon film = timelineSymbolIcon(TimelineSymbol::Film, Qt::gray);
  // Centres the symbol on whole pixels: in a 208 by 117 widget the centre is (104, 58.5), so its
  // corner lands at (88, 42).
  const QRect symbol(int(frame.center().x()) - kFilmSymbolSize / 2,
                     int(frame.center().y()) - kFilmSymbolSize / 2, kFilmSymbolSize,
                     kFilmSymbolSize);
  film.paint(&painter, symbol, Qt::AlignCenter, QIcon::Disabled);
}

TimelinePreviewStill::TimelinePreviewStill(TimelineWorkspace& workspace, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      busy_(new SheetBusyIndicator(this)),
      refresh_(new QToolButton(this)),
      picture_(new PreviewPicture(workspace.preview(), this)),
      status_(new QLabel(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kColumnSpacing);

  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Cursor preview"), this);
  QFont titleFont = scaled(font(), kHeaderScale);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  busy_->setFixedSize(kMiniIndicatorSize, kMiniIndicatorSize);
  refresh_->setAutoRaise(true);
  refresh_->setIcon(timelineSymbolIcon(TimelineSymbol::Refresh,
                                       palette().color(QPalette::Active, QPalette::ButtonText)));
  refresh_->setToolTip(
      QStringLiteral("Refresh the preview after replacing a file or granting media access"));
  refresh_->setAccessibleName(QStringLiteral("Refresh cursor preview"));
  header->addWidget(title, 0, Qt::AlignVCenter);
  // The stretch takes up the room of the hidden busy indicator, so the title and the button stay
  // put when it comes and goes.
  header->addStretch(1);
  header->addWidget(busy_, 0, Qt::AlignVCenter);
  header->addWidget(refresh_, 0, Qt::AlignVCenter);
  column->addLayout(header);
  column->addWidget(picture_);

  status_->setFont(scaled(font(), kStatusScale));
  QPalette dimmed = status_->palette();
  dimmed.setColor(QPalette::WindowText, secondaryTextColour(palette()));
  status_->setPalette(dimmed);
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  status_->setMinimumHeight(kStatusMinimumHeight);
  // Limits a long list of decode failures to three lines, while the tooltip set in refresh() holds
  // the full text. The status font has to be set before this, since its line spacing is measured
  // here: 14 allows 42 pixels, but 9 would give 27 and is raised to the minimum of 32.
  status_->setMaximumHeight(
      std::max(kStatusMinimumHeight, status_->fontMetrics().lineSpacing() * kStatusLines));
  column->addWidget(status_);

  connect(refresh_, &QToolButton::clicked, this, &TimelinePreviewStill::refreshPreview);
  TimelinePreview& preview = workspace_.preview();
  connect(&preview, &TimelinePreview::loadingChanged, this, &TimelinePreviewStill::refresh);
  connect(&preview, &TimelinePreview::statusChanged, this, &TimelinePreviewStill::refresh);
  TimelineStore& store = workspace_.store();
  // The loop over member pointers works because these signals share one signature.
  for (auto changed :
       {&TimelineStore::activeChanged, &TimelineStore::busyChanged,
        &TimelineStore::calibrationSessionChanged, &TimelineStore::legacyGroupsChanged}) {
    connect(&store, changed, this, &TimelinePreviewStill::refresh);
  }
  connect(&workspace_, &TimelineWorkspace::showSyncChanged, this, &TimelinePreviewStill::refresh);
  // The signals report only later changes, so the first state has to be read here.
  refresh();
}

void TimelinePreviewStill::refreshPreview() {
  // The hook is optional and, when set, runs before the workspace is asked to refresh.
  if (workspace_.services().resetPreview) workspace_.services().resetPreview();
  workspace_.refreshPreview();
}

void TimelinePreviewStill::refresh() {
  const TimelinePreview& preview = workspace_.preview();
  busy_->setVisible(preview.loading());
  // Loading is already on during the debounce, so the button is disabled from the request until
  // its result, not just during the decode.
  refresh_->setEnabled(workspace_.canPreview() && !preview.loading());
  status_->setText(workspace_.store().active()
                       ? QStringLiteral("Stop playback to inspect a position.")
                       : preview.status());
  // The tooltip keeps the preview's own status even while the visible line is replaced by the
  // playback hint.
  status_->setToolTip(preview.status());
}

}  // namespace zel
