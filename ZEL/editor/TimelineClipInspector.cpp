/*
 * Shows the store's selected clip as a form and sends accepted entries back as store edits. Store
 * signals call refresh(), which copies the selected clip and its media into clip_ and media_, or
 * shows the placeholder if either cannot be found. The commit methods check an entry against those
 * copies and address the edit by id; they do not touch the form themselves. Both copies are set
 * and cleared together, and some methods rely on this by testing only one of them.
 */
#include "ZEL/editor/TimelineClipInspector.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ZEL/editor/NumberField.h"
#include "ZEL/timeline/TimelineStore.h"
#include "ZEL/timeline/TimelineSymbols.h"
#include "ZEL/window/Colours.h"
#include "sets/SetVideoScheduler.h"

namespace zel {
namespace {

constexpr double kLargestShownStart = 4032001;  // beat 4,032,000 stored
constexpr double kLowestBpm = 20;
constexpr double kHighestBpm = 400;
constexpr double kLongestSourceSeconds = 604800;

QFont pixelFont(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

// The label shows the path elided in the middle at whatever width it gets.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // The full text is kept apart from the shown text, so each new width is elided from the complete
  // path and not from an already shortened one.
  void setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    elide();
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }
  // Without this the label could not become narrower than the text it currently shows, and a long
  // path would hold the panel wide.
  QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

 private:
  void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width(), 40))); }
  QString full_;
};

}  // namespace

TimelineClipInspector::TimelineClipInspector(TimelineStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  overlap_ = new QLabel(QString::fromUtf8(kOverlappingVideoClipsText), this);
  overlap_->setContentsMargins(14, 10, 14, 0);
  overlap_->setWordWrap(true);
  QPalette warning = overlap_->palette();
  warning.setColor(QPalette::WindowText, kTimelineOrange);
  overlap_->setPalette(warning);
  column->addWidget(overlap_);
  stack_ = new QStackedWidget(this);
  column->addWidget(stack_);
  placeholder_ =
      new QLabel(QStringLiteral("Select a clip to edit its lane, placement, source trims, "
                                "and BPM. Edits never alter the media file or live mixer."),
                 stack_);
  placeholder_->setContentsMargins(14, 14, 14, 14);
  placeholder_->setWordWrap(true);
  placeholder_->setFont(pixelFont(font(), 11));
  QPalette dimmed = placeholder_->palette();
  dimmed.setColor(QPalette::WindowText, secondaryTextColour(palette()));
  placeholder_->setPalette(dimmed);
  stack_->addWidget(placeholder_);
  // Has to precede refresh(), which writes to the widgets created here.
  buildEditor();
  for (auto signal : {&TimelineStore::documentChanged, &TimelineStore::selectionChanged,
                      &TimelineStore::missingMediaChanged}) {
    connect(&store_, signal, this, &TimelineClipInspector::refresh);
  }
  // Fills the panel for the present state, since the signals report only later changes.
  refresh();
}

void TimelineClipInspector::buildEditor() {
  editor_ = new QWidget(stack_);
  auto* rows = new QVBoxLayout(editor_);
  rows->setContentsMargins(10, 10, 10, 10);
  rows->setSpacing(8);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(10);
  title_ = new QLabel(editor_);
  title_->setFont(pixelFont(font(), 11, QFont::DemiBold));
  lane_ = new QComboBox(editor_);
  lane_->setAccessibleName(QStringLiteral("Lane"));
  lane_->setFixedWidth(160);
  // The activated signal comes only from a user's choice, so filling the list in refresh() cannot
  // cause an edit.
  connect(lane_, &QComboBox::activated, this, [this](int index) {
    if (!clip_) return;
    // The item carries the lane's id, so two lanes with the same name stay distinct.
    const QString laneId = lane_->itemData(index).toString();
    store_.updateClip(clip_->id, [laneId](SetDocumentModel::Clip& clip) { clip.laneId = laneId; });
  });
  remove_ = new QPushButton(QStringLiteral("Remove"), editor_);
  connect(remove_, &QPushButton::clicked, this, [this] { store_.removeSelectedClip(); });
  titleRow->addWidget(title_);
  titleRow->addStretch(1);
  titleRow->addWidget(new QLabel(QStringLiteral("Lane"), editor_));
  titleRow->addWidget(lane_);
  titleRow->addWidget(remove_);
  rows->addLayout(titleRow);

  auto* placement = new QHBoxLayout;
  placement->setSpacing(12);
  // Ties a NumberField to one of the commit methods, which then receives the typed value.
  auto field = [this](const QString& caption, int width,
                      void (TimelineClipInspector::*commit)(double)) {
    return new NumberField(
        caption, 0, width, [this, commit](double value) { (this->*commit)(value); }, editor_);
  };
  start_ = field(QStringLiteral("Start · beat"), 65, &TimelineClipInspector::commitStartBeat);
  in_ = field(QStringLiteral("In · sec"), 65, &TimelineClipInspector::commitSourceIn);
  out_ = field(QStringLiteral("Out · sec"), 65, &TimelineClipInspector::commitSourceOut);
  bpm_ = field(QStringLiteral("Source BPM"), 62, &TimelineClipInspector::commitSourceBpm);
  for (QWidget* widget : {static_cast<QWidget*>(start_), static_cast<QWidget*>(in_),
                          static_cast<QWidget*>(out_), static_cast<QWidget*>(bpm_)}) {
    placement->addWidget(widget);
  }
  placement->addStretch(1);
  rows->addLayout(placement);

  auto* mediaRow = new QHBoxLayout;
  // path_ is declared as a plain QLabel, but refresh() casts it to ElidedLabel, so no other type
  // may be created here.
  path_ = new ElidedLabel(editor_);
  path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  path_->setFont(pixelFont(font(), 10));
  length_ =
      field(QStringLiteral("Source length · sec"), 76, &TimelineClipInspector::commitSourceLength);
  relink_ = new QPushButton(QStringLiteral("Relink…"), editor_);
  connect(relink_, &QPushButton::clicked, this, [this] {
    if (media_) store_.openMediaRepair(media_->id);
  });
  mediaRow->addWidget(path_, 1);
  mediaRow->addWidget(length_);
  mediaRow->addWidget(relink_);
  rows->addLayout(mediaRow);
  stack_->addWidget(editor_);
}

void TimelineClipInspector::refresh() {
  const SetDocumentModel& document = store_.document();
  // Looks at the whole set, so the warning also shows while no clip is selected.
  overlap_->setVisible(!document.overlappingVideoClips().isEmpty());
  // Cleared first, so a selection that no longer exists leaves no old clip for the commit methods
  // to edit.
  clip_.reset();
  media_.reset();
  if (const auto selection = store_.selection()) {
    const auto found =
        std::find_if(document.clips.begin(), document.clips.end(),
                     [&](const SetDocumentModel::Clip& clip) { return clip.id == *selection; });
    // A clip whose media cannot be found is treated as if nothing were selected.
    if (found != document.clips.end() && document.mediaFor(*found) != nullptr) {
      // Copies, so they stay valid when the document's lists change later.
      clip_ = *found;
      media_ = *document.mediaFor(*found);
    }
  }
  if (!clip_) {
    stack_->setCurrentWidget(placeholder_);
    return;
  }
  stack_->setCurrentWidget(editor_);
  title_->setText(media_->title);
  refreshLanes();
  // Beats are shown counting from 1 and stored from 0, so a clip at the set's start shows 1.
  // commitStartBeat() takes the 1 off again.
  start_->setValue(clip_->startBeat + 1);
  in_->setValue(clip_->sourceInSeconds);
  out_->setValue(clip_->sourceOutSeconds);
  // Video has no editable tempo, so the field is hidden for it.
  bpm_->setVisible(media_->kind == SetDocumentModel::Kind::audio);
  bpm_->setValue(media_->bpm);
  length_->setValue(media_->durationSeconds);
  const bool missing = store_.missingMedia().contains(media_->id);
  static_cast<ElidedLabel*>(path_)->setFullText(
      (missing ? QStringLiteral("Missing: ") : QString()) + media_->path);
  QPalette pathPalette = path_->palette();
  pathPalette.setColor(QPalette::WindowText,
                       missing ? kTimelineOrange : secondaryTextColour(palette()));
  path_->setPalette(pathPalette);
}

// Needs clip_ and media_ to be set, so refresh() calls it only after its check for an empty clip_.
void TimelineClipInspector::refreshLanes() {
  const QSignalBlocker quiet(lane_);
  lane_->clear();
  for (const SetDocumentModel::Lane& lane : store_.document().lanes) {
    // Only lanes of the media's kind are offered, so a list index is not a lane index: with audio,
    // video and audio lanes, the second entry is the third lane.
    if (lane.kind == media_->kind) lane_->addItem(lane.name, lane.id);
  }
  // If the clip's lane is not in the list, findData() gives -1 and the box shows no choice.
  lane_->setCurrentIndex(lane_->findData(clip_->laneId));
}

void TimelineClipInspector::commitStartBeat(double shown) {
  // Both limits are accepted: 1 stores beat 0 and the largest stores 4,032,000. The finite test is
  // needed because NaN fails both comparisons and would otherwise pass.
  if (!clip_ || !std::isfinite(shown) || shown < 1 || shown > kLargestShownStart) return;
  store_.updateClip(clip_->id,
                    [shown](SetDocumentModel::Clip& clip) { clip.startBeat = shown - 1; });
}

void TimelineClipInspector::commitSourceIn(double seconds) {
  // In has to stay strictly below out, so the clip keeps some length. With out at 30, 29.9 is
  // accepted and 30 is refused.
  if (!clip_ || !std::isfinite(seconds) || seconds < 0 || seconds >= clip_->sourceOutSeconds)
    return;
  // Minus zero gets this far because it is not less than 0.
  const double in = seconds == 0 ? 0.0 : seconds;  // no minus zero in the set
  store_.updateClip(clip_->id, [in](SetDocumentModel::Clip& clip) { clip.sourceInSeconds = in; });
}

void TimelineClipInspector::commitSourceOut(double seconds) {
  // Out may equal the media's length but not exceed it. Testing clip_ alone is enough to read
  // media_, as refresh() sets both.
  if (!clip_ || !std::isfinite(seconds) || seconds <= clip_->sourceInSeconds ||
      seconds > media_->durationSeconds) {
    return;
  }
  store_.updateClip(clip_->id,
                    [seconds](SetDocumentModel::Clip& clip) { clip.sourceOutSeconds = seconds; });
}

void TimelineClipInspector::commitSourceBpm(double bpm) {
  // Zero is the one value allowed outside 20 to 400 and stands for an unknown tempo; 12 is
  // refused.
  if (!media_ || !std::isfinite(bpm) || (bpm != 0 && (bpm < kLowestBpm || bpm > kHighestBpm)))
    return;
  // The edit goes to the media, not the clip, so it concerns every clip that uses that media.
  store_.setMediaBpm(media_->id, bpm == 0 ? 0.0 : bpm);
}

void TimelineClipInspector::commitSourceLength(double seconds) {
  if (!media_) return;
  // Finds the latest out point among all clips of this media, not just the selected one. With out
  // points at 30 and 45, a length of 44 is refused and 45 accepted, so no clip ends beyond its
  // source.
  double furthest = 0;
  for (const SetDocumentModel::Clip& clip : store_.document().clips) {
    if (clip.mediaId == media_->id) furthest = std::max(furthest, clip.sourceOutSeconds);
  }
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > kLongestSourceSeconds ||
      seconds < furthest) {
    return;
  }
  store_.setMediaDuration(media_->id, seconds);
}

}  // namespace zel
