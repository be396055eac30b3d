// Link surfaces: starting and stopping the server with the bridge's sinks,
// turning what surfaces send into engine commands and leases, and feeding the
// server the decks' metadata, waveforms and browse list.

#include <algorithm>
#include <limits>

#include "bridge/BridgeString.h"
#include "bridge/EngineBridge.h"
#include "engine/WaveformBuilder.h"
#include "link/SurfacePage.h"
#include "platform/net/PairingKey.h"

namespace {

constexpr int kDecks = zel::EngineSnapshot::kDeckCount;
constexpr size_t kMinPairingCharacters = 4;
constexpr int32_t kDefaultUpdatesPerSecond = 30;
constexpr int32_t kMaxSurfaces = 8;
// Upper limits on the columns sent for each kind of waveform; publishWaveFrame resamples anything
// longer.
constexpr uint64_t kOverviewColumns = 2048;
constexpr uint64_t kDetailColumns = 200000;
constexpr int kDetailKind = 0;
constexpr int kOverviewKind = 1;

// Characters, not bytes: the panel's four digits are four characters.
size_t characterCount(std::string_view text) {
  // In UTF-8 every byte after a character's first has the form 10xxxxxx, so only the other bytes
  // are counted. A two-byte letter such as é therefore counts once.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
int32_t toInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// One frame of a deck's waveform, reduced when wider than the kind allows.
void publishWaveFrame(zel::LinkServer& link, int deck, int32_t trackId, int kind,
                      const zel::Waveform* waveform) {
  // A missing waveform is still published, with zero columns, so the server is told that this
  // track has none at present.
  if (waveform == nullptr || waveform->columns.empty()) {
    link.publishWaveform(deck, trackId, kind, nullptr, 0, 0.0);
    return;
  }
  const uint64_t limit = kind == kOverviewKind ? kOverviewColumns : kDetailColumns;
  if (waveform->columns.size() <= limit) {
    link.publishWaveform(deck, trackId, kind, waveform->columns.data(), waveform->columns.size(),
                         waveform->columnsPerSecond);
    return;
  }
  // The reduced copy lives only until this function returns, so the server must be done with the
  // pointer by the end of the call. The rate is taken from the copy too, because fewer columns
  // over the same length means fewer per second.
  const zel::Waveform reduced = zel::resampleWaveformColumns(*waveform, limit);
  link.publishWaveform(deck, trackId, kind, reduced.columns.data(), reduced.columns.size(),
                       reduced.columnsPerSecond);
}

}  // namespace

// Returns the bound port, or 0 when the link did not start. The session, code and key are checked
// before anything is stopped, so a refused argument leaves a link that is already running
// untouched.
int64_t EngineBridge::startLinkOnPort(int64_t port, std::string_view pairingCode,
                                      int64_t updatesPerSecond, std::string_view pairingKey) {
  assertMainThread();
  if (!sessionRunning()) return 0;
  // A short code can be tried through in moments; the panel always makes four digits.
  if (characterCount(pairingCode) < kMinPairingCharacters) return 0;
  if (!pairingKey.empty() && !zel::isPairingKey(pairingKey)) return 0;
  // The old threads must be down before their leases are invalidated and the sinks replaced, since
  // those threads call the sinks.
  stopLinkThreads();
  invalidateLeases();
  // Forgetting what was handed over makes the next linkTick publish both waveform kinds for each
  // matching deck again, which the restarted server needs.
  linkWaveform_.fill(nullptr);
  linkWavePublished_.fill(false);
  // The producer slot is acquired once and kept across restarts, so starting the link repeatedly
  // does not use up more slots. A negative value means none is held.
  if (linkProducer_ < 0) linkProducer_ = engine().commands().acquireProducer();
  if (linkProducer_ < 0) return 0;
  // The sinks go in after the producer is known, because they post with it, and before the server
  // starts, so that the first message already finds them.
  if (!installLinkSinks()) return 0;
  zel::LinkConfig config;
  config.port = toInt32(port);
  config.pairingCode = std::string(pairingCode);
  config.pairingKey = std::string(pairingKey);
  // Zero or a negative rate selects the default of 30 updates per second.
  config.updatesPerSecond =
      updatesPerSecond > 0 ? toInt32(updatesPerSecond) : kDefaultUpdatesPerSecond;
  config.maxSurfaces = kMaxSurfaces;
  if (!link_.start(config, zel::surfacePage)) return 0;
  // The publisher starts last because it hands state to the server. If it fails, the server has
  // already been running and surfaces may hold leases, so both are undone before returning 0.
  if (!linkStatePublisher_.start(
          [this](const zel::LinkMetadata& metadata) { publishLinkState(metadata); })) {
    link_.stop();
    invalidateLeases();
    return 0;
  }
  return link_.boundPort();
}

// Installs the sinks through which surfaces reach the engine. The chain stops at the first one
// refused and returns false, and startLinkOnPort then gives up before starting the server.
bool EngineBridge::installLinkSinks() {
  // Both tempo callbacks capture this pointer by value, so the trace lives as long as either of
  // them is installed. With tracing off it stays null and the diagnostic sink stays empty.
  std::shared_ptr<zel::TempoTrace> trace;
  if (zel::TempoTrace::enabledByEnvironment()) {
    trace = std::make_shared<zel::TempoTrace>([this] { return mainThread_.now(); });
  }
  zel::LinkServer::TempoDiagnosticSink diagnostics;
  if (trace) {
    diagnostics = [trace](const zel::LinkTempoDiagnostic& diagnostic) {
      trace->print(diagnostic.event, diagnostic.reason, diagnostic.generation, diagnostic.control,
                   nullptr);
    };
  }
  return link_.setIntentSink([this](const zel::LinkIntent& intent) { linkIntent(intent); }) &&
         link_.setCueLeaseSink(
             [this](const zel::LinkCueLease& lease) { return linkCueLease(lease); }) &&
         link_.setJogLeaseSink(
             [this](const zel::LinkJogLease& lease) { return linkJogLease(lease); }) &&
         link_.setTempoDiagnosticSink(std::move(diagnostics)) &&
         link_.setTempoControlSinks(
             [this, trace](const zel::LinkTempoControl& control) {
               return linkTempoControl(control, trace.get());
             },
             [this](int deck, uint64_t owner) { linkTempoCancel(deck, owner); });
}

void EngineBridge::stopLink() {
  assertMainThread();
  stopLinkThreads();
  // Leases are invalidated after the threads stop, so a surface cannot post a fresh one behind the
  // clean-up.
  invalidateLeases();
}

// The publisher first: its callback hands state to the server.
void EngineBridge::stopLinkThreads() {
  linkStatePublisher_.stop();
  link_.stop();
}

// Server thread.
void EngineBridge::linkIntent(const zel::LinkIntent& intent) {
  // An invalid intent, or one that arrives while controls are locked, is dropped without an answer
  // to the surface.
  if (!intent.valid || controlsLocked()) return;
  zel::Command command;
  // The kind is used directly as the command type, so the intent kinds must keep the same numbers
  // as the engine commands.
  command.type = static_cast<uint16_t>(intent.kind);
  command.deck = static_cast<int16_t>(intent.deck);
  command.value = intent.value;
  engine().commands().post(linkProducer_, command);
}

// Server thread. An end always passes, so a surface can let go while locked.
bool EngineBridge::linkCueLease(const zel::LinkCueLease& lease) {
  if (lease.kind != zel::CUE_LEASE_END && controlsLocked()) return false;
  return engine().leases().postCueLease(linkProducer_, lease.kind, lease.deck, lease.owner,
                                        lease.trackId, lease.loadGeneration);
}

// Gated like the cue lease: starting or continuing a jog is refused while controls are locked, but
// ending one goes through so that a deck is not left held.
bool EngineBridge::linkJogLease(const zel::LinkJogLease& lease) {
  if (lease.kind != zel::JOG_LEASE_END && controlsLocked()) return false;
  return engine().leases().postJogLease(linkProducer_, lease.kind, lease.deck, lease.owner,
                                        lease.trackId, lease.value, lease.loadGeneration,
                                        lease.touch);
}

// Follows the same rule as the other leases, and also writes each refusal to the trace when there
// is one.
bool EngineBridge::linkTempoControl(const zel::LinkTempoControl& control, zel::TempoTrace* trace) {
  if (control.kind != zel::TEMPO_CONTROL_END && controlsLocked()) {
    if (trace) trace->print("admission-refused", "controls-locked", 0, control, nullptr);
    return false;
  }
  zel::TempoAdmission admission;
  // Details of the admission are requested only when a trace will print them; otherwise the null
  // pointer says they are not wanted.
  const bool admitted = engine().leases().postTempoControl(
      linkProducer_, control.kind, control.deck, control.owner, control.trackId,
      control.loadGeneration, control.sequence, control.sample, trace ? &admission : nullptr);
  if (!admitted && trace) {
    trace->print("admission-refused", zel::tempoAdmissionText(admission.code), 0, control,
                 &admission);
  }
  return admitted;
}

// Never gated: a surface must always be able to let go.
void EngineBridge::linkTempoCancel(int deck, uint64_t owner) {
  engine().leases().releaseTempoOwner(deck, owner);
}

void EngineBridge::setDeckSecondsAcross(std::span<const double> seconds) {
  assertMainThread();
  for (size_t deck = 0; deck < publishedSecondsAcross_.size(); ++deck) {
    // Decks beyond the end of the span are reset to 0.0 instead of keeping an old value: given two
    // numbers, decks 0 and 1 take them and the rest become zero. The values reach surfaces with
    // the metadata of the next linkTick.
    publishedSecondsAcross_[deck] = deck < seconds.size() ? seconds[deck] : 0.0;
  }
}

// Called repeatedly from the main thread to collect the decks' metadata and pass it on. The return
// value is the server's intent count, or 0 when the link is not running.
int64_t EngineBridge::linkTick(int64_t visibleDecks, std::string_view sessionName,
                               std::span<const std::string> deckTitles) {
  assertMainThread();
  if (!link_.running()) return 0;
  zel::LinkMetadata metadata = linkMetadata(visibleDecks, sessionName, deckTitles);
  zel::EngineSnapshot snapshot;
  // The loader and the engine are read one after the other and may disagree during a load. A
  // failed read or check publishes nothing this time, and the next tick tries again with fresh
  // values.
  if (engine().readSnapshot(snapshot) && zel::checkLinkMetadata(metadata, snapshot)) {
    // Waveforms go first because the next call moves the metadata away.
    publishLinkWaveforms(metadata, snapshot);
    linkStatePublisher_.update(std::move(metadata), snapshot);
  }
  return static_cast<int64_t>(link_.intentCount());
}

zel::LinkMetadata EngineBridge::linkMetadata(int64_t visibleDecks, std::string_view sessionName,
                                             std::span<const std::string> deckTitles) const {
  const zel::TrackLoader& loader = session_->loader();
  zel::LinkMetadata metadata;
  metadata.visibleDecks = toInt32(visibleDecks);
  metadata.sessionName = zel::bridgeString(sessionName);
  for (int deck = 0; deck < kDecks; ++deck) {
    zel::LinkDeckInfo& info = metadata.info[deck];
    info.secondsAcross = publishedSecondsAcross_[deck];
    // The asset's address serves purely as an identity to compare with the engine's snapshot and
    // is not dereferenced. Zero means the loader has nothing on the deck, in which case only
    // secondsAcross is filled in.
    metadata.sourceIdentity[deck] = reinterpret_cast<uintptr_t>(loader.assetOnDeck(deck));
    if (metadata.sourceIdentity[deck] == 0) continue;
    if (static_cast<size_t>(deck) < deckTitles.size())
      info.title = zel::bridgeString(deckTitles[deck]);
    info.trackId = loader.trackIdOnDeck(deck);
    info.sampleRate = loader.sampleRateOnDeck(deck);
    const std::shared_ptr<const zel::Waveform> waveform = loader.waveformOnDeck(deck);
    // A track can be on the deck before it has a waveform, and then reports 0 columns.
    info.waveColumns = waveform ? static_cast<int32_t>(waveform->columns.size()) : 0;
  }
  return metadata;
}

// Only decks whose loader slot matches what the engine plays, and only when
// their track or waveform changed since the last hand-over.
void EngineBridge::publishLinkWaveforms(const zel::LinkMetadata& metadata,
                                        const zel::EngineSnapshot& snapshot) {
  const zel::TrackLoader& loader = session_->loader();
  for (int deck = 0; deck < kDecks; ++deck) {
    const uint64_t identity = metadata.sourceIdentity[deck];
    // A mismatch means the loader and the engine are on different tracks just now. The record of
    // what was sent stays unchanged, so a later tick still sees the difference and publishes.
    if (identity != snapshot.decks[deck].sourceIdentity) continue;
    // An empty deck has identity 0 on both sides and so passes the check above; it publishes a
    // null waveform, which replaces the previous track's.
    std::shared_ptr<const zel::Waveform> waveform =
        identity == 0 ? nullptr : loader.waveformOnDeck(deck);
    const int32_t trackId = loader.trackIdOnDeck(deck);
    // The waveform pointer is compared as well as the track, so one that arrives after its track
    // is still sent. The stored shared pointer keeps the old waveform alive, so a new one cannot
    // appear at the same address and pass for it.
    if (linkWavePublished_[deck] && linkWaveTrack_[deck] == trackId &&
        linkWaveform_[deck] == waveform) {
      continue;
    }
    linkWaveTrack_[deck] = trackId;
    linkWaveform_[deck] = waveform;
    linkWavePublished_[deck] = true;
    publishWaveFrame(link_, deck, trackId, kOverviewKind, waveform.get());
    publishWaveFrame(link_, deck, trackId, kDetailKind, waveform.get());
  }
}

// Publisher thread: a state only when every visible deck still plays what the
// metadata describes.
void EngineBridge::publishLinkState(const zel::LinkMetadata& metadata) {
  // A fresh snapshot is read here because the engine may have moved on since linkTick handed over
  // the metadata.
  zel::EngineSnapshot snapshot;
  if (!engine().readSnapshot(snapshot)) return;
  // The application's deck count is clamped before it bounds the loop, so it cannot index past the
  // deck arrays.
  const int visible = std::clamp(metadata.visibleDecks, 0, kDecks);
  for (int deck = 0; deck < visible; ++deck) {
    // One mismatched deck holds back the whole state, not just its own part, because the state
    // goes out as a single call with one set of titles and track ids.
    if (metadata.sourceIdentity[deck] != snapshot.decks[deck].sourceIdentity ||
        metadata.loadGeneration[deck] != snapshot.decks[deck].loadGeneration) {
      return;
    }
  }
  // Effects are reported as available only while the audio device is running.
  snapshot.fxStateAvailable = snapshot.fxStateAvailable && device_->isRunning();
  int focusDeck = 0;
  int64_t occupiedMask = 0;
  {
    // The lock covers just the two rig reads and is released before the server is called, so
    // publishing does not hold up other users of the rig.
    std::lock_guard lock(rigMutex_);
    focusDeck = rig_.focus();
    occupiedMask = rig_.occupiedDeckMask();
  }
  const double sampleRate = device_->info().sampleRate;
  link_.publishState(snapshot, metadata.visibleDecks, metadata.sessionName, metadata.info.data(),
                     kDecks, sampleRate, focusDeck, occupiedMask);
}

int64_t EngineBridge::linkSurfaceCount() const {
  return link_.surfaceCount();
}

int64_t EngineBridge::linkRejectedCount() const {
  return link_.rejected();
}

std::vector<zel::LinkPairingLock> EngineBridge::linkPairingLocks() const {
  return link_.pairingLocks();
}

void EngineBridge::publishLinkBrowseOpen(bool open, std::string_view path, int64_t index,
                                         int64_t count, int64_t windowStart, int64_t targetDeck,
                                         std::span<const BridgeLinkBrowseRow> rows) {
  assertMainThread();
  zel::LinkBrowse browse;
  browse.actions = true;
  browse.open = open;
  // A closed browser sends only its flags: the position, path and rows keep their defaults, so no
  // old list goes out with it.
  if (open) {
    browse.index = toInt32(index);
    browse.count = toInt32(count);
    browse.windowStart = toInt32(windowStart);
    browse.targetDeck = toInt32(targetDeck);
    browse.path = zel::bridgeString(path);
    for (const BridgeLinkBrowseRow& row : rows) {
      browse.rows.push_back({toInt32(row.kind), toInt32(row.id), toInt32(row.p), row.folder,
                             zel::bridgeString(row.title), zel::bridgeString(row.detail)});
    }
  }
  link_.publishBrowse(browse);
}

std::vector<BridgeLinkBrowseAction> EngineBridge::takeLinkBrowseActions() {
  assertMainThread();
  std::vector<BridgeLinkBrowseAction> actions;
  for (const zel::LinkBrowseAction& action : link_.takeBrowseActions()) {
    // The kind is split into two flags, load and select; an action of another kind would arrive
    // with both false.
    actions.push_back({action.kind == zel::LinkBrowseAction::kLoad,
                       action.kind == zel::LinkBrowseAction::kSelect, action.index, action.trackId,
                       action.deck});
  }
  return actions;
}
