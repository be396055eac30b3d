// The Link server the phones pair with: start, stop and a new pairing code.

#include <QDateTime>
#include <QRandomGenerator>

#include "ZEL/engine/EngineModel.h"
#include "platform/net/PairingKey.h"

namespace zel {
namespace {

constexpr int64_t kLinkUpdatesPerSecond = 30;
constexpr int64_t kLinkDecks = 4;

}  // namespace

// Uniform over 0..9999 from the system's cryptographic source: the code gates
// the decks over the network.
QString drawPairingCode() {
  // The bound itself is excluded, and the padding keeps four digits: 42 becomes "0042".
  return QString::asprintf("%04u", QRandomGenerator::system()->bounded(10000u));
}

// Needs running audio. The MIDI mappings and the deck count are set before the port opens. Returns
// true only if the bridge reports a port of 1 or more; otherwise linkError_ holds the reason.
bool EngineModel::startLink() {
  if (!running_) {
    publish(linkError_, std::optional<QString>(QStringLiteral("audio is not running")),
            &EngineModel::linkErrorChanged);
    return false;
  }
  restoreMidiMappings();
  raiseVisibleDecksForLink();
  const int64_t port =
      bridge_->startLinkOnPort(linkListenPort_, linkPairingCode_.toStdString(),
                               kLinkUpdatesPerSecond, linkPairingKey_.toStdString());
  // Published on failure too. The frame loop does its link work only while this is above 0.
  publish(linkPort_, port, &EngineModel::linkPortChanged);
  if (port < 1) {
    clearLinkCounts();
    publish(linkError_,
            std::optional<QString>(QStringLiteral("could not open port %1").arg(linkListenPort_)),
            &EngineModel::linkErrorChanged);
  } else {
    refreshLinkCounts();
    publish(linkError_, std::optional<QString>(), &EngineModel::linkErrorChanged);
  }
  lastLinkBrowsePublish_.clear();
  return port >= 1;
}

// Port 0 ends the link work in the frame loop. The counts, locks and error are cleared, so nothing
// from the old session stays on show.
void EngineModel::stopLink() {
  bridge_->stopLink();
  publish(linkPort_, int64_t(0), &EngineModel::linkPortChanged);
  clearLinkCounts();
  publish(linkError_, std::optional<QString>(), &EngineModel::linkErrorChanged);
}

void EngineModel::refreshLinkCounts() {
  publish(linkSurfaces_, bridge_->linkSurfaceCount(), &EngineModel::linkSurfacesChanged);
  publish(linkRejected_, bridge_->linkRejectedCount(), &EngineModel::linkRejectedChanged);
  QStringList locks;
  for (const LinkPairingLock& lock : bridge_->linkPairingLocks()) locks.append(linkLockText(lock));
  publish(linkLocks_, locks, &EngineModel::linkLocksChanged);
}

void EngineModel::clearLinkCounts() {
  publish(linkSurfaces_, int64_t(0), &EngineModel::linkSurfacesChanged);
  publish(linkRejected_, int64_t(0), &EngineModel::linkRejectedChanged);
  publish(linkLocks_, QStringList(), &EngineModel::linkLocksChanged);
}

// An empty address marks the lock that covers typed codes from everywhere; otherwise the text
// names the one address. The end time is shown as local time of day, without a date.
QString EngineModel::linkLockText(const LinkPairingLock& lock) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(lock.until.time_since_epoch());
  const QString until =
      QDateTime::fromMSecsSinceEpoch(ms.count()).toString(QStringLiteral("hh:mm:ss"));
  if (lock.address.empty()) {
    return QStringLiteral(
               "Too many wrong codes from many addresses: typed codes are refused until %1. "
               "The QR code still pairs; New code ends this now.")
        .arg(until);
  }
  return QStringLiteral("pairing locked for %1 until %2")
      .arg(QString::fromStdString(lock.address), until);
}

// Surfaces drop with the old code and key and must pair again; the guessing
// locks, the ceiling's too, end with them.
void EngineModel::renewPairingCode() {
  // Noted first, because stopLink sets the port to 0. The new key and code are put in place while
  // the server is down, so startLink hands both to the bridge. If audio has stopped meanwhile, the
  // link stays down and linkError_ says why.
  const bool wasRunning = linkPort_ >= 1;
  if (wasRunning) stopLink();
  linkPairingKey_ = QString::fromStdString(makePairingKey());
  publish(linkPairingCode_, drawPairingCode(), &EngineModel::linkPairingCodeChanged);
  if (wasRunning) startLink();
}

// Only ever raises a count below four: 2 becomes 4, and a higher one within kDecks stays. Unlike
// chooseVisibleDecks it does not mark the count as the user's choice.
void EngineModel::raiseVisibleDecksForLink() {
  publish(visibleDecks_, std::clamp(visibleDecks_, kLinkDecks, int64_t(kDecks)),
          &EngineModel::visibleDecksChanged);
}

}  // namespace zel
