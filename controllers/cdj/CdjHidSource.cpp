/*
 * Runs the attached CDJ players: device callbacks add, remove and feed them, and their reports are
 * parsed into events that go to the sink with a deck number. Writes to the players are posted to a
 * serial output queue, while a repeating timer detects silent players and keeps links alive. The
 * sink may stop the source during a call, which destroys the players. Code that goes on after a
 * delivery therefore looks the player up again by id or checks the list size first.
 */
#include "controllers/cdj/CdjHidSource.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "controllers/cdj/CdjHidSourceImpl.h"
#include "engine/Log.h"

namespace zel {
namespace {

constexpr auto kTickInterval = std::chrono::milliseconds(250);
constexpr double kKeepAliveSeconds = 0.25;
// A CDJ-2000NXS that falls silent this long has left Control Mode.
constexpr double kNxsSilenceSeconds = 0.5;
constexpr size_t kStatusEventCapacity = 48;
constexpr uint32_t kMaxFocusDeck = 7;
constexpr size_t kMinInputBufferBytes = 64;
constexpr uint8_t kStatusReportType = 0x20;
constexpr size_t kLoggedPrefixBytes = 8;

using cdj::isLegacy;
using cdj::kDecks;

}  // namespace

// Created on the first call and shared by every caller, so their writes run through one queue.
platform::SerialQueue& cdjHidOutputQueue() {
  static platform::SerialQueue queue("com.tessaly.zel.cdj-hid-output");
  return queue;
}

bool CdjHidSource::Impl::start(Sink newSink) {
  // Must come before the new sink is stored, because stop() delivers releases to the old sink and
  // then clears it.
  stop();
  sink = std::move(newSink);
  lastError.clear();
  platform::HidStatus status = platform::kHidOk;
  manager = system.createManager(status);
  if (!manager) {
    lastError = std::string(system.createCall()) + " failed";
    return false;
  }
  platform::HidCallbacks callbacks;
  callbacks.arrived = [this](const platform::HidDeviceInfo& info) { arrived(info); };
  callbacks.removed = [this](platform::HidDeviceId id) { removed(id); };
  callbacks.input = [this](platform::HidDeviceId id, const uint8_t* bytes, size_t length) {
    input(id, bytes, length);
  };
  const auto& matches = cdjHidMatches();
  status = manager->open({matches.begin(), matches.end()}, loop, std::move(callbacks));
  if (status != platform::kHidOk) {
    lastError = std::string(system.openCall()) + " failed: " + std::to_string(status);
    manager->close();
    manager.reset();
    return false;
  }
  // A fresh token for each start: a tick still pending from an earlier run holds its own token,
  // already false, and ends there.
  timer = std::make_shared<bool>(true);
  armTimer(timer);
  return true;
}

// The order matters: the timer and the device manager go first so no new work arrives, then
// screens are blanked and held controls released, then the output queue empties, and only then are
// the devices closed.
void CdjHidSource::Impl::stop() {
  if (timer) *timer = false;
  timer.reset();
  if (manager) manager->close();
  for (size_t i = 0; i < players.size(); ++i) {
    // Comes before resetSession, which clears the fields this reads to decide what the screen
    // shows.
    blankDisplayOnStop(*players[i]);
    // The size is tested again because resetSession calls the sink, and a nested stop() empties
    // the list.
    if (i < players.size()) resetSession(*players[i]);
    if (i < players.size()) players[i]->status->stop();
  }
  // Lets the blank reports queued above reach the players before their devices are closed.
  output.drain();
  for (const auto& p : players) p->device->close();
  players.clear();
  refused.clear();
  attachedModels = 0;
  manager.reset();
  sink = nullptr;
}

// Leaves the older players' screens empty rather than frozen on a track.
void CdjHidSource::Impl::blankDisplayOnStop(Player& p) {
  // Zero means that no control report has come in since the player arrived or was last reset, so
  // there is nothing to blank.
  if (p.controlsSeenAt == 0.0) return;
  if (p.model == kCdj2000Nxs) p.status->stop();
  const CdjReport blank = buildCdjStatusReport(p.model, kCdjBlankStatus);
  if (p.model == kCdj850) {
    write(p, blank);
  } else if (p.model == kCdj2000Nxs && p.textsShown) {
    for (const uint8_t slot : {cdj::kTitleSlot, cdj::kArtistSlot, cdj::kBpmSlot}) {
      sendText(p, slot, "");
    }
    // Sent after the three empty texts; the queue keeps that order.
    write(p, blank);
  } else if (p.model == kCdj2000Nxs && p.lastDisplayByte > 0) {
    write(p, blank);
  }
}

// Each call schedules a single tick, which schedules the next. The token is held by value, so it
// outlives stop(), and it is read before this object is touched.
void CdjHidSource::Impl::armTimer(std::shared_ptr<bool> token) {
  loop.postAfter(kTickInterval, [this, token] {
    if (!*token) return;
    tick();
    // Tested again because a tick can reach the sink, and the sink may have stopped the source.
    if (*token) armTimer(token);
  });
}

void CdjHidSource::Impl::tick() {
  const double t = now();
  // Uses an index, not an iterator, since resetSession can empty the list through the sink.
  for (size_t i = 0; i < players.size(); ++i) {
    Player& p = *players[i];
    if (p.model == kCdj850) continue;
    if (p.model == kCdj2000Nxs) {
      // With a tick every 0.25 s, silence is noticed roughly 0.5 to 0.75 s after the last report.
      if (p.controlsSeenAt != 0.0 && t - p.controlsSeenAt > kNxsSilenceSeconds) resetSession(p);
      continue;
    }
    if (!p.session.linkReady || t - p.lastWriteTime < kKeepAliveSeconds) continue;
    // Without a report to repeat, as after a move to another deck, a default report keeps the link
    // alive.
    if (!p.hasLastReport) {
      write(p, CdjReport{});
    } else if (!p.status->timerArmed()) {
      write(p, p.lastReport);
    }
  }
}

void CdjHidSource::Impl::arrived(const platform::HidDeviceInfo& info) {
  const CdjHidModel model = acceptCdjHidDevice(info);
  if (model == kCdjUnknown) return;
  // Arriving again (the rule was installed): tried afresh.
  std::erase_if(refused, [&](const Refused& r) { return r.id == info.id; });
  const std::string name = cdjHidDeviceName(info);
  const std::string serial = cdjHidText(info.serialNumber);
  // Checked before a deck is chosen and the device opened, so a second interface of a known player
  // takes up neither.
  if (isDuplicate(info, model, serial)) return;
  const int32_t deck = lowestFreeDeck();
  if (deck < 0) {
    logError("more CDJ HID players than ZEL decks; ignoring %s", name.c_str());
    return;
  }
  platform::HidStatus status = platform::kHidOk;
  // The buffer holds at least 64 bytes even when the device states a smaller input report.
  auto device = manager->openDevice(
      info.id, std::max<size_t>(kMinInputBufferBytes, info.maxInputReportSize), status);
  if (!device) {
    logError("could not open CDJ HID device %s", name.c_str());
    refuse(info, model, name, status);
    return;
  }
  auto player = std::make_unique<Player>();
  player->id = info.id;
  player->device = std::move(device);
  player->name = name;
  player->serial = serial;
  player->model = model;
  player->location = info.locationId;
  player->deck = deck;
  player->session.model = model;
  player->status =
      std::make_shared<CdjStatusStream>(output, player->device, player->lastWriteResult, name);
  if (model == kCdj850) write(*player, buildCdjStatusReport(kCdj850, kCdjBlankStatus));
  logInfo("CDJ HID found %s on deck %d (usage %04x, location %08x)", name.c_str(), deck + 1,
          info.primaryUsagePage, info.locationId);
  // Legacy players are left out of the model mask; they count as active through the reports they
  // send.
  if (!isLegacy(model)) {
    player->session.linkReady = true;
    attachedModels |= 1u << model;
  }
  players.push_back(std::move(player));
}

// A location of 0 or an empty serial number proves nothing and is skipped; otherwise two different
// players lacking both would look like one. A serial number must also come with the same model.
bool CdjHidSource::Impl::isDuplicate(const platform::HidDeviceInfo& info, CdjHidModel model,
                                     const std::string& serial) const {
  return std::any_of(players.begin(), players.end(), [&](const auto& p) {
    return p->id == info.id || (info.locationId != 0 && p->location == info.locationId) ||
           (!serial.empty() && p->serial == serial && p->model == model);
  });
}

// Fills gaps first: with decks 0 and 2 taken, the next player gets deck 1. Returns -1 when every
// deck is in use.
int32_t CdjHidSource::Impl::lowestFreeDeck() const {
  for (int32_t deck = 0; deck < kDecks; ++deck) {
    const bool used =
        std::any_of(players.begin(), players.end(), [&](const auto& p) { return p->deck == deck; });
    if (!used) return deck;
  }
  return -1;
}

// A player we may not open stays in the list with the way to fix it.
void CdjHidSource::Impl::refuse(const platform::HidDeviceInfo& info, CdjHidModel model,
                                const std::string& name, platform::HidStatus status) {
  // Other open errors are logged by the caller but not listed, since the advice given here
  // concerns permissions.
  if (status != EACCES && status != EPERM) return;
  std::string path = manager->devicePath(info.id);
  if (path.empty()) path = "the device";
  refused.push_back(
      {info.id, name, model, "no permission to open " + path + ": install the udev rule"});
}

void CdjHidSource::Impl::removed(platform::HidDeviceId id) {
  std::erase_if(refused, [&](const Refused& r) { return r.id == id; });
  Player* p = find(id);
  if (p == nullptr) return;
  resetSession(*p);
  // The releases sent by resetSession may have led the sink to stop the source, so the old pointer
  // cannot be used.
  p = find(id);
  if (p == nullptr) return;
  logInfo("CDJ HID removed %s", p->name.c_str());
  p->status->stop();
  // Queued writes still hold the device; let them finish before closing.
  output.drain();
  p->device->close();
  players.erase(std::find_if(players.begin(), players.end(),
                             [&](const auto& candidate) { return candidate.get() == p; }));
  // Rebuilt from the remaining players, since another one of the same model may still be attached.
  recomputeModels();
}

// The mask is built in a local and stored once, so a concurrent reader sees either the old or the
// new set, not a partial one.
void CdjHidSource::Impl::recomputeModels() {
  uint32_t models = 0;
  for (const auto& p : players) {
    if (p->session.linkReady) models |= 1u << p->model;
  }
  attachedModels = models;
}

void CdjHidSource::Impl::input(platform::HidDeviceId id, const uint8_t* bytes, size_t length) {
  Player* p = find(id);
  if (p == nullptr || bytes == nullptr || length < 1) return;
  if (isLegacy(p->model)) {
    legacyInput(*p, bytes, length);
  } else {
    statusInput(*p, bytes, length);
  }
}

void CdjHidSource::Impl::legacyInput(Player& p, const uint8_t* bytes, size_t length) {
  // The parser takes no length and reads 20 bytes, so anything else is refused here.
  if (length != kCdjLegacyReportBytes) return;
  const double t = now();
  // Taken before the time is overwritten. A nonzero controlsSeenAt also marks the player's
  // controls as active.
  const double sincePrevious = t - p.controlsSeenAt;
  p.controlsSeenAt = t;
  CdjHidEvent events[kCdjLegacyEventCapacity];
  CdjHidEvent passed[kCdjFilteredCapacity];
  const size_t parsed =
      parseCdjLegacyInput(p.session, bytes, events, kCdjLegacyEventCapacity, sincePrevious);
  const size_t count = p.held.filter(p.model, t, events, parsed, passed);
  // Copied because the player may be gone after the first delivery.
  const platform::HidDeviceId id = p.id;
  for (size_t i = 0; i < count; ++i) {
    Player* player = find(id);
    if (player == nullptr) return;
    // The player moves first, so the focus event itself is delivered for the new deck.
    if (passed[i].kind == CDJ_FOCUS_DECK)
      moveLegacy(*player, static_cast<int32_t>(passed[i].value));
    // Moving delivers releases to the old deck, and that can end the player as well.
    player = find(id);
    if (player == nullptr) return;
    deliver(player->deck, player->model, &passed[i], 1);
  }
}

void CdjHidSource::Impl::statusInput(Player& p, const uint8_t* bytes, size_t length) {
  if (length < 2) return;
  // Type 0x00 is passed over silently, 0x20 is parsed, and other types are logged once per player.
  if (bytes[1] != 0x00 && bytes[1] != kStatusReportType) logInputType(p, bytes, length);
  if (bytes[1] != kStatusReportType) return;
  CdjHidEvent events[kStatusEventCapacity];
  // Parsed even without a sink, so the stored report stays current and no stale change appears
  // later.
  const size_t count = parseCdjStatusInput(p.session, bytes, length, events, kStatusEventCapacity);
  if (p.session.linkReady && sink) routeStatusEvents(p.id, events, count);
}

void CdjHidSource::Impl::logInputType(Player& p, const uint8_t* bytes, size_t length) {
  bool& logged = p.inputTypesLogged[bytes[1]];
  if (logged) return;
  logged = true;
  // Zero-filled, so a report under eight bytes prints 00 for the missing ones.
  uint8_t prefix[kLoggedPrefixBytes] = {};
  std::copy_n(bytes, std::min(length, kLoggedPrefixBytes), prefix);
  logInfo("CDJ HID input type %02x, %ld bytes, prefix %02x %02x %02x %02x %02x %02x %02x %02x",
          bytes[1], static_cast<long>(length), prefix[0], prefix[1], prefix[2], prefix[3],
          prefix[4], prefix[5], prefix[6], prefix[7]);
}

void CdjHidSource::Impl::routeStatusEvents(platform::HidDeviceId id, const CdjHidEvent* events,
                                           size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Player* p = find(id);
    if (p == nullptr) return;
    const CdjHidEvent& e = events[i];
    if (e.kind == CDJ_FOCUS_DECK && e.pressed && e.value >= 0 && e.value < kDecks) {
      const auto target = static_cast<int32_t>(e.value);
      if (target != p->deck) moveStatus(*p, target);
      deliver(p->deck, p->model, &e, 1);
      continue;
    }
    // A deck named in the report wins over the one the player is assigned to; a number at or above
    // kDecks is dropped.
    const int32_t deck = e.index >= 0 ? e.index : p->deck;
    if (deck < kDecks) deliver(deck, p->model, &e, 1);
  }
}

void CdjHidSource::Impl::resetSession(Player& p) {
  if (p.controlsSeenAt == 0.0) return;
  CdjHidEvent releases[kCdjSyntheticReleaseCapacity];
  // The releases must be taken before the held state is reset, or controls pressed at this moment
  // would stay down for the receiver.
  const size_t count = p.held.takeReleases(releases);
  p.held.reset();
  p.status->stop();
  p.controlsSeenAt = 0.0;
  p.lastDisplayByte = -1;
  p.textsShown = false;
  p.shownTrackId = -1;
  p.shownTitle.clear();
  p.smoothing.valid = false;
  resetCdjHidSession(p.session);
  // Comes last because the sink may destroy the player; by now its state is fully reset.
  deliver(p.deck, p.model, releases, count);
}

// Held controls are released on the deck being left, since their real releases will go to the new
// one.
void CdjHidSource::Impl::moveLegacy(Player& p, int32_t deck) {
  if (deck == p.deck) return;
  CdjHidEvent releases[kCdjSyntheticReleaseCapacity];
  const size_t count = p.held.takeReleases(releases);
  const int32_t from = p.deck;
  logInfo("CDJ HID moved %s from deck %d to deck %d", p.name.c_str(), from + 1, deck + 1);
  p.status->pause();
  p.deck = deck;
  p.lastDisplayByte = -1;
  // Keeps the old deck's last report from being reused for the new deck.
  p.hasLastReport = false;
  p.smoothing.valid = false;
  deliver(from, p.model, releases, count);
}

void CdjHidSource::Impl::moveStatus(Player& p, int32_t deck) {
  logInfo("CDJ HID moved %s from deck %d to deck %d", p.name.c_str(), p.deck + 1, deck + 1);
  p.deck = deck;
  forgetUploads(p);
  p.hasLastReport = false;
  p.smoothing.valid = false;
}

// The sink may stop the source: it is called through a copy.
void CdjHidSource::Impl::deliver(int32_t deck, CdjHidModel model, const CdjHidEvent* events,
                                 size_t count) const {
  if (!sink || count == 0) return;
  const Sink call = sink;
  // If the sink stops the source midway, the rest of this batch still goes to the copy.
  for (size_t i = 0; i < count; ++i) call(deck, model, events[i]);
}

void CdjHidSource::Impl::write(Player& p, const CdjReport& report) {
  p.resultAtSend = p.lastWriteResult->load();
  // The task owns copies of all it needs, including a share of the device, so the player may be
  // removed while writes wait.
  output.post([device = p.device, report, length = cdjReportLength(p.model), name = p.name,
               result = p.lastWriteResult] {
    const platform::HidStatus code = device->write(report.data(), length);
    // A run of failures is logged once; a success re-arms the message.
    if (result->exchange(code) == 0 && code != 0) {
      logError("CDJ HID write to %s failed: 0x%x", name.c_str(), static_cast<unsigned>(code));
    }
  });
  // The time of queueing, not of the finished write; the keep-alive in tick counts from here.
  p.lastWriteTime = now();
}

void CdjHidSource::Impl::sendText(Player& p, uint8_t slot, std::string_view text) {
  const std::vector<uint8_t> utf16 = cdjUtf16Text(text);
  for (const CdjReport& packet : buildCdjTextPackets(slot, utf16.data(), utf16.size())) {
    write(p, packet);
  }
}

// The pointer is valid until the list changes, so callers must not keep it across a delivery.
CdjHidSource::Player* CdjHidSource::Impl::find(platform::HidDeviceId id) const {
  for (const auto& p : players) {
    if (p->id == id) return p.get();
  }
  return nullptr;
}

CdjHidSource::CdjHidSource(platform::HidSystem& system, platform::MainThreadQueue& loop,
                           platform::SerialQueue& output)
    : impl_(std::make_unique<Impl>(system, loop, output)) {}

CdjHidSource::~CdjHidSource() {
  // The timer and device callbacks hold a raw pointer to the implementation, so they are ended
  // before it is destroyed.
  impl_->stop();
}

bool CdjHidSource::start(Sink sink) {
  return impl_->start(std::move(sink));
}

void CdjHidSource::stop() {
  impl_->stop();
}

void CdjHidSource::setFocusDeck(uint32_t deck) {
  if (deck > kMaxFocusDeck) return;
  Player* only = nullptr;
  for (const auto& p : impl_->players) {
    if (p->model != kCdj2000Nxs) continue;
    // With two such players it is unclear which one should follow the focus, so neither moves.
    if (only != nullptr) return;
    only = p.get();
  }
  if (only != nullptr) impl_->moveLegacy(*only, static_cast<int32_t>(deck));
}

void CdjHidSource::publish(const EngineSnapshot& snapshot, const double* sampleRates,
                           const CdjHidTrackData* tracks) {
  impl_->publish(snapshot, sampleRates, tracks);
}

void CdjHidSource::publishBrowse(int32_t deck, bool open, std::string_view pathTitle,
                                 const std::vector<CdjBrowseRow>& rows) {
  impl_->publishBrowse(deck, open, pathTitle, rows);
}

void CdjHidSource::runWaveformProbe(int32_t action) {
  impl_->runWaveformProbe(action);
}

// Lists attached players first, then refused ones with deck -1 and the reason as their status.
std::vector<CdjHidSource::PlayerRow> CdjHidSource::players() const {
  std::vector<PlayerRow> rows;
  for (const auto& p : impl_->players) {
    const bool failed = p->lastWriteResult->load() != 0;
    PlayerRow row{p->name, p->model, p->deck, false, ""};
    if (isLegacy(p->model)) {
      row.controlsActive = p->controlsSeenAt != 0.0;
      if (!row.controlsActive) {
        // Legacy players are shown as waiting until their first control report, and again after a
        // silence or reset.
        row.status = p->model == kCdj2000Nxs ? "waiting for Control Mode" : "waiting for PC mode";
      } else {
        row.status =
            failed ? "HID controls \xC2\xB7 feedback write failed" : "HID controls + feedback";
      }
    } else {
      row.controlsActive = p->session.linkReady;
      row.status = failed ? "HID write failed" : "HID connected";
    }
    rows.push_back(std::move(row));
  }
  for (const auto& r : impl_->refused) rows.push_back({r.name, r.model, -1, false, r.status});
  return rows;
}

bool CdjHidSource::hasModelNamed(const char* text) const {
  const CdjHidModel model = parseCdjHidModel(text);
  // The test against 32 keeps the shift within the width of the mask.
  return model != kCdjUnknown && model < 32 && ((impl_->attachedModels.load() >> model) & 1u) != 0;
}

const std::string& CdjHidSource::lastError() const {
  return impl_->lastError;
}

}  // namespace zel
