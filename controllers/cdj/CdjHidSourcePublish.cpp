// Per frame: each player's status, CDJ-2000NXS texts, track uploads and
// browse lists. Runs on the source's thread; writes go to the output queue.

#include <algorithm>
#include <cmath>
#include <string>

#include "controllers/cdj/CdjHidSourceImpl.h"
#include "engine/Log.h"

namespace zel {
namespace {

// Keeps the text to five digits: a tempo of 1200 is cut to 999.99 and becomes "99999".
constexpr double kMaxNxsBpmText = 999.99;
constexpr size_t kReportsWorthTiming = 64;
// Index into the finished status report, whose byte `displayOnChange` compares from frame to
// frame.
constexpr size_t kDisplayLampsByte = 8;
constexpr uint8_t kHotCueType = 0x30;

// Stands in when the caller gives no tracks. It is static so that the returned reference stays
// valid after the call.
const CdjHidTrackData& emptyTrack() {
  static const CdjHidTrackData empty;
  return empty;
}

// "12800" for 128 BPM; empty without a tempo.
std::string nxsBpmText(double bpm) {
  // Written as a negated comparison so that NaN is rejected along with zero and negative tempos;
  // the second test catches infinity.
  if (!(bpm > 0.0) || !std::isfinite(bpm)) return "";
  return std::to_string(std::lround(std::min(bpm, kMaxNxsBpmText) * 100.0));
}

}  // namespace

// Derives a status for each live player, even when two share a deck, because the smoothing state
// belongs to the player. The model then decides how much is sent.
void CdjHidSource::Impl::publish(const EngineSnapshot& snapshot, const double* sampleRates,
                                 const CdjHidTrackData* tracks) {
  for (const auto& owned : players) {
    Player& p = *owned;
    if (!publishes(p)) continue;
    // `publishes` has already limited `p.deck` to 0..15, so a non-null `tracks` or `sampleRates`
    // must hold 16 entries.
    const CdjHidTrackData& track = tracks != nullptr ? tracks[p.deck] : emptyTrack();
    const double sampleRate = sampleRates != nullptr ? sampleRates[p.deck] : 0.0;
    const DeckSnapshot& deck = snapshot.decks[static_cast<size_t>(p.deck)];
    const CdjStatusPublication status =
        deriveCdjStatus(snapshot, deck, {track.trackId, track.bpm, sampleRate}, now(), p.smoothing);
    if (p.model == kCdj2000Nxs) {
      publishNxs(p, track, deck, status);
    } else if (p.model == kCdj850) {
      publish850(p, status.status);
    } else {
      publishStatusModel(p, track, status);
    }
  }
}

bool CdjHidSource::Impl::publishes(const Player& p) const {
  if (p.deck < 0 || p.deck >= cdj::kDecks) return false;
  return cdj::isLegacy(p.model) ? p.controlsSeenAt != 0.0 : p.session.linkReady;
}

// Texts go first because `nxsTexts` pauses or stops the status stream and, on an empty deck, reads
// `lastDisplayByte` before `displayOnChange` sets it.
void CdjHidSource::Impl::publishNxs(Player& p, const CdjHidTrackData& track,
                                    const DeckSnapshot& deck, const CdjStatusPublication& status) {
  nxsTexts(p, track, deck, status.status.loaded);
  if (status.status.loaded) {
    coalescedPublish(p, status, true);
    // Forgets the lamps byte while a track is loaded, so the first frame after unloading writes
    // the display even if the byte is the same as before.
    p.lastDisplayByte = -1;
  } else {
    displayOnChange(p, status.status);
  }
}

void CdjHidSource::Impl::nxsTexts(Player& p, const CdjHidTrackData& track, const DeckSnapshot& deck,
                                  bool loaded) {
  if (loaded) {
    // Sends the texts on the first loaded frame and again when the track id or title differs from
    // what was last sent.
    if (!p.textsShown || p.shownTrackId != track.trackId || p.shownTitle != track.title) {
      // Paused before the texts are queued; `publishNxs` hands the stream an active status later
      // in the same frame.
      p.status->pause();
      sendText(p, cdj::kTitleSlot, track.title);
      sendText(p, cdj::kArtistSlot, track.artist);
      sendText(p, cdj::kBpmSlot, nxsBpmText(cdjBaseBpm(deck, track.bpm)));
      p.shownTrackId = track.trackId;
      p.shownTitle = track.title;
    }
  } else if (p.textsShown || p.lastDisplayByte < 0) {
    p.status->stop();
    for (const uint8_t slot : {cdj::kTitleSlot, cdj::kArtistSlot, cdj::kBpmSlot}) {
      sendText(p, slot, "");
    }
    p.shownTrackId = -1;
    p.shownTitle.clear();
  }
  p.textsShown = loaded;
}

// Only the lamps byte can change on an empty CDJ-2000NXS.
void CdjHidSource::Impl::displayOnChange(Player& p, const CdjDeckStatus& status) {
  const CdjReport report = buildCdjStatusReport(kCdj2000Nxs, status);
  if (report[kDisplayLampsByte] == p.lastDisplayByte) {
    // An unchanged byte is written again only after a failed write, at most every 0.5 s: with the
    // last write at 10.0, frames before 10.5 send nothing.
    if (*p.lastWriteResult != 0 && now() - p.lastWriteTime >= cdj::kRetrySeconds) write(p, report);
    return;
  }
  write(p, report);
  p.lastDisplayByte = report[kDisplayLampsByte];
}

void CdjHidSource::Impl::publish850(Player& p, const CdjDeckStatus& status) {
  const CdjReport report = buildCdjStatusReport(kCdj850, status);
  // After a failed write even a changed report waits for the retry interval, so a player that
  // refuses writes is not flooded at frame rate. Otherwise only the first report or a different
  // one is sent.
  const bool send = *p.lastWriteResult != 0 ? now() - p.lastWriteTime >= cdj::kRetrySeconds
                                            : !p.hasLastReport || report != p.lastReport;
  if (!send) return;
  write(p, report);
  p.lastReport = report;
  p.hasLastReport = true;
}

// The order matters: `trackData` fills the queue, the stream is paused if anything waits, uploads
// go before the browse list, and the status comes last. `sendUploads` empties the queue, so the
// final test hands the stream an active status.
void CdjHidSource::Impl::publishStatusModel(Player& p, const CdjHidTrackData& track,
                                            const CdjStatusPublication& status) {
  p.lastReport = buildCdjStatusReport(p.model, status.status);
  p.hasLastReport = true;
  trackData(p, track, status.status.loaded);
  if (!p.uploads.empty() || !p.browseReports.empty()) p.status->pause();
  sendUploads(p);
  sendBrowse(p);
  coalescedPublish(p, status, p.uploads.empty());
}

void CdjHidSource::Impl::coalescedPublish(Player& p, const CdjStatusPublication& status,
                                          bool active) {
  // Read before the status is handed over, so that the copy reflects writes made before it.
  p.resultAtSend = *p.lastWriteResult;
  const double t = now();
  p.status->publish(p.model, status, active, t);
  p.lastWriteTime = t;
}

void CdjHidSource::Impl::trackData(Player& p, const CdjHidTrackData& track, bool loaded) {
  if (!loaded) {
    // For these models `textsShown` means that a track has been uploaded, so an empty deck is
    // cleaned up once and then left alone.
    if (p.textsShown) forgetUploads(p);
    return;
  }
  // Waveforms are compared by pointer, not content. One that arrives after its track was uploaded
  // therefore queues the whole sequence again.
  if (!p.textsShown || p.shownTrackId != track.trackId || p.uploadedWaveform != track.waveform) {
    uploadTrack(p, track);
  } else if (p.model == kCdj3000) {
    republishHotCues(p, track);
  }
}

void CdjHidSource::Impl::uploadTrack(Player& p, const CdjHidTrackData& track) {
  // Whatever remains of the previous track is dropped, and the index with it, as it counted into
  // the old front upload.
  p.uploads.clear();
  p.uploadIndex = 0;
  CdjUploadSequence sequence = buildCdjUploadSequence(p.model, p.deck, track);
  for (auto& upload : sequence.uploads) p.uploads.push_back(std::move(upload));
  // Kept so that `republishHotCues` has something to compare with on the next frame and does not
  // send the same cues twice.
  if (p.model == kCdj3000) p.hotCuePayload = std::move(sequence.hotCues);
  p.shownTrackId = track.trackId;
  p.uploadedWaveform = track.waveform;
  p.textsShown = true;
}

// Called only when the track id and waveform are unchanged, so a payload that differs means the
// cues themselves were edited. It is queued behind pending uploads and must be copied into one
// before being moved into `hotCuePayload`.
void CdjHidSource::Impl::republishHotCues(Player& p, const CdjHidTrackData& track) {
  CdjPayload payload = buildCdjHotCuePayload(p.shownTrackId, track);
  if (payload == p.hotCuePayload) return;
  p.uploads.push_back(cdjUploadOf(kHotCueType, payload));
  p.hotCuePayload = std::move(payload);
  logInfo("CDJ HID CDJ-3000 hot cues republished deck %d: mask %02x", p.deck + 1, track.hotCueMask);
}

// The player keeps showing the last texts; the next track uploads afresh.
void CdjHidSource::Impl::forgetUploads(Player& p) {
  p.uploads.clear();
  p.uploadIndex = 0;
  p.shownTrackId = -1;
  p.uploadedWaveform.reset();
  p.hotCuePayload.clear();
  p.textsShown = false;
}

// Writes are only queued, so the whole queue is handed over within the frame.
void CdjHidSource::Impl::sendUploads(Player& p) {
  if (p.uploads.empty()) return;
  const auto start = output.now();
  size_t sent = 0;
  while (!p.uploads.empty()) {
    const CdjUpload& front = p.uploads.front();
    for (; p.uploadIndex < front.size(); ++p.uploadIndex, ++sent) write(p, front[p.uploadIndex]);
    p.uploads.pop_front();
    p.uploadIndex = 0;
  }
  if (sent < kReportsWorthTiming) return;
  // The queue is serial, so this runs after the writes queued above and measures when they
  // finished. It captures values and the queue, not the Player, which may be gone by then.
  output.post([&queue = output, deck = p.deck, sent, start] {
    const std::chrono::duration<double, std::milli> onTheWire = queue.now() - start;
    logInfo("CDJ HID deck %d: %zu track reports on the wire in %.0f ms", deck + 1, sent,
            onTheWire.count());
  });
}

// A browse list waits behind any upload.
void CdjHidSource::Impl::sendBrowse(Player& p) {
  if (!p.uploads.empty() || p.browseReports.empty()) return;
  for (const CdjReport& report : p.browseReports) write(p, report);
  p.browseReports.clear();
}

// Replaces any list still waiting on a matching player, so only the newest is sent. `sendBrowse`
// hands it over on a later `publish`.
void CdjHidSource::Impl::publishBrowse(int32_t deck, bool open, std::string_view pathTitle,
                                       const std::vector<CdjBrowseRow>& rows) {
  std::vector<CdjReport> reports;
  for (const auto& owned : players) {
    Player& p = *owned;
    if (p.deck != deck || p.model != kCdj3000 || !p.session.linkReady) continue;
    if (!open) {
      p.browseReports.clear();
      continue;
    }
    // Built at the first matching player and copied to the others, so a deck without a CDJ-3000
    // costs no encoding.
    if (reports.empty()) reports = buildCdjBrowseReports(pathTitle, rows);
    p.browseReports = reports;
  }
}

}  // namespace zel
