// Controller mappings kept per device in the settings, built-in presets,
// the learn state and monitor the MIDI panel mirrors, and the CDJ player
// list.

#include <QVariantMap>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/engine/MidiPresets.h"
#include "controllers/midi/MidiDeviceNames.h"
#include "controllers/midi/MidiRig.h"

namespace zel {
namespace {

// Each drain asks for 64 lines while the log holds 200. Three full drains leave 192 lines, and a
// fourth makes 256, which drainMidiLog cuts back to 200.
constexpr int64_t kMidiLogDrain = 64;
constexpr size_t kMidiLogLines = 200;

// A stored value that is not a dictionary of strings counts as empty.
std::map<QString, QString> readStoredMappings(const QSettings& settings) {
  const QVariant stored = settings.value(EngineModel::kMidiMappingsKey);
  // A key that was never written gives an invalid variant, which fails this test too, so a first
  // start reads as an empty map.
  if (stored.typeId() != QMetaType::QVariantMap) return {};
  std::map<QString, QString> mappings;
  const QVariantMap map = stored.toMap();
  for (auto entry = map.begin(); entry != map.end(); ++entry) {
    // One value of another type empties the whole result, not just its own entry.
    if (entry.value().typeId() != QMetaType::QString) return {};
    mappings[entry.key()] = entry.value().toString();
  }
  return mappings;
}

// The map is replaced as a whole, so a caller must pass every entry it wants kept. saveMidiMapping
// therefore reads the stored map first and changes only what concerns its device.
void writeStoredMappings(QSettings& settings, const std::map<QString, QString>& mappings) {
  QVariantMap map;
  for (const auto& [device, text] : mappings) map.insert(device, text);
  settings.setValue(EngineModel::kMidiMappingsKey, map);
}

// The stable name of a stored key, which an earlier build may have written
// in a bridge's own spelling ("DDJ-FLX4 MIDI 1" for "DDJ-FLX4").
std::string stableKey(const QString& key) {
  return stableMidiDeviceName(midiDeviceModel(key.toStdString()));
}

// The device's stored text, under its name or an earlier spelling of it; a
// second unit of a model starts from the first unit's mapping. Empty when
// there is none.
QString storedMapping(const QSettings& settings, const QString& device) {
  const std::map<QString, QString> mappings = readStoredMappings(settings);
  const std::string name = device.toStdString();
  // The order decides which text wins: a key equal to the full name, then a key whose stable name
  // is the full name, then the same two tests with the model name. Among several spellings that
  // match, the first in key order is taken.
  for (const std::string& wanted : {name, std::string(midiDeviceModel(name))}) {
    const auto stored = mappings.find(QString::fromStdString(wanted));
    if (stored != mappings.end()) return stored->second;
    for (const auto& [key, text] : mappings) {
      if (stableKey(key) == wanted) return text;
    }
  }
  return {};
}

// None without a preset of that name that reads as UTF-8.
std::optional<std::string> presetText(const std::optional<QString>& name) {
  if (!name) return std::nullopt;
  const MidiPresetText preset = readBuiltInMidiPreset(*name);
  if (preset.status != MidiPresetText::Status::Read) return std::nullopt;
  return preset.text.toStdString();
}

// Why the preset cannot go to the device; none when it can.
std::optional<QString> presetRefusal(const std::string& device, const QString& name,
                                     MidiPresetText::Status status) {
  // The device is checked first, so with no controller in hand the user is told that, even if the
  // preset is missing as well.
  if (device.empty()) return QStringLiteral("press a control on the controller first");
  if (status == MidiPresetText::Status::Missing) {
    return QStringLiteral("could not find preset ") + name;
  }
  if (status == MidiPresetText::Status::NotUtf8) {
    return QStringLiteral("could not read preset ") + name;
  }
  return std::nullopt;
}

}  // namespace

void EngineModel::saveMidiMapping() {
  // The device is asked of the bridge at this moment rather than read from midiEditingDevice_,
  // which changes only when refreshMidiLearnState runs.
  saveMidiMapping(bridge_->midiEditingDevice());
}

// While a read for the device is under way the stored text stays: the read
// replaces an edit made meanwhile, and saves what it applied.
void EngineModel::saveMidiMapping(const std::string& device) {
  if (device.empty() || midiMappingReads_.contains(device)) return;
  std::map<QString, QString> mappings = readStoredMappings(settings_);
  const QString key = QString::fromStdString(device);
  // The device's name takes over an earlier spelling's entry.
  std::erase_if(mappings, [&](const auto& entry) {
    // The device's own key is spared here because it is written or erased below. Entries of a unit
    // other than the first are kept, since they belong to another device of the same model.
    const std::string stored = entry.first.toStdString();
    return entry.first != key && midiDeviceUnit(stored) == 1 &&
           stableMidiDeviceName(stored) == device;
  });
  // An empty text removes the entry instead of storing an empty one, so a later restore can fall
  // back to the model's entry or to a matching preset.
  const std::string text = bridge_->midiMappingText(device);
  if (!text.empty()) {
    mappings[key] = QString::fromStdString(text);
  } else {
    mappings.erase(key);
  }
  writeStoredMappings(settings_, mappings);
  // The preferred list is built from the stored keys, so this has to follow the write.
  preferMappedMidiDevices();
}

// Parses the texts on the reader and hands the results to finish on the model's thread. The result
// has one slot per text in the same order, empty where the text was absent, so finish can go by
// position. Each read takes a new number, and the latest number for a device wins: if reads 7 and
// 8 are both out, the entry holds 8, so the result of 7 is dropped and only 8 reaches finish.
void EngineModel::readMidiMappings(const std::string& device,
                                   std::vector<std::optional<std::string>> texts,
                                   std::function<void(const ParsedMappings&)> finish) {
  const uint64_t read = ++lastMidiMappingRead_;
  midiMappingReads_[device] = read;
  const EngineModelBridge* bridge = bridge_.get();
  // The model waits for the reader as it goes, so `this` is alive here.
  midiMappingReader_.start([this, bridge, device, read, texts = std::move(texts),
                            finish = std::move(finish)]() mutable {
    ParsedMappings parsed;
    for (const std::optional<std::string>& text : texts) {
      parsed.push_back(text ? std::optional(bridge->parseMidiMappingText(*text)) : std::nullopt);
    }
    // Queued to the model's thread, where midiMappingReads_ is changed and finish may apply
    // mappings and emit signals. Nothing but the parsing happens on the reader.
    QMetaObject::invokeMethod(
        this,
        [this, device, read, parsed = std::move(parsed), finish = std::move(finish)] {
          const auto waiting = midiMappingReads_.find(device);
          if (waiting == midiMappingReads_.end() || waiting->second != read) return;
          // The entry goes before finish is called, because finish may save and saveMidiMapping
          // returns early while the device still has one.
          midiMappingReads_.erase(waiting);
          finish(parsed);
        },
        Qt::QueuedConnection);
  });
}

// Gathers up to three texts and lets finishStoredMidiMapping choose among them once they are
// parsed. A read already under way for the device is left to finish, and with neither a stored
// text nor a matching preset nothing is started.
void EngineModel::restoreStoredMidiMapping(const QString& device, bool presetWhenEmpty) {
  const std::string name = device.toStdString();
  if (name.empty() || midiMappingReads_.contains(name)) return;
  const QString stored = storedMapping(settings_, device);
  std::optional<std::string> storedText;
  if (!stored.isEmpty()) storedText = stored.toStdString();
  std::optional<std::string> matching;
  // Looked up even when a text is stored, because that text may turn out to load no bindings.
  if (presetWhenEmpty) matching = presetText(matchingMidiPreset(device));
  if (!storedText && !matching) return;
  const std::optional<std::string> named =
      storedText ? presetText(presetName(stored)) : std::nullopt;
  readMidiMappings(name, {storedText, named, matching}, [this, name](const ParsedMappings& parsed) {
    finishStoredMidiMapping(name, parsed);
  });
}

// Silent: a stored text the bridge rejects stays stored.
void EngineModel::finishStoredMidiMapping(const std::string& device, const ParsedMappings& parsed) {
  // The slots follow the list built in restoreStoredMidiMapping: stored text, the preset it names,
  // the preset matching the device. The two places must change together.
  const std::optional<BridgeParsedMapping>& stored = parsed[0];
  const std::optional<BridgeParsedMapping>& named = parsed[1];
  const std::optional<BridgeParsedMapping>& matching = parsed[2];
  const BridgeMappingLoad load =
      stored ? bridge_->applyMidiMapping(device, *stored) : BridgeMappingLoad{};
  // The named preset is used only on top of a stored text that loaded, and the result is saved
  // only when the backfill reports a count above zero.
  if (load.ok && named && bridge_->backfillMidiMapping(device, *named) > 0) {
    saveMidiMapping(device);
  }
  // Loaded but not stored: it is kept once the user changes it.
  const bool bound = load.ok && load.bindingsRead > 0;
  // A stored text that loads with 0 bindings counts as not bound. The check of the bridge's own
  // text keeps a mapping made during the read from being replaced by the preset.
  if (matching && !bound && bridge_->midiMappingText(device).empty()) {
    bridge_->applyMidiMapping(device, *matching);
  }
  publish(midiBindings_, bridge_->midiBindings(), &EngineModel::midiBindingsChanged);
}

void EngineModel::restoreMidiMappings() {
  preferMappedMidiDevices();
  const std::vector<BridgeMidiPort> ports = bridge_->midiPorts();
  publish(midiPorts_, ports, &EngineModel::midiPortsChanged);
  // With the followed set empty, followMidiPorts takes every present port as new, so each is bound
  // and has its mapping restored again.
  followedMidiDevices_.clear();
  followMidiPorts(ports);
}

// Compares the ports with the names seen last time. With A and B followed and ports B and C
// present, A is dropped, C is bound and restored, and B is left alone.
void EngineModel::followMidiPorts(const std::vector<BridgeMidiPort>& ports) {
  std::set<std::string> present;
  for (const BridgeMidiPort& port : ports) present.insert(port.name);
  for (const std::string& device : followedMidiDevices_) {
    if (present.contains(device)) continue;
    bridge_->dropMidiDevice(device);
    // Without its entry a late result is ignored, and the device can start a fresh read if it
    // comes back.
    midiMappingReads_.erase(device);
  }
  for (const BridgeMidiPort& port : ports) {
    if (!followedMidiDevices_.contains(port.name)) restoreMidiDevice(port);
  }
  // Replaced only after both loops, which need the earlier set to tell what left and what arrived.
  followedMidiDevices_ = std::move(present);
}

void EngineModel::restoreMidiDevice(const BridgeMidiPort& port) {
  bridge_->bindMidiPort(port.port);
  restoreStoredMidiMapping(QString::fromStdString(port.name), true);
}

// Devices a preset or stored mapping knows take MIDI ports first.
void EngineModel::preferMappedMidiDevices() {
  std::vector<std::string> presets;
  for (const QString& name : builtInMidiPresetNames()) presets.push_back(name.toStdString());
  std::vector<std::string> mapped;
  for (const auto& [device, text] : readStoredMappings(settings_)) {
    mapped.push_back(stableKey(device));
  }
  bridge_->setMidiPreferredDevices(presets, mapped);
}

bool EngineModel::setMidiBindingRange(const QString& address, int64_t modifier, double min,
                                      double max) {
  if (!bridge_->setMidiBindingRange(address.toStdString(), modifier, min, max)) return false;
  saveMidiMapping();
  publish(midiBindings_, bridge_->midiBindings(), &EngineModel::midiBindingsChanged);
  return true;
}

// Catches up with the bridge by comparing it with the published values. A change of device and the
// end of a learn are handled separately, and both can happen in one call.
void EngineModel::refreshMidiLearnState() {
  const QString device = QString::fromStdString(bridge_->midiEditingDevice());
  const bool learning = bridge_->midiLearning();
  if (device != midiEditingDevice_) {
    publish(midiEditingDevice_, device, &EngineModel::midiEditingDeviceChanged);
    publish(midiLastLearned_, QString(), &EngineModel::midiLastLearnedChanged);
    restoreStoredMidiMapping(device);
    publish(midiBindings_, bridge_->midiBindings(), &EngineModel::midiBindingsChanged);
  }
  // Only the step from learning to not learning gets past the next two returns, so the save runs
  // once per learn and not on every refresh.
  if (midiLearning_ == learning) return;
  publish(midiLearning_, learning, &EngineModel::midiLearningChanged);
  if (learning) return;
  publish(midiLastLearned_, QString::fromStdString(bridge_->midiLastLearned()),
          &EngineModel::midiLastLearnedChanged);
  saveMidiMapping();
  publish(midiBindings_, bridge_->midiBindings(), &EngineModel::midiBindingsChanged);
}

void EngineModel::cancelMidiLearn() {
  bridge_->cancelMidiLearn();
  // Cleared before refreshMidiLearnState runs. Otherwise that call would see a learn that had just
  // ended, and would publish a last learned control and save.
  publish(midiLearning_, false, &EngineModel::midiLearningChanged);
  publish(midiLastLearned_, QString(), &EngineModel::midiLastLearnedChanged);
  publish(midiBindings_, bridge_->midiBindings(), &EngineModel::midiBindingsChanged);
  refreshMidiLearnState();
}

bool EngineModel::removeMidiBinding(const QString& address, int64_t modifier) {
  if (!bridge_->removeMidiBinding(address.toStdString(), modifier)) return false;
  saveMidiMapping();
  publish(midiBindings_, bridge_->midiBindings(), &EngineModel::midiBindingsChanged);
  return true;
}

// A refusal is reported at once and the result of a load after the read, both through
// midiPresetLoaded.
void EngineModel::loadMidiPreset(const QString& name) {
  const std::string device = bridge_->midiEditingDevice();
  const MidiPresetText preset = readBuiltInMidiPreset(name);
  if (const std::optional<QString> refusal = presetRefusal(device, name, preset.status)) {
    emit midiPresetLoaded(*refusal);
    return;
  }
  // The device is captured, so the preset goes to the controller being edited when it was asked
  // for, even if another one is touched during the read. One text gives one filled slot, which is
  // why the front can be used directly.
  readMidiMappings(device, {preset.text.toStdString()},
                   [this, device, name](const ParsedMappings& parsed) {
                     emit midiPresetLoaded(finishMidiPreset(device, name, *parsed.front()));
                   });
}

QString EngineModel::finishMidiPreset(const std::string& device, const QString& name,
                                      const BridgeParsedMapping& parsed) {
  const BridgeMappingLoad load = bridge_->applyMidiMapping(device, parsed);
  // A rejected preset returns before the save, so the stored mapping stays as it was.
  if (!load.ok) {
    return load.error.empty() ? QStringLiteral("could not load ") + name
                              : QString::fromStdString(load.error);
  }
  saveMidiMapping(device);
  publish(midiBindings_, bridge_->midiBindings(), &EngineModel::midiBindingsChanged);
  return QStringLiteral("loaded %1: %2 bindings").arg(name).arg(load.bindingsRead);
}

void EngineModel::setMonitoringMidi(bool monitoring) {
  monitoringMidi_ = monitoring;
}

void EngineModel::setMidiLearning(bool learning) {
  publish(midiLearning_, learning, &EngineModel::midiLearningChanged);
}

void EngineModel::setMidiBindings(const std::vector<BridgeMidiBinding>& bindings) {
  publish(midiBindings_, bindings, &EngineModel::midiBindingsChanged);
}

void EngineModel::clearMidiLog() {
  if (midiLog_.empty()) return;
  midiLog_.clear();
  emit midiLogChanged();
}

void EngineModel::drainMidiLog() {
  std::vector<BridgeMidiEvent> lines = bridge_->drainMidiLog(kMidiLogDrain);
  if (!lines.empty()) {
    // New lines go in front and the cut takes from the back: 30 new lines before 190 kept ones
    // make 220, and the last 20 are dropped.
    lines.insert(lines.end(), midiLog_.begin(), midiLog_.end());
    if (lines.size() > kMidiLogLines) lines.resize(kMidiLogLines);
    midiLog_ = std::move(lines);
    emit midiLogChanged();
  }
  // Runs even when nothing was drained, because refreshPublishedState calls this method in place
  // of refreshMidiLearnState while the monitor is open.
  refreshMidiLearnState();
  publish(midiBindings_, bridge_->midiBindings(), &EngineModel::midiBindingsChanged);
}

void EngineModel::refreshHidPlayers() {
  publish(hidPlayers_, bridge_->hidPlayers(), &EngineModel::hidPlayersChanged);
}

}  // namespace zel
