// Controller mappings kept per device in the settings, built-in presets,
// the learn state and monitor the MIDI panel mirrors, and the CDJ player
// list.

#include <QVariantMap>

#include "ZEL/engine/MacEngine.h"
#include "ZEL/engine/MidiPresets.h"
#include "controllers/midi/MidiRig.h"

namespace zel {
namespace {

constexpr int64_t kMidiLogDrain = 64;
constexpr size_t kMidiLogLines = 200;

// A stored value that is not a dictionary of strings counts as empty.
std::map<QString, QString> readStoredMappings(const QSettings& settings) {
  const QVariant stored = settings.value(MacEngine::kMidiMappingsKey);
  if (stored.typeId() != QMetaType::QVariantMap) return {};
  std::map<QString, QString> mappings;
  const QVariantMap map = stored.toMap();
  for (auto entry = map.begin(); entry != map.end(); ++entry) {
    if (entry.value().typeId() != QMetaType::QString) return {};
    mappings[entry.key()] = entry.value().toString();
  }
  return mappings;
}

// Replaces the whole stored dictionary, so a caller has to read it, change its one entry and write
// everything back.
void writeStoredMappings(QSettings& settings, const std::map<QString, QString>& mappings) {
  QVariantMap map;
  for (const auto& [device, text] : mappings) map.insert(device, text);
  settings.setValue(MacEngine::kMidiMappingsKey, map);
}

}  // namespace

// Stores the mapping of the device being edited, under that device's name; with no such device
// nothing is written.
void MacEngine::saveMidiMapping() {
  const QString device = QString::fromStdString(bridge_->midiEditingDevice());
  if (device.isEmpty()) return;
  std::map<QString, QString> mappings = readStoredMappings(settings_);
  const std::string text = bridge_->midiMappingText();
  if (!text.empty() && !bridge_->midiBindings().empty()) {
    mappings[device] = QString::fromStdString(text);
  } else {
    // A mapping without bindings is removed rather than stored empty, so restoring the device can
    // fall back to its model's mapping or a preset.
    mappings.erase(device);
  }
  writeStoredMappings(settings_, mappings);
  // The preferred devices are read from the stored mappings, so they are sent again after each
  // change to those.
  preferMappedMidiDevices();
}

// Looks for the full device name first and for the model name second. A missing or empty text, or
// one the bridge refuses, ends the restore without an error.
void MacEngine::restoreStoredMidiMapping(const QString& device) {
  if (device.isEmpty()) return;
  const std::map<QString, QString> mappings = readStoredMappings(settings_);
  // A second unit of a model starts from the first unit's mapping.
  auto stored = mappings.find(device);
  if (stored == mappings.end()) {
    stored = mappings.find(QString::fromStdString(
        std::string(midiDeviceModel(device.toStdString()))));
  }
  if (stored == mappings.end() || stored->second.isEmpty()) return;
  if (!bridge_->loadMidiMappingText(stored->second.toStdString()).ok) return;
  // A stored mapping whose text yields a preset name is filled up from that built-in preset.
  const std::optional<QString> preset = presetName(stored->second);
  if (!preset) return;
  const MidiPresetText presetText = readBuiltInMidiPreset(*preset);
  if (presetText.status != MidiPresetText::Status::Read) return;
  // Saved only if the backfill reports a count above zero, so a mapping that gained nothing is not
  // written again.
  if (bridge_->backfillMidiMappingText(presetText.text.toStdString()) > 0) saveMidiMapping();
}

void MacEngine::restoreMidiMappings() {
  preferMappedMidiDevices();
  const std::vector<ZELMacMidiPort> ports = bridge_->midiPorts();
  publish(midiPorts_, ports, &MacEngine::midiPortsChanged);
  // Forgetting the followed devices makes each port count as new, so followMidiPorts binds and
  // restores all of them.
  followedMidiDevices_.clear();
  followMidiPorts(ports);
}

// Compares the ports by name with those followed so far. With A and B followed and B and C
// present, A is dropped, B keeps its state and C is restored.
void MacEngine::followMidiPorts(const std::vector<ZELMacMidiPort>& ports) {
  std::set<std::string> present;
  for (const ZELMacMidiPort& port : ports) present.insert(port.name);
  for (const std::string& device : followedMidiDevices_) {
    if (!present.contains(device)) bridge_->dropMidiDevice(device);
  }
  for (const ZELMacMidiPort& port : ports) {
    if (!followedMidiDevices_.contains(port.name)) restoreMidiDevice(port);
  }
  // Replaced only after both loops, so two new ports that share a name are both restored.
  followedMidiDevices_ = std::move(present);
}

void MacEngine::restoreMidiDevice(const ZELMacMidiPort& port) {
  // The port is bound before its mapping is looked up, because loadMidiMappingText is given only
  // text and no device.
  bridge_->bindMidiPort(port.port);
  if (port.name.empty()) return;
  const QString device = QString::fromStdString(port.name);
  restoreStoredMidiMapping(device);
  // Bindings already in place win over a built-in preset.
  if (!bridge_->midiBindings().empty()) return;
  // Loaded but not stored: it is kept once the user changes it.
  const std::optional<QString> preset = matchingMidiPreset(device);
  if (!preset) return;
  const MidiPresetText presetText = readBuiltInMidiPreset(*preset);
  if (presetText.status == MidiPresetText::Status::Read) {
    bridge_->loadMidiMappingText(presetText.text.toStdString());
  }
}

// Devices a preset or stored mapping knows take MIDI ports first.
void MacEngine::preferMappedMidiDevices() {
  std::vector<std::string> presets;
  for (const QString& name : builtInMidiPresetNames()) presets.push_back(name.toStdString());
  std::vector<std::string> mapped;
  for (const auto& [device, text] : readStoredMappings(settings_)) {
    mapped.push_back(device.toStdString());
  }
  bridge_->setMidiPreferredDevices(presets, mapped);
}

bool MacEngine::setMidiBindingRange(const QString& address, int64_t modifier, double min,
                                    double max) {
  // A refused change returns before the save, so the stored mapping and the published bindings
  // stay as they were.
  if (!bridge_->setMidiBindingRange(address.toStdString(), modifier, min, max)) return false;
  saveMidiMapping();
  publish(midiBindings_, bridge_->midiBindings(), &MacEngine::midiBindingsChanged);
  return true;
}

// Brings the panel's copy in line with the bridge, and acts on two changes: another device being
// edited, and learning having ended. drainMidiLog calls it each time.
void MacEngine::refreshMidiLearnState() {
  const QString device = QString::fromStdString(bridge_->midiEditingDevice());
  const bool learning = bridge_->midiLearning();
  if (device != midiEditingDevice_) {
    publish(midiEditingDevice_, device, &MacEngine::midiEditingDeviceChanged);
    publish(midiLastLearned_, QString(), &MacEngine::midiLastLearnedChanged);
    // The new device's stored mapping has to be loaded before the bindings are published, or the
    // panel would show the old ones.
    restoreStoredMidiMapping(device);
    publish(midiBindings_, bridge_->midiBindings(), &MacEngine::midiBindingsChanged);
  }
  if (midiLearning_ == learning) return;
  publish(midiLearning_, learning, &MacEngine::midiLearningChanged);
  // Only the step from learning to not learning goes on from here, to publish the learned control
  // and save the mapping.
  if (learning) return;
  publish(midiLastLearned_, QString::fromStdString(bridge_->midiLastLearned()),
          &MacEngine::midiLastLearnedChanged);
  saveMidiMapping();
  publish(midiBindings_, bridge_->midiBindings(), &MacEngine::midiBindingsChanged);
}

void MacEngine::cancelMidiLearn() {
  bridge_->cancelMidiLearn();
  // Setting the copy to false first means refreshMidiLearnState sees no end of learning once the
  // bridge has stopped, so a cancelled learn does not save the mapping.
  publish(midiLearning_, false, &MacEngine::midiLearningChanged);
  publish(midiLastLearned_, QString(), &MacEngine::midiLastLearnedChanged);
  publish(midiBindings_, bridge_->midiBindings(), &MacEngine::midiBindingsChanged);
  refreshMidiLearnState();
}

bool MacEngine::removeMidiBinding(const QString& address, int64_t modifier) {
  if (!bridge_->removeMidiBinding(address.toStdString(), modifier)) return false;
  // Taking away the last binding makes this save remove the device's stored entry.
  saveMidiMapping();
  publish(midiBindings_, bridge_->midiBindings(), &MacEngine::midiBindingsChanged);
  return true;
}

// The returned text is the message for the user, on success as on failure. Only a preset that
// loaded is saved, under the device being edited, which is why there has to be one first.
QString MacEngine::loadMidiPreset(const QString& name) {
  if (bridge_->midiEditingDevice().empty()) {
    return QStringLiteral("press a control on the controller first");
  }
  const MidiPresetText preset = readBuiltInMidiPreset(name);
  if (preset.status == MidiPresetText::Status::Missing) {
    return QStringLiteral("could not find preset ") + name;
  }
  if (preset.status == MidiPresetText::Status::NotUtf8) {
    return QStringLiteral("could not read preset ") + name;
  }
  const ZELMacMappingLoad load = bridge_->loadMidiMappingText(preset.text.toStdString());
  if (!load.ok) {
    // The bridge's own reason is preferred; the general text is for an empty one.
    return load.error.empty() ? QStringLiteral("could not load ") + name
                              : QString::fromStdString(load.error);
  }
  saveMidiMapping();
  publish(midiBindings_, bridge_->midiBindings(), &MacEngine::midiBindingsChanged);
  return QStringLiteral("loaded %1: %2 bindings").arg(name).arg(load.bindingsRead);
}

void MacEngine::setMonitoringMidi(bool monitoring) {
  monitoringMidi_ = monitoring;
}

// Changes only the copy, not the bridge. The next refreshMidiLearnState compares the two and acts
// on a difference.
void MacEngine::setMidiLearning(bool learning) {
  publish(midiLearning_, learning, &MacEngine::midiLearningChanged);
}

void MacEngine::setMidiBindings(const std::vector<ZELMacMidiBinding>& bindings) {
  publish(midiBindings_, bindings, &MacEngine::midiBindingsChanged);
}

void MacEngine::clearMidiLog() {
  if (midiLog_.empty()) return;
  midiLog_.clear();
  emit midiLogChanged();
}

void MacEngine::drainMidiLog() {
  std::vector<ZELMacMidiEvent> lines = bridge_->drainMidiLog(kMidiLogDrain);
  if (!lines.empty()) {
    // The new batch goes in front and the cut comes off the back: 20 new lines before 190 old ones
    // make 210, and the 10 at the end are dropped.
    lines.insert(lines.end(), midiLog_.begin(), midiLog_.end());
    if (lines.size() > kMidiLogLines) lines.resize(kMidiLogLines);
    midiLog_ = std::move(lines);
    emit midiLogChanged();
  }
  // Runs even when no lines came in, because the edited device and the learning state can change
  // without any.
  refreshMidiLearnState();
  publish(midiBindings_, bridge_->midiBindings(), &MacEngine::midiBindingsChanged);
}

void MacEngine::refreshHidPlayers() {
  publish(hidPlayers_, bridge_->hidPlayers(), &MacEngine::hidPlayersChanged);
}

}  // namespace zel
