/*
 * Connects the set's name, length, tempo, audio mode and play button to the store. Edits are
 * passed to the store, and refresh() fills the widgets again from its document and run state, so
 * the store decides what is shown. The video offset takes a separate path: it goes straight to the
 * VideoOutput and is read back by refreshVideo(). Both refreshes need all the child widgets, so
 * the constructor builds everything before it calls them.
 */
#include "ZEL/editor/TimelineSetBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>
#include <cmath>

#include "ZEL/editor/NumberField.h"
#include "ZEL/editor/TimelineVideoMenu.h"
#include "ZEL/engine/EngineModel.h"
#include "ZEL/timeline/TimelineStore.h"
#include "ZEL/timeline/TimelineWorkspace.h"
#include "ZEL/video/VideoOutput.h"

namespace zel {
namespace {

constexpr int kSpacing = 12;
constexpr int kNameMinimumWidth = 100;
constexpr double kTitle3Scale = 15.0 / 13.0;
constexpr int kLengthWidth = 65;
constexpr int kBpmWidth = 62;
constexpr int kAudioPickerWidth = 176;
constexpr int kOffsetWidth = 58;
// One second, as a fraction of a minute, because the length field works in minutes.
constexpr double kMinLengthMinutes = 1.0 / 60;
constexpr double kMaxLengthMinutes = 10080;  // seven days
constexpr double kMinBpm = 20;
constexpr double kMaxBpm = 400;
constexpr double kMaxOffsetMs = 1000;

bool hasVideoLane(const SetDocumentModel& document) {
  // A set without lanes gives false, which hides the video controls.
  return std::any_of(document.lanes.begin(), document.lanes.end(),
                     [](const auto& lane) { return lane.kind == SetDocumentModel::Kind::video; });
}

}  // namespace

TimelineSetBar::TimelineSetBar(TimelineWorkspace& workspace, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      name_(new QLineEdit(this)),
      length_(new NumberField(
          QStringLiteral("Length · min"), 0, kLengthWidth,
          [this](double minutes) {
            // An out-of-range value ends here and the store is not called.
            if (acceptsLength(minutes)) workspace_.store().setLength(minutes);
          },
          this)),
      bpm_(new NumberField(
          QStringLiteral("Base BPM"), 0, kBpmWidth,
          [this](double bpm) {
            if (acceptsBaseBpm(bpm)) workspace_.store().setBaseBpm(bpm);
          },
          this)),
      play_(new QToolButton(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kSpacing);
  name_->setPlaceholderText(QStringLiteral("Set name"));
  name_->setAccessibleName(QStringLiteral("Set name"));
  name_->setFrame(false);
  QFont title = name_->font();
  title.setPointSizeF(title.pointSizeF() * kTitle3Scale);
  title.setWeight(QFont::DemiBold);
  name_->setFont(title);
  name_->setMinimumWidth(kNameMinimumWidth);
  name_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  audio_ = buildAudioPicker();
  row->addWidget(name_, 1, Qt::AlignVCenter);
  for (QWidget* item : {static_cast<QWidget*>(length_), static_cast<QWidget*>(bpm_), audio_,
                        static_cast<QWidget*>(play_), buildVideoControls()}) {
    row->addWidget(item, 0, Qt::AlignVCenter);
  }

  TimelineStore& store = workspace_.store();
  // textEdited reports only the user's typing, so the setText() in refresh() does not come back to
  // the store as an edit.
  connect(name_, &QLineEdit::textEdited, &store, &TimelineStore::setName);
  connect(play_, &QToolButton::clicked, this, &TimelineSetBar::togglePlayback);
  for (auto changed : {&TimelineStore::documentChanged, &TimelineStore::activeChanged,
                       &TimelineStore::pausedChanged, &TimelineStore::busyChanged,
                       &TimelineStore::stoppingChanged}) {
    connect(&store, changed, this, &TimelineSetBar::refresh);
  }
  connect(&workspace_.video(), &VideoOutput::changed, this, &TimelineSetBar::refreshVideo);
  refresh();
  refreshVideo();
}

QWidget* TimelineSetBar::buildAudioPicker() {
  // The label and the box share one container, so refresh() can enable or disable them together.
  auto* picker = new QWidget(this);
  picker->setFixedWidth(kAudioPickerWidth);
  auto* layout = new QHBoxLayout(picker);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(QStringLiteral("Audio"), picker));
  mode_ = new QComboBox(picker);
  mode_->setAccessibleName(QStringLiteral("Audio"));
  // The mode travels as item data and is found again by findData(), so the order of the entries
  // carries no meaning.
  mode_->addItem(QStringLiteral("Manual"), int(SetDocumentModel::Mode::manual));
  mode_->addItem(QStringLiteral("Automatic"), int(SetDocumentModel::Mode::automatic));
  layout->addWidget(mode_, 1);
  // activated fires only when the user chooses, so the setCurrentIndex() in refresh() cannot start
  // a loop.
  connect(mode_, &QComboBox::activated, this, [this](int index) {
    workspace_.store().setPlaybackMode(SetDocumentModel::Mode(mode_->itemData(index).toInt()));
    refresh();  // a refused choice shows the set's mode again
  });
  return picker;
}

QWidget* TimelineSetBar::buildVideoControls() {
  // A container of its own lets refresh() hide the menu and the offset in one step.
  videoControls_ = new QWidget(this);
  auto* layout = new QHBoxLayout(videoControls_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  VideoOutput& video = workspace_.video();
  videoMenu_ = new TimelineVideoMenu(video, videoControls_);
  offset_ = new NumberField(
      QStringLiteral("Video offset · ms"), 0, kOffsetWidth,
      [&video](double ms) { setVideoOffset(video, ms); }, videoControls_);
  offset_->setToolTip(QStringLiteral(
      "Positive advances the picture to compensate a projector or LED chain that lags the room's "
      "audio. Applies live; a booth setting, not part of the set."));
  layout->addWidget(videoMenu_, 0, Qt::AlignVCenter);
  layout->addWidget(offset_, 0, Qt::AlignVCenter);
  return videoControls_;
}

// Depends on its arguments alone. Running gives the pause symbol, paused gives the play symbol
// with the resume tip, and inactive gives "Play from start" whatever `paused` says.
TimelineSetBar::PlayButton TimelineSetBar::playButton(SetDocumentModel::Mode mode, bool active,
                                                      bool paused, bool busy, bool stopping) {
  PlayButton button;
  button.shown = mode == SetDocumentModel::Mode::automatic;
  button.symbol = active && !paused ? TimelineSymbol::Pause : TimelineSymbol::Play;
  button.tip = !active  ? QStringLiteral("Play from start")
               : paused ? QStringLiteral("Resume automatic audio")
                        : QStringLiteral("Pause automatic audio");
  button.enabled = !busy && !stopping;
  return button;
}

bool TimelineSetBar::acceptsLength(double minutes) {
  // Both limits are accepted: 0.5 minutes (30 s) passes, 0.01 (0.6 s) does not, nor does anything
  // above 10080.
  return std::isfinite(minutes) && minutes >= kMinLengthMinutes && minutes <= kMaxLengthMinutes;
}

bool TimelineSetBar::acceptsBaseBpm(double bpm) {
  return std::isfinite(bpm) && bpm >= kMinBpm && bpm <= kMaxBpm;
}

// Three cases: a running set is paused, a paused one is started again through the engine, and an
// inactive one goes through the workspace's play request.
void TimelineSetBar::togglePlayback() {
  TimelineStore& store = workspace_.store();
  if (store.active() && !store.paused()) {
    store.bridge().pauseNativeSet();
    store.refreshNativeRun();
  } else if (store.active()) {
    workspace_.engine().startAutomaticPlayback(false);
  } else {
    workspace_.requestPlay(false);
  }
}

void TimelineSetBar::setVideoOffset(VideoOutput& video, double milliseconds) {
  // std::clamp would hand NaN through unchanged, so it has to be dropped first. Finite values are
  // limited instead of refused: 1500 becomes 1000.
  if (!std::isfinite(milliseconds)) return;
  video.setOffsetMilliseconds(std::clamp(milliseconds, -kMaxOffsetMs, kMaxOffsetMs));
}

void TimelineSetBar::refresh() {
  const TimelineStore& store = workspace_.store();
  const SetDocumentModel& document = store.document();
  const bool editable = !store.active() && !store.busy();
  // setText() moves the text cursor to the end and clears the undo history, so it must not run
  // when the document merely echoes what is being typed.
  if (name_->text() != document.name) name_->setText(document.name);
  // The document counts in seconds and the field in minutes: 90 shows as 1.5.
  length_->setValue(document.durationSeconds / 60);
  bpm_->setValue(document.baseBpm);
  // An unlisted mode makes findData() return -1, which leaves the box without a selection.
  mode_->setCurrentIndex(mode_->findData(int(document.playbackMode)));
  for (QWidget* field : {static_cast<QWidget*>(name_), static_cast<QWidget*>(length_),
                         static_cast<QWidget*>(bpm_), audio_}) {
    field->setEnabled(editable);
  }
  const PlayButton button = playButton(document.playbackMode, store.active(), store.paused(),
                                       store.busy(), store.stopping());
  play_->setVisible(button.shown);
  play_->setIcon(
      timelineSymbolIcon(button.symbol, palette().color(QPalette::Active, QPalette::ButtonText)));
  play_->setToolTip(button.tip);
  play_->setAccessibleName(button.tip);
  // Not tied to `editable`: the fields lock while the set is active, but the button must stay
  // usable then to pause and resume.
  play_->setEnabled(button.enabled);
  videoControls_->setVisible(hasVideoLane(document));
}

void TimelineSetBar::refreshVideo() {
  // The offset belongs to the output and not to the document, so loading or editing a set leaves
  // it alone.
  offset_->setValue(workspace_.video().offsetMilliseconds());
}

}  // namespace zel
