// The set document, its history and files arrive with the timeline editor;
// until then the document commands find nothing to do beyond their guards.

#include "ZEL/timeline/MacTimelineStore.h"

namespace zel {

MacTimelineStore::MacTimelineStore(MacEngineBridge& bridge, QObject* parent)
    : QObject(parent), bridge_(bridge) {}

template <typename T>
void MacTimelineStore::publish(T& field, const T& value) {
  if (field == value) return;
  field = value;
  emit changed();
}

void MacTimelineStore::setLegacyGroups(bool on) {
  publish(legacyGroups_, on);
}
void MacTimelineStore::setStatus(const QString& status) {
  publish(status_, status);
}
void MacTimelineStore::setBusy(bool busy) {
  publish(busy_, busy);
}

void MacTimelineStore::setUndoState(bool canUndo, bool canRedo) {
  publish(canUndo_, canUndo);
  publish(canRedo_, canRedo);
}

void MacTimelineStore::refreshNativeRun() {
  const bool active = bridge_.nativeSetActive();
  publish(active_, active);
  if (!active) {
    publish(stopping_, false);
    publish(paused_, false);
    publish(buffering_, false);
  }
}

void MacTimelineStore::undo() {
  if (documentLocked() || !canUndo_) return;
}

void MacTimelineStore::redo() {
  if (documentLocked() || !canRedo_) return;
}

void MacTimelineStore::save(bool) {
  if (busy_) return;
}

void MacTimelineStore::openSet(bool) {
  if (documentLocked()) return;
}

void MacTimelineStore::newSet() {
  if (documentLocked()) return;
}

}  // namespace zel
