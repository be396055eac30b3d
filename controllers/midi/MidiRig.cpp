/*
 * Keeps one router per device name and passes each port's messages to the router of the device on
 * that port. The routers share the rig's focus deck and platter speeds by reference, while the
 * mixer-control and library switches are stored here and pushed to each router, so one created
 * later starts with the same settings. The deck masks computed from the routers show which decks
 * controllers hold, in the form the free-deck search takes.
 */
#include "controllers/midi/MidiRig.h"

#include <algorithm>

namespace zel {

namespace {

constexpr int32_t kMaskDecks = 32;

bool drivesFocus(const MidiRouter& router) {
  const auto& bindings = router.mapping().bindings;
  return std::any_of(bindings.begin(), bindings.end(), [](const MidiBinding& b) {
    return b.slot == -1 && b.action != kMidiActionNone;
  });
}

// A router that drives the focus holds just the focus deck; another holds its whole range. Unit
// index 1 with 2 channels and no bank offset starts at deck index 2 and gives 0b1100.
uint32_t deckMask(const MidiRouter& router) {
  if (drivesFocus(router)) {
    const int32_t focus = router.focus();
    return focus >= 0 && focus < kMaskDecks ? 1u << focus : 0u;
  }
  const int64_t count = router.unitDecks();
  const int64_t base = std::max<int64_t>(0, router.firstDeck());
  uint32_t mask = 0;
  // The bound of 32 keeps the shift within the mask's width.
  for (int64_t deck = base; deck < base + count && deck < kMaskDecks; ++deck) {
    mask |= 1u << deck;
  }
  return mask;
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
  // Held through a pointer, so references handed out earlier stay valid when the list of routers
  // grows.
  auto created = std::make_unique<MidiRouter>(focus_, platter_);
  MidiMapping mapping;
  mapping.device = device;
  created->replaceMapping(mapping);
  created->setMixerControl(mcEnabled_);
  created->setLibraryVisible(libraryVisible_);
  created->setUnit(midiDeviceUnit(device) - 1);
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
  // Written as a negated comparison so that a NaN speed also falls back to the default.
  if (deck < 0 || deck >= kMidiDecks || !(platter_.rpm[deck] > 0.0)) return kDefaultPlatterRpm;
  return platter_.rpm[deck];
}

int MidiRig::route(int32_t port, const MidiMessage& message, const EngineSnapshot& snapshot,
                   Command* commands, int capacity, MidiBrowseEvent* browse, uint32_t nowMillis) {
  // A port without a known device has an empty name, and its messages share the router of that
  // name.
  return router(portDevice(port))
      .route(port, message, snapshot, commands, capacity, browse, nowMillis);
}

void MidiRig::settleLearning(uint32_t nowMillis) {
  for (Entry& entry : routers_) entry.router->settleLearn(nowMillis);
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

int32_t midiFreeDeck(int64_t mask, int32_t deckCount) {
  const int32_t count = std::min(deckCount, kMaskDecks);
  // With no deck reported taken, a setup of three or more decks treats the first two as occupied,
  // so the answer is deck index 2; a two-deck setup gets 0.
  const uint64_t taken = mask <= 0 ? (deckCount >= 3 ? 0b11u : 0u) : static_cast<uint64_t>(mask);
  for (int32_t deck = 0; deck < count; ++deck) {
    if ((taken & (uint64_t{1} << deck)) == 0) return deck;
  }
  // When all decks are taken the last one is shared: mask 0b1111 with 4 decks gives 3.
  return deckCount < 2 ? 0 : count - 1;
}

}  // namespace zel
