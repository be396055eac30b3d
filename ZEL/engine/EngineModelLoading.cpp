// Tracks reaching the decks: a file picked from disk, a collection track with
// the rest of its set plan group on idle decks, or a track a Link surface asks
// for by id. Each queued load leaves a pending entry the poll takes back.

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <map>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/files/LastFolder.h"
#include "ZEL/files/MediaNameFilter.h"

namespace zel {
namespace {

const char* const kNotQueued = "The track could not be queued.";
const char* const kUntitledCompanion = "track";

QString loadingTitle(const QString& title) {
  return QStringLiteral("Loading ") + title + QStringLiteral("…");
}

// One existing audio file, picked in Qt's own dialog so it looks the same on
// every desktop and can be driven in tests.
std::optional<QString> chooseAudioFile(const QString& acceptLabel, QSettings& settings) {
  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  openInLastFolder(dialog, settings);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(audioNameFilter());
  dialog.setLabelText(QFileDialog::Accept, acceptLabel);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

}  // namespace

bool EngineModel::hasPendingLoads(int64_t deck) const {
  const auto found = pendingLoads_.find(deck);
  return found != pendingLoads_.end() && !found->second.empty();
}

bool EngineModel::anyPendingLoads() const {
  return std::any_of(pendingLoads_.begin(), pendingLoads_.end(),
                     [](const auto& entry) { return !entry.second.empty(); });
}

void EngineModel::queuedLoad(int64_t deck, PendingLoad load, const QString& title) {
  pendingLoads_[deck].push_back(std::move(load));
  editDeck(deck, [&](DeckModel& shown) {
    shown.title = title;
    shown.error.reset();
  });
}

void EngineModel::openFile(int64_t deck) {
  if (!running_ || !hasPhysicalOutputPair(deck)) {
    setDeckError(deck, QString::fromUtf8(kNoOutputPairText));
    return;
  }
  const QString label = QStringLiteral("Load Deck ") + QString::number(deck + 1);
  const std::optional<QString> path =
      fileChooser_ ? fileChooser_(label) : chooseAudioFile(label, settings_);
  if (!path || path->isEmpty()) return;
  if (!bridge_->loadFile(path->toStdString(), deck)) {
    setDeckError(deck, QString::fromUtf8(kNotQueued));
    return;
  }
  queuedLoad(deck, PendingLoad{}, loadingTitle(QFileInfo(*path).completeBaseName()));
}

bool EngineModel::loadTrack(const BridgeTrack& track, int64_t deck, std::optional<int64_t> offset) {
  focusDeck(deck);
  if (!running_ || !validDeck(deck)) return false;
  if (!hasPhysicalOutputPair(deck)) {
    setDeckError(deck, QString::fromUtf8(kNoOutputPairText));
    return false;
  }
  setDeckError(deck, std::nullopt);
  if (!bridge_->loadTrackId(track.trackId, deck)) {
    setDeckError(deck, QString::fromUtf8(kNotQueued));
    return false;
  }
  const QString title = QString::fromStdString(track.title);
  queuedLoad(deck, PendingLoad{track.trackId, title}, loadingTitle(title));
  publish(browseTargetDeck_, deck, &EngineModel::browseTargetDeckChanged);
  if (offset) loadGroupCompanions(*offset, deck);
  return true;
}

bool EngineModel::loadTrack(int64_t trackId, int64_t deck) {
  focusDeck(deck);
  if (!running_ || !validDeck(deck) || trackId <= 0) return false;
  if (!hasPhysicalOutputPair(deck)) {
    setDeckError(deck, QString::fromUtf8(kNoOutputPairText));
    return false;
  }
  setDeckError(deck, std::nullopt);
  if (!bridge_->loadTrackId(trackId, deck)) {
    setDeckError(deck, QString::fromUtf8(kNotQueued));
    return false;
  }
  queuedLoad(deck, PendingLoad{trackId, std::nullopt}, QStringLiteral("Loading…"));
  publish(browseTargetDeck_, deck, &EngineModel::browseTargetDeckChanged);
  return true;
}

// Companions go quietly where they can: one that finds no deck or is refused
// is dropped, and neither focus nor the browse target moves.
void EngineModel::loadGroupCompanions(int64_t offset, int64_t deck) {
  const BrowsePlace& place = currentPlace();
  if (place.kind != BrowsePlace::Kind::Playlist) return;
  const std::vector<int64_t> ids = bridge_->groupCompanionsAfterOffset(offset, place.index);
  if (ids.empty()) return;
  std::vector<int64_t> states;
  for (int64_t index = 0; index < std::min<int64_t>(visibleDecks_, kDecks); ++index) {
    states.push_back(stateNumber(decks_[size_t(index)].state));
  }
  const std::vector<BridgeDeckAssignment> assignments =
      bridge_->assignIdleDecks(ids, deck, visibleDecks_, states);
  std::map<int64_t, QString> titles;
  for (const BridgeTrack& track : cachedTracks_) {
    titles.emplace(track.trackId, QString::fromStdString(track.title));
  }
  for (const BridgeDeckAssignment& assignment : assignments) {
    const int64_t target = assignment.deck;
    if (!validDeck(target) || !deckHasOutputPair(device_, target)) continue;
    if (!bridge_->loadTrackId(assignment.trackId, target)) continue;
    const auto known = titles.find(assignment.trackId);
    const QString title =
        known != titles.end() ? known->second : QString::fromUtf8(kUntitledCompanion);
    queuedLoad(target, PendingLoad{assignment.trackId, title}, loadingTitle(title));
  }
}

}  // namespace zel
