// The waveform probe: test payloads for a CDJ-2000NXS2 or CDJ-3000 screen,
// each write logged, to find out what a player takes. A diagnostic; the
// application does not call it. Runs on the source's thread.

#include <algorithm>
#include <thread>

#include "controllers/cdj/CdjHidSourceImpl.h"
#include "engine/Log.h"

namespace zel {
namespace {

constexpr int32_t kLastAction = 6;
constexpr uint8_t kOverviewType = 0x2C;
// Also the body size of the smaller type sweeps, whose 16th and last tooth ends at 120 * 15 + 48 =
// 1848 and so still fits.
constexpr size_t kClearBytes = 2700;
constexpr size_t kLargeBodyBytes = 7200;
constexpr size_t kHeaderSweepBytes = 4224;
// The largest length that the two prefix bytes can express.
constexpr size_t kMaxBodyBytes = 65535;
constexpr uint8_t kPatternFill = 0x46;
// Must stay above `kWideToothBytes`, or a wide tooth would run into the next one and the teeth
// could not be counted.
constexpr size_t kToothSpacing = 120;
constexpr size_t kToothBytes = 48;
constexpr size_t kWideToothBytes = 96;
constexpr double kSettleSeconds = 0.5;
constexpr double kHeaderStepSeconds = 0.8;
constexpr double kTypeStepSeconds = 1.5;
constexpr uint8_t kLowTypes[] = {0x26, 0x27, 0x28, 0x29, 0x2E, 0x30, 0x31, 0x32,
                                 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A};
constexpr uint8_t kHighTypes[] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x45, 0x46,
                                  0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E};
constexpr uint8_t kHeaderBytes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                    0x06, 0x07, 0x08, 0x0F, 0x10};
// Taken from `kLowTypes` but used for both tables, as `typeSweep` gets only a pointer.
// `kHighTypes` must therefore have at least as many entries.
constexpr size_t kSweepTypes = std::size(kLowTypes);

// With `high`, splits a length into its two prefix bytes: 2700 is 10 * 256 + 140, so low gives
// 0x8C and high gives 0x0A.
uint8_t low(size_t n) {
  return static_cast<uint8_t>(n & 0xFF);
}
uint8_t high(size_t n) {
  return static_cast<uint8_t>((n >> 8) & 0xFF);
}

// Teeth of 0xFF (every fifth twice as wide) on a 0x46 ground.
CdjPayload testPattern(size_t length, size_t teeth) {
  CdjPayload body(length, kPatternFill);
  for (size_t u = 0; u < teeth; ++u) {
    const size_t from = kToothSpacing * u;
    if (from >= length) break;
    // Tooth 5 (u = 4) starts at byte 480 and fills 96 bytes, up to 576, while tooth 4 fills 360 to
    // 408. The wide teeth make a long row easier to count.
    const size_t width = (u + 1) % 5 == 0 ? kWideToothBytes : kToothBytes;
    std::fill(body.begin() + static_cast<long>(from),
              body.begin() + static_cast<long>(std::min(from + width, length)), 0xFF);
  }
  return body;
}

}  // namespace

// Actions 0 and 1 write to each ready candidate and return at once. Actions 2 to 6 sweep the first
// candidate only and block the caller while running the loop in between. They pass on a location
// rather than a Player pointer, because a removal handled during a wait may destroy the Player.
void CdjHidSource::Impl::runWaveformProbe(int32_t action) {
  if (action < 0 || action > kLastAction) {
    logError("CDJ HID unsupported waveform action %d", action);
    return;
  }
  logInfo("CDJ HID waveform action %d requested (%zu attached players)", action, players.size());
  std::vector<Player*> candidates;
  for (const auto& p : players) {
    if ((p->model == kCdj2000Nxs2 || p->model == kCdj3000) && p->session.linkReady)
      candidates.push_back(p.get());
  }
  const bool sweep = action >= 2;
  // A sweep finds its player again by location, and 0 cannot tell one player from another, so it
  // is refused here. The empty test must come first, since `front()` needs an element.
  if (candidates.empty() || (sweep && candidates.front()->location == 0)) {
    logError("CDJ HID waveform action %d not sent: no ready CDJ-2000NXS2 is attached", action);
    return;
  }
  const uint32_t location = candidates.front()->location;
  switch (action) {
    case 0:
      for (Player* p : candidates) resendOverview(*p);
      break;
    case 1:
      for (Player* p : candidates) {
        oneShot(*p, "clear overview", CdjPayload(kClearBytes, 0), low(kClearBytes),
                high(kClearBytes), kOverviewType);
      }
      break;
    case 2:
      headerSweep(location);
      break;
    case 3:
      typeSweep(location, "type sweep low", kLowTypes, kClearBytes);
      break;
    case 4:
      typeSweep(location, "type sweep high", kHighTypes, kClearBytes);
      break;
    case 5:
      typeSweep(location, "large type sweep low", kLowTypes, kLargeBodyBytes);
      break;
    // Only action 6 arrives here, because the range check above has turned away everything outside
    // 0..6.
    default:
      typeSweep(location, "large type sweep high", kHighTypes, kLargeBodyBytes);
      break;
  }
}

void CdjHidSource::Impl::resendOverview(Player& p) {
  // The waveform is the one `uploadTrack` remembered, so this works only after a track upload and
  // until `forgetUploads` drops it.
  if (!p.uploadedWaveform || p.uploadedWaveform->columns.empty()) {
    logError("CDJ HID overview resend needs a decoded waveform on deck %d", p.deck + 1);
    return;
  }
  const CdjPayload overview = encodeNxs2Overview(*p.uploadedWaveform);
  logNxs2Overview(p.deck, *p.uploadedWaveform, overview);
  oneShot(p, "track overview resend", overview, low(overview.size()), high(overview.size()),
          kOverviewType);
}

// Step u draws u + 1 teeth, so the number of teeth on the screen identifies the type that was
// accepted: three teeth in a low sweep mean index 2, type 0x28. A full run waits 0.5 + 16 * 1.5 =
// 24.5 s.
void CdjHidSource::Impl::typeSweep(uint32_t location, const char* label, const uint8_t* types,
                                   size_t bodyBytes) {
  // Blanks the overview first so that an older picture is not mistaken for a result. If the player
  // is already gone, the loop below reports that at index 0.
  if (Player* p = findByLocation(location)) {
    oneShot(*p, "scan clear", CdjPayload(kClearBytes, 0), low(kClearBytes), high(kClearBytes),
            kOverviewType);
    runLoopFor(kSettleSeconds);
  }
  for (size_t u = 0; u < kSweepTypes; ++u) {
    // Looked up afresh at each step, because the wait at the end of the previous one may have
    // handled the player's removal.
    Player* p = findByLocation(location);
    if (p == nullptr) {
      logError("CDJ HID %s stopped at index %zu: session gone", label, u);
      return;
    }
    oneShot(*p, label, testPattern(bodyBytes, u + 1), low(bodyBytes), high(bodyBytes), types[u]);
    logInfo("CDJ HID %s type %02x (%zu teeth): write return %08x", label, types[u], u + 1,
            static_cast<unsigned>(p->resultAtSend));
    runLoopFor(kTypeStepSeconds);
  }
  logInfo("CDJ HID %s finished", label);
}

// Keeps the upload type fixed and varies the first byte of the reports, again with one more tooth
// per step. Its 11 steps of 0.8 s take about 9 s.
void CdjHidSource::Impl::headerSweep(uint32_t location) {
  for (size_t s = 0; s < std::size(kHeaderBytes); ++s) {
    Player* p = findByLocation(location);
    if (p == nullptr) {
      logError("CDJ HID header sweep stopped at index %zu: session gone", s);
      return;
    }
    headerSweepWrite(*p, "header sweep", testPattern(kHeaderSweepBytes, s + 1), kOverviewType,
                     kHeaderBytes[s]);
    runLoopFor(kHeaderStepSeconds);
  }
  logInfo("CDJ HID header sweep finished");
}

// Sends `x` and `y` ahead of the body, split into reports by `cdjUploadOf`. The callers pass the
// body length there, low byte first; nothing here checks that the two agree.
void CdjHidSource::Impl::oneShot(Player& p, const char* label, const CdjPayload& body, uint8_t x,
                                 uint8_t y, uint8_t type) {
  if (body.empty() || body.size() > kMaxBodyBytes) {
    logError("CDJ HID %s probe could not build a loaded waveform", label);
    return;
  }
  CdjPayload payload{x, y};
  payload.insert(payload.end(), body.begin(), body.end());
  const CdjUpload fragments = cdjUploadOf(type, payload);
  logInfo(
      "CDJ HID sending one-shot type %02x %s probe (%zu body bytes, prefix %02x %02x, %zu HID "
      "payload bytes, %zu fragments)",
      type, label, body.size(), x, y, payload.size(), fragments.size());
  for (const CdjReport& report : fragments) write(p, report);
}

void CdjHidSource::Impl::headerSweepWrite(Player& p, const char* label, const CdjPayload& body,
                                          uint8_t type, uint8_t header) {
  if (body.empty() || body.size() > kMaxBodyBytes) return;
  // Braces make a two-byte payload holding the length; the body is appended after it.
  CdjPayload payload{low(body.size()), high(body.size())};
  payload.insert(payload.end(), body.begin(), body.end());
  CdjUpload fragments = cdjUploadOf(type, payload);
  for (CdjReport& report : fragments) {
    // Replaces the first byte of each finished fragment, so it has to follow `cdjUploadOf`, which
    // builds the reports.
    report[0] = header;
    write(p, report);
  }
  logInfo("CDJ HID type %02x header byte %02x %s: %zu of %zu fragments written", type, header,
          label, fragments.size(), fragments.size());
}

// HID callbacks and the 0.25 s tick keep running while the probe waits.
void CdjHidSource::Impl::runLoopFor(double seconds) {
  // The cast is needed because fractional seconds do not convert implicitly to the clock's integer
  // ticks.
  const auto until = loop.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(seconds));
  while (loop.now() < until) {
    loop.runMainThreadTasks();
    // Yields for a millisecond between passes so that the wait does not spin a core.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Returns the first match, or null when no attached player has that location. Use the pointer only
// until the loop next runs.
CdjHidSource::Player* CdjHidSource::Impl::findByLocation(uint32_t location) const {
  for (const auto& p : players) {
    if (p->location == location) return p.get();
  }
  return nullptr;
}

}  // namespace zel
