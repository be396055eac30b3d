#include "controllers/midi/MidiRig.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zel {

namespace {

constexpr size_t kMaxLabelBytes = 14;
constexpr int32_t kMaskDecks = 32;

bool drivesFocus(const MidiRouter& router) {
  const auto& bindings = router.mapping().bindings;
  return std::any_of(bindings.begin(), bindings.end(), [](const MidiBinding& b) {
    return b.slot == -1 && b.action != kMidiActionNone;
  });
}

uint32_t deckMask(const MidiRouter& router) {
  if (drivesFocus(router)) {
    const int32_t focus = router.focus();
    return focus >= 0 && focus < kMaskDecks ? 1u << focus : 0u;
  }
  const int32_t channels = router.mapping().channels;
  const int64_t count = channels <= 0 ? 2 : channels;
  const int64_t base = std::max<int64_t>(0, int64_t{router.state().bankSize} * router.state().bank);
  uint32_t mask = 0;
  for (int64_t deck = base; deck < base + count && deck < kMaskDecks; ++deck) {
    mask |= 1u << deck;
  }
  return mask;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A name that is the prefix alone was trimmed of the prefix's last blank.
bool startsIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() + 1 == prefix.size()) prefix.remove_suffix(1);
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Where " #N" starts in "NAME #N", npos without an instance number; N in
// `instance`.
size_t instanceMark(std::string_view device, int32_t& instance) {
  const size_t mark = device.rfind(" #");
  if (mark == std::string_view::npos) return mark;
  const std::string_view digits = device.substr(mark + 2);
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), instance);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() || instance < 2) {
    return std::string_view::npos;
  }
  return mark;
}

// 2 for "DDJ-FLX4 #2", 1 for a name without an instance number.
int32_t instanceOf(std::string_view device) {
  int32_t instance = 1;
  return instanceMark(device, instance) == std::string_view::npos ? 1 : instance;
}

}  // namespace

void MidiRig::setPortDevice(int32_t port, std::string_view name) {
  if (port < 0) return;
  if (portDevice_.size() <= static_cast<size_t>(port)) portDevice_.resize(port + 1);
  portDevice_[port] = name;
}

const std::string& MidiRig::portDevice(int32_t port) const {
  static const std::string kNone;
  if (port < 0 || static_cast<size_t>(port) >= portDevice_.size()) return kNone;
  return portDevice_[port];
}

MidiRouter* MidiRig::find(std::string_view device) {
  for (Entry& entry : routers_) {
    if (entry.device == device) return entry.router.get();
  }
  return nullptr;
}

MidiRouter& MidiRig::router(std::string_view device) {
  if (MidiRouter* existing = find(device)) return *existing;
  auto created = std::make_unique<MidiRouter>(focus_, platter_);
  MidiMapping mapping;
  mapping.device = device;
  created->replaceMapping(mapping);
  created->setMixerControl(mcEnabled_);
  created->setLibraryVisible(libraryVisible_);
  created->setBank(instanceOf(device) - 1);
  routers_.push_back(Entry{std::string(device), std::move(created)});
  return *routers_.back().router;
}

void MidiRig::setFocus(int64_t deck) {
  if (deck >= 0 && deck < kMidiDecks) focus_.deck = static_cast<int32_t>(deck);
}

void MidiRig::remove(std::string_view device) {
  std::erase_if(routers_, [&](const Entry& entry) { return entry.device == device; });
}

double MidiRig::platterRpm(int32_t deck) const {
  if (deck < 0 || deck >= kMidiDecks || !(platter_.rpm[deck] > 0.0)) return kDefaultPlatterRpm;
  return platter_.rpm[deck];
}

int MidiRig::route(int32_t port, const MidiMessage& message, const EngineSnapshot& snapshot,
                   Command* commands, int capacity, MidiBrowseEvent* browse, uint32_t nowMillis) {
  return router(portDevice(port))
      .route(port, message, snapshot, commands, capacity, browse, nowMillis);
}

void MidiRig::setMixerControl(bool on) {
  mcEnabled_ = on;
  for (Entry& entry : routers_) entry.router->setMixerControl(on);
}

void MidiRig::setLibraryVisible(bool visible) {
  libraryVisible_ = visible;
  for (Entry& entry : routers_) entry.router->setLibraryVisible(visible);
}

std::vector<std::string> MidiRig::devices() const {
  std::vector<std::string> names;
  for (const Entry& entry : routers_) names.push_back(entry.device);
  return names;
}

std::vector<MidiRig::Player> MidiRig::players() const {
  std::vector<Player> players;
  for (const Entry& entry : routers_) {
    if (drivesFocus(*entry.router)) players.push_back(Player{entry.device, focus_.deck});
  }
  return players;
}

uint32_t MidiRig::occupiedDeckMask() const {
  uint32_t mask = 0;
  for (const Entry& entry : routers_) mask |= deckMask(*entry.router);
  return mask;
}

std::string_view midiDeviceModel(std::string_view device) {
  int32_t instance = 1;
  return device.substr(0, instanceMark(device, instance));
}

std::string midiDeviceLabel(std::string_view device) {
  std::string_view label = trimmed(device);
  for (std::string_view prefix : {"Pioneer DJ ", "AlphaTheta ", "Pioneer "}) {
    if (startsIgnoringCase(label, prefix)) {
      label = trimmed(label.substr(std::min(prefix.size(), label.size())));
      break;
    }
  }
  if (label.empty()) return "MIDI";
  return std::string(label.substr(0, kMaxLabelBytes));
}

int32_t midiFreeDeck(int64_t mask, int32_t deckCount) {
  const int32_t count = std::min(deckCount, kMaskDecks);
  const uint64_t taken = mask <= 0 ? (deckCount >= 3 ? 0b11u : 0u) : static_cast<uint64_t>(mask);
  for (int32_t deck = 0; deck < count; ++deck) {
    if ((taken & (uint64_t{1} << deck)) == 0) return deck;
  }
  return deckCount < 2 ? 0 : count - 1;
}

}  // namespace zel
