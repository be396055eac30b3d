/*
 * Builds a row of widgets that edits a set and keeps it in step with the workspace's store and
 * video output. User edits go out through the widgets' callbacks and signals; five store signals
 * lead back to refresh, which rewrites the set's widgets from the document and the run state, and
 * the video output's own signal leads to refreshVideo. Both refreshes use widgets made by the two
 * build methods, so the constructor builds everything before it connects the signals and fills the
 * row for the first time.
 */
#include "ZEL/editor/MacTimelineSetBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>
#include <cmath>

#include "ZEL/editor/MacNumberField.h"
#include "ZEL/editor/MacTimelineVideoMenu.h"
#include "ZEL/engine/MacEngine.h"
#include "ZEL/timeline/MacTimelineStore.h"
#include "ZEL/timeline/MacTimelineWorkspace.h"
#include "ZEL/video/MacVideoOutput.h"

namespace zel {
namespace {

constexpr int kSpacing = 12;
constexpr int kNameMinimumWidth = 100;
// Relative to the widget's own font, so a 13 point font gives a 15 point title.
constexpr double kTitle3Scale = 15.0 / 13.0;
constexpr int kLengthWidth = 65;
constexpr int kBpmWidth = 62;
constexpr int kAudioPickerWidth = 176;
constexpr int kOffsetWidth = 58;
// One second, as 1/60 of a minute. The 1.0 keeps this a floating-point division; 1 / 60 in
// integers would give 0 and let a zero length through.
constexpr double kMinLengthMinutes = 1.0 / 60;
constexpr double kMaxLengthMinutes = 10080;  // seven days
constexpr double kMinBpm = 20;
constexpr double kMaxBpm = 400;
constexpr double kMaxOffsetMs = 1000;

// False for a set without lanes, which then shows no video controls.
bool hasVideoLane(const MacSetDocument& document) {
  return std::any_of(document.lanes.begin(), document.lanes.end(), [](const auto& lane) {
    return lane.kind == MacSetDocument::Kind::video;
  });
}

}  // namespace

MacTimelineSetBar::MacTimelineSetBar(MacTimelineWorkspace& workspace, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      name_(new QLineEdit(this)),
      length_(new MacNumberField(QStringLiteral("Length · min"), 0, kLengthWidth,
                                 [this](double minutes) {
                                   // A refused number never reaches the store. The limits are
                                   // tested in minutes, the unit this field edits, while the
                                   // document keeps seconds.
                                   if (acceptsLength(minutes)) workspace_.store().setLength(minutes);
                                 },
                                 this)),
      bpm_(new MacNumberField(QStringLiteral("Base BPM"), 0, kBpmWidth,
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
  // The name alone has a stretch factor, so it takes the spare width when the row grows and the
  // other items keep their own.
  row->addWidget(name_, 1, Qt::AlignVCenter);
  // The list is evaluated from left to right and sets the order on screen. buildVideoControls runs
  // here as its last entry, while audio_ must already have been assigned above.
  for (QWidget* item : {static_cast<QWidget*>(length_), static_cast<QWidget*>(bpm_), audio_,
                        static_cast<QWidget*>(play_), buildVideoControls()}) {
    row->addWidget(item, 0, Qt::AlignVCenter);
  }

  MacTimelineStore& store = workspace_.store();
  // textEdited fires for typing but not for setText, so the text that refresh writes is not sent
  // back to the store as a new edit.
  connect(name_, &QLineEdit::textEdited, &store, &MacTimelineStore::setName);
  connect(play_, &QToolButton::clicked, this, &MacTimelineSetBar::togglePlayback);
  // All five feed the same slot, because the button, the locked fields and the shown values depend
  // on the document and the run flags together.
  for (auto changed : {&MacTimelineStore::documentChanged, &MacTimelineStore::activeChanged,
                       &MacTimelineStore::pausedChanged, &MacTimelineStore::busyChanged,
                       &MacTimelineStore::stoppingChanged}) {
    connect(&store, changed, this, &MacTimelineSetBar::refresh);
  }
  connect(&workspace_.video(), &MacVideoOutput::changed, this, &MacTimelineSetBar::refreshVideo);
  refresh();
  refreshVideo();
}

QWidget* MacTimelineSetBar::buildAudioPicker() {
  auto* picker = new QWidget(this);
  picker->setFixedWidth(kAudioPickerWidth);
  auto* layout = new QHBoxLayout(picker);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(QStringLiteral("Audio"), picker));
  mode_ = new QComboBox(picker);
  mode_->setAccessibleName(QStringLiteral("Audio"));
  // The mode travels as item data, so the store's value does not depend on the order of the
  // entries; refresh finds the entry again by the same number.
  mode_->addItem(QStringLiteral("Manual"), int(MacSetDocument::Mode::manual));
  mode_->addItem(QStringLiteral("Automatic"), int(MacSetDocument::Mode::automatic));
  layout->addWidget(mode_, 1);
  // activated reports choices by the user only. The setCurrentIndex call in refresh does not raise
  // it, so showing the store's mode cannot set it again.
  connect(mode_, &QComboBox::activated, this, [this](int index) {
    workspace_.store().setPlaybackMode(MacSetDocument::Mode(mode_->itemData(index).toInt()));
    refresh();  // a refused choice shows the set's mode again
  });
  return picker;
}

QWidget* MacTimelineSetBar::buildVideoControls() {
  videoControls_ = new QWidget(this);
  auto* layout = new QHBoxLayout(videoControls_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  MacVideoOutput& video = workspace_.video();
  videoMenu_ = new MacTimelineVideoMenu(video, videoControls_);
  offset_ = new MacNumberField(QStringLiteral("Video offset · ms"), 0, kOffsetWidth,
                               [&video](double ms) { setVideoOffset(video, ms); }, videoControls_);
  offset_->setToolTip(QStringLiteral(
      "Positive advances the picture to compensate a projector or LED chain that lags the room's "
      "audio. Applies live; a booth setting, not part of the set."));
  layout->addWidget(videoMenu_, 0, Qt::AlignVCenter);
  layout->addWidget(offset_, 0, Qt::AlignVCenter);
  return videoControls_;
}

// Works from its arguments alone, so the run states can be checked without a store. Active and not
// paused gives Pause; active and paused gives Play with the resume tip; not active gives Play from
// start, whatever paused says. Manual mode hides the button but still fills in the rest.
MacTimelineSetBar::PlayButton MacTimelineSetBar::playButton(MacSetDocument::Mode mode, bool active,
                                                            bool paused, bool busy,
                                                            bool stopping) {
  PlayButton button;
  button.shown = mode == MacSetDocument::Mode::automatic;
  button.symbol = active && !paused ? MacTimelineSymbol::Pause : MacTimelineSymbol::Play;
  button.tip = !active  ? QStringLiteral("Play from start")
               : paused ? QStringLiteral("Resume automatic audio")
                        : QStringLiteral("Pause automatic audio");
  button.enabled = !busy && !stopping;
  return button;
}

bool MacTimelineSetBar::acceptsLength(double minutes) {
  // Both ends are included, while NaN and the infinities fail. Half a minute passes; 0.01 minutes,
  // which is 0.6 seconds, does not.
  return std::isfinite(minutes) && minutes >= kMinLengthMinutes && minutes <= kMaxLengthMinutes;
}

bool MacTimelineSetBar::acceptsBaseBpm(double bpm) {
  return std::isfinite(bpm) && bpm >= kMinBpm && bpm <= kMaxBpm;
}

void MacTimelineSetBar::togglePlayback() {
  MacTimelineStore& store = workspace_.store();
  // The branch follows the store's state at the moment of the click, not the icon, and tests
  // active first because paused matters only for an active set.
  if (store.active() && !store.paused()) {
    store.bridge().pauseNativeSet();
    store.refreshNativeRun();
  } else if (store.active()) {
    workspace_.engine().startAutomaticPlayback(false);
  } else {
    workspace_.requestPlay(false);
  }
}

void MacTimelineSetBar::setVideoOffset(MacVideoOutput& video, double milliseconds) {
  // std::clamp would hand NaN through, since every comparison with it is false, so it must be
  // stopped before the clamp. An entry of 1500 becomes 1000.
  if (!std::isfinite(milliseconds)) return;
  video.setOffsetMilliseconds(std::clamp(milliseconds, -kMaxOffsetMs, kMaxOffsetMs));
}

void MacTimelineSetBar::refresh() {
  const MacTimelineStore& store = workspace_.store();
  const MacSetDocument& document = store.document();
  // A paused set still counts as active, so name, length, tempo and mode stay locked until it is
  // no longer active. The video controls are not in the locked list and can be used during a run.
  const bool editable = !store.active() && !store.busy();
  // Each keystroke can come back here through documentChanged. Writing equal text again would
  // throw the cursor to the end in the middle of typing.
  if (name_->text() != document.name) name_->setText(document.name);
  // The document holds seconds and the field minutes: 3600 shows as 60.
  length_->setValue(document.durationSeconds / 60);
  bpm_->setValue(document.baseBpm);
  // findData gives -1 for a mode without an entry, which leaves the picker blank instead of
  // showing a wrong mode.
  mode_->setCurrentIndex(mode_->findData(int(document.playbackMode)));
  for (QWidget* field : {static_cast<QWidget*>(name_), static_cast<QWidget*>(length_),
                         static_cast<QWidget*>(bpm_), audio_}) {
    field->setEnabled(editable);
  }
  const PlayButton button = playButton(document.playbackMode, store.active(), store.paused(),
                                       store.busy(), store.stopping());
  play_->setVisible(button.shown);
  play_->setIcon(timelineSymbolIcon(button.symbol, palette().color(QPalette::Active, QPalette::ButtonText)));
  play_->setToolTip(button.tip);
  // The button has an icon and no text set here, so the tip also serves as its name for screen
  // readers.
  play_->setAccessibleName(button.tip);
  play_->setEnabled(button.enabled);
  videoControls_->setVisible(hasVideoLane(document));
}

void MacTimelineSetBar::refreshVideo() {
  // The offset is read from the output and not from the document, so changes of the set do not
  // touch this field.
  offset_->setValue(workspace_.video().offsetMilliseconds());
}

}  // namespace zel
