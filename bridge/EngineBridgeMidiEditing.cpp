// The MIDI panel: the edited device's bindings, learn, mapping text, the
// rig's switches and the MIDI monitor.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "bridge/EngineBridge.h"
#include "controllers/midi/MidiMapping.h"

namespace {

// Serves the MIDI panel, which edits the mapping of one device at a time. Most calls take
// rigMutex_, look up the router of a device and do nothing, or return an empty or false result,
// when there is none. The device is either named by the caller or the one in editing_, which
// bindMidiPort sets here. Mapping text is parsed first without the lock and then applied or
// backfilled under it. The monitor drains its own log and turns each message into short text.
constexpr double kMaxBindingRange = 1e6;
constexpr const char* kNoEditedDevice = "press a control on the controller first";

std::string realTimeDetail(uint8_t status) {
  switch (status) {
    case 0xF8:
      return "clock";
    case 0xFA:
      return "start";
    case 0xFB:
      return "continue";
    case 0xFC:
      return "stop";
    case 0xFE:
      return "active sensing";
    case 0xFF:
      return "reset";
    default:
      break;
  }
  char text[32];
  // Reached by the real-time statuses without a name above, so 0xF9 reads "realtime F9".
  std::snprintf(text, sizeof text, "realtime %02X", status);
  return text;
}

std::string monitorDetail(const zel::MidiMessage& m) {
  char text[64];
  switch (m.type) {
    case zel::MIDI_NOTE_OFF:
      std::snprintf(text, sizeof text, "note %d off", m.data1);
      break;
    case zel::MIDI_NOTE_ON:
      // MIDI lets a note on with velocity 0 stand for a note off, so it is shown as one.
      if (m.data2 == 0) {
        std::snprintf(text, sizeof text, "note %d off", m.data1);
      } else {
        std::snprintf(text, sizeof text, "note %d vel %d", m.data1, m.data2);
      }
      break;
    case zel::MIDI_POLY_PRESSURE:
      std::snprintf(text, sizeof text, "poly %d = %d", m.data1, m.data2);
      break;
    case zel::MIDI_CONTROL_CHANGE:
      std::snprintf(text, sizeof text, "cc %d = %d", m.data1, m.data2);
      break;
    case zel::MIDI_PROGRAM_CHANGE:
      std::snprintf(text, sizeof text, "program %d", m.data1);
      break;
    case zel::MIDI_CHANNEL_PRESSURE:
      std::snprintf(text, sizeof text, "pressure %d", m.data1);
      break;
    case zel::MIDI_PITCH_BEND:
      // The bend is a 14-bit number with data2 as its upper seven bits, centred on 8192. Data
      // bytes 0 and 64 give 64 * 128 + 0 - 8192 = 0, and the ends are -8192 and 8191.
      std::snprintf(text, sizeof text, "bend %d", m.data2 * 128 + m.data1 - 8192);
      break;
    case zel::MIDI_REAL_TIME:
      return realTimeDetail(m.status);
    case zel::MIDI_SYSTEM:
      std::snprintf(text, sizeof text, "system %02X %d %d", m.status, m.data1, m.data2);
      break;
    default:
      return "\u2014";
  }
  return text;
}

zel::MidiBinding learnTemplate(std::string_view action, int64_t slot, std::string_view mode,
                               int64_t modifier, double param) {
  zel::MidiBinding binding;
  const std::string actionName(action);
  binding.action = zel::midiActionFromName(actionName.c_str());
  binding.slot = static_cast<int32_t>(slot);
  const std::string modeName(mode);
  // An unknown mode name falls back to Trigger instead of failing the learn.
  if (!zel::parseMidiMode(modeName.c_str(), binding.mode)) {
    binding.mode = static_cast<uint8_t>(zel::MidiMode::Trigger);
  }
  binding.relative = 0;
  // The action's own range, so a learned EQ or tempo control sits at unity
  // or rate 1.0 on its centre detent.
  const zel::MidiActionRange range = zel::midiActionRange(binding.action);
  binding.min = range.min;
  binding.max = range.max;
  binding.step = range.step;
  binding.param = param;
  // Only the low 8 bits count, so 0x101 is stored as 1; bindingAt masks the same way and finds it
  // again.
  binding.modifier = static_cast<uint8_t>(modifier & 0xFF);
  binding.label = actionName;
  return binding;
}

// The first binding with this address text and modifier (low 8 bits).
std::optional<zel::MidiBinding> bindingAt(const zel::MidiRouter& router, std::string_view address,
                                          int64_t modifier) {
  const auto mask = static_cast<uint8_t>(modifier & 0xFF);
  const auto& bindings = router.mapping().bindings;
  const auto found = std::find_if(bindings.begin(), bindings.end(), [&](const zel::MidiBinding& b) {
    return b.modifier == mask && b.address() == address;
  });
  if (found == bindings.end()) return std::nullopt;
  // Handed out as a copy, because a pointer into the list could dangle once the router changes its
  // bindings.
  return *found;
}

}  // namespace

// Caller holds rigMutex_ and uses the returned pointer only while holding it. The cast lets const
// queries share this lookup; an empty name gives null.
zel::MidiRouter* EngineBridge::routerLocked(std::string_view device) const {
  if (device.empty()) return nullptr;
  return const_cast<zel::MidiRig&>(rig_).find(device);
}

zel::MidiRouter* EngineBridge::editingRouterLocked() const {
  return routerLocked(editing_);
}

void EngineBridge::bindMidiPort(int64_t port) {
  if (port < 0 || port >= zel::MidiInput::kPorts) return;
  const int32_t slot = static_cast<int32_t>(port);
  const zel::MidiPortName name = midi_.portName(slot);
  std::lock_guard lock(rigMutex_);
  rig_.setPortDevice(slot, name.c_str());
  // A port without a name clears the edited device, and the editing calls then find no router.
  editing_ = name.c_str();
  if (!editing_.empty()) rig_.router(editing_);
}

std::string EngineBridge::midiEditingDevice() const {
  std::lock_guard lock(rigMutex_);
  return editing_;
}

std::vector<BridgeMidiBinding> EngineBridge::midiBindings() const {
  std::lock_guard lock(rigMutex_);
  std::vector<BridgeMidiBinding> bindings;
  const zel::MidiRouter* router = editingRouterLocked();
  if (router == nullptr) return bindings;
  for (const zel::MidiBinding& b : router->mapping().bindings) {
    bindings.push_back({b.address(), zel::midiActionName(b.action), zel::midiModeName(b.mode),
                        b.slot, b.modifier, b.param, b.label, b.min, b.max});
  }
  return bindings;
}

void EngineBridge::midiLearn(std::string_view action, int64_t slot, std::string_view mode,
                             int64_t modifier, double param) {
  std::lock_guard lock(rigMutex_);
  zel::MidiRouter* router = editingRouterLocked();
  // With no edited device the request is dropped silently; midiLearning then reports false.
  if (router != nullptr) router->beginLearn(learnTemplate(action, slot, mode, modifier, param));
}

void EngineBridge::cancelMidiLearn() {
  std::lock_guard lock(rigMutex_);
  if (zel::MidiRouter* router = editingRouterLocked()) router->cancelLearn();
}

bool EngineBridge::midiLearning() const {
  std::lock_guard lock(rigMutex_);
  const zel::MidiRouter* router = editingRouterLocked();
  return router != nullptr && router->learning();
}

std::string EngineBridge::midiLastLearned() const {
  std::lock_guard lock(rigMutex_);
  const zel::MidiRouter* router = editingRouterLocked();
  return router != nullptr ? router->lastLearnedAddress() : std::string();
}

bool EngineBridge::removeMidiBinding(std::string_view address, int64_t modifier) {
  std::lock_guard lock(rigMutex_);
  zel::MidiRouter* router = editingRouterLocked();
  if (router == nullptr) return false;
  const std::optional<zel::MidiBinding> target = bindingAt(*router, address, modifier);
  // The modifier comes from the binding found, where it is already cut to 8 bits, and not from the
  // wider argument.
  return target && router->removeBinding(*target, target->modifier);
}

bool EngineBridge::setMidiBindingRange(std::string_view address, int64_t modifier, double min,
                                       double max) {
  // Within what the mapping text writes and reads back.
  const auto writable = [](double v) { return std::fabs(v) <= kMaxBindingRange; };
  if (!writable(min) || !writable(max)) return false;
  std::lock_guard lock(rigMutex_);
  zel::MidiRouter* router = editingRouterLocked();
  if (router == nullptr) return false;
  std::optional<zel::MidiBinding> changed = bindingAt(*router, address, modifier);
  if (!changed) return false;
  // Only rate bindings must pass this extra test. It sees the values as given, before the snapping
  // below.
  if (changed->action == zel::kMidiActionRate && !zel::midiRateRangeReachesUnity(min, max))
    return false;
  // Specks below a billionth are 0: the text reader refuses subnormal numbers.
  const auto snapped = [](double v) { return std::fabs(v) < 1e-9 ? 0.0 : v; };
  changed->min = snapped(min);
  changed->max = snapped(max);
  // The edits so far touched only a copy, so every earlier return leaves the router's binding
  // unchanged.
  router->addOrReplace(*changed);
  return true;
}

void EngineBridge::clearMidiBindings() {
  std::lock_guard lock(rigMutex_);
  zel::MidiRouter* router = editingRouterLocked();
  if (router == nullptr) return;
  while (!router->mapping().bindings.empty()) {
    // Copied before the removal, which takes the original out of the list.
    const zel::MidiBinding first = router->mapping().bindings.front();
    // A refused removal leaves the list as it was, and without this break the loop would never
    // end.
    if (!router->removeBinding(first, first.modifier)) break;
  }
}

std::string EngineBridge::midiMappingText(std::string_view device) const {
  std::lock_guard lock(rigMutex_);
  const zel::MidiRouter* router = routerLocked(device);
  // An unknown device and a device without bindings both give an empty string.
  if (router == nullptr || router->mapping().bindings.empty()) return {};
  return zel::MidiMapping::write(router->mapping());
}

// Needs no lock, since it fills a mapping of its own and touches no member. The result can be kept
// and applied to more than one device without reading the text again.
BridgeParsedMapping EngineBridge::parseMidiMappingText(std::string_view text) {
  auto mapping = std::make_shared<zel::MidiMapping>();
  const zel::MidiMappingLoad load = zel::MidiMapping::read(text, *mapping);
  BridgeParsedMapping parsed;
  parsed.load = {load.ok, load.error, load.bindingsRead, load.linesSkipped};
  // A failed read leaves the mapping null even if some bindings were read, and applyMidiMapping
  // and backfillMidiMapping test for exactly that.
  if (load.ok) parsed.mapping = std::move(mapping);
  return parsed;
}

BridgeMappingLoad EngineBridge::applyMidiMapping(std::string_view device,
                                                 const BridgeParsedMapping& parsed) {
  std::lock_guard lock(rigMutex_);
  zel::MidiRouter* router = routerLocked(device);
  if (router == nullptr) return {false, kNoEditedDevice, 0, 0};
  BridgeMappingLoad result = parsed.load;
  // Success depends on the mapping being there. The error text and the counts still come from the
  // parse, so the panel can show why nothing was applied.
  result.ok = parsed.mapping != nullptr;
  if (result.ok) router->replaceMapping(*parsed.mapping);
  return result;
}

int64_t EngineBridge::backfillMidiMapping(std::string_view device,
                                          const BridgeParsedMapping& parsed) {
  if (parsed.mapping == nullptr) return 0;
  std::lock_guard lock(rigMutex_);
  zel::MidiRouter* router = routerLocked(device);
  // Zero covers a failed parse and a device without a router as well as a backfill that added
  // nothing.
  return router != nullptr ? router->backfill(*parsed.mapping) : 0;
}

std::vector<BridgeMidiEvent> EngineBridge::drainMidiLog(int64_t limit) {
  std::vector<BridgeMidiEvent> events;
  // Must come before the cast to size_t, which would turn -1 into an enormous buffer size.
  if (limit < 1) return events;
  std::vector<zel::MidiLogEntry> entries(static_cast<size_t>(std::min(limit, kMaxMidiLogDrain)));
  // The buffer starts at the largest size wanted and shrinks to the number of entries drainLog
  // wrote.
  entries.resize(midi_.drainLog(entries.data(), entries.size()));
  for (const zel::MidiLogEntry& entry : entries) {
    const zel::MidiMessage& m = entry.message;
    // The port name is looked up now, not when the message arrived, so an entry shows the name its
    // port has at drain time. The last field marks real-time messages, 0xF8 and up.
    events.push_back({entry.port, midi_.portName(entry.port).c_str(), entry.millis, m.status,
                      m.channel, m.data1, m.data2, monitorDetail(m), m.status >= 0xF8});
  }
  return events;
}

void EngineBridge::setMidiMixerControl(bool on) {
  // The switch belongs to the rig that routeMidi works on, so it changes only between two
  // messages.
  std::lock_guard lock(rigMutex_);
  rig_.setMixerControl(on);
}

void EngineBridge::setMidiLibraryVisible(bool visible) {
  std::lock_guard lock(rigMutex_);
  rig_.setLibraryVisible(visible);
}

int64_t EngineBridge::midiOccupiedDeckMask() const {
  std::lock_guard lock(rigMutex_);
  return rig_.occupiedDeckMask();
}
