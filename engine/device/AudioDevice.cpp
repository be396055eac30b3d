/*
 * Keeps an output stream on the system's default device and fills its callbacks from a render
 * target. Opening tries input and output together, falls back to output alone, and sizes the
 * scratch buffers before start() can set the callback going. Opening, closing, starting and
 * stopping serialise on one mutex; the render path does not take it and trades settings with the
 * control side through relaxed atomics. A routing change is posted as one packed word, which the
 * next callback applies or refuses. Closing remembers the routing in force so that reopening the
 * same device can restore it.
 */
#include "engine/device/AudioDevice.h"

#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/DesktopSession.h"
#include "engine/device/DeviceBuffers.h"
#include "engine/device/EngineRenderTarget.h"
#include "engine/device/OutputUnitEnd.h"

namespace zel {

namespace {

using platform::AudioStatus;
using platform::kAudioOk;

// The last pair of a 256-channel device: 256 / 2 - 1. configureShowOutput accepts no wider device.
constexpr uint32_t kMaxRoutingPair = 127;

// `context` is the AudioDevice that setUpUnit registered, so the object must stay at its address
// for as long as the unit may call back.
void renderTrampoline(void* context, uint32_t frames, platform::AudioBufferList* output) {
  static_cast<AudioDevice*>(context)->render(frames, output);
}

// Flush-to-zero and denormals-are-zero for the callback, restored after it.
class DenormalFlush {
 public:
  // 0x8000 is the flush-to-zero bit and 0x0040 the denormals-are-zero bit; OR-ing them in leaves
  // the thread's rounding mode and exception masks as they were.
  DenormalFlush() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~DenormalFlush() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

bool validDelayMs(double ms) {
  return std::isfinite(ms) && ms >= 0.0 && ms <= 1000.0;
}

}  // namespace

AudioDevice::AudioDevice(std::unique_ptr<platform::AudioSystem> system)
    : system_(std::move(system)) {}

// The unit holds a raw pointer to this object, so it has to be ended before the members it renders
// from are destroyed.
AudioDevice::~AudioDevice() {
  close();
}

// ---- open -------------------------------------------------------------------

bool AudioDevice::fail(const char* step, AudioStatus status) {
  return fail(std::string(step) + " failed: " + std::to_string(status));
}

// Returns false in every case so that callers can write `return fail(...)`. The caller holds
// mutex_, which guards lastError_.
bool AudioDevice::fail(std::string text) {
  lastError_ = std::move(text);
  return false;
}

// Reads the id first, as the other queries need it. Channels, rate and buffer size are required
// and fail the open; latency, safety offset and name merely describe the device, so they fall back
// to zero or an empty string.
bool AudioDevice::readDefaultDevice(DeviceProperties& out) {
  out = DeviceProperties{};
  platform::AudioSystem& system = *system_;
  if (const AudioStatus s = system.defaultOutputDevice(out.id); s != kAudioOk)
    return fail("reading the default output device", s);
  if (out.id == 0) return fail("the system reports no default output device");
  uint32_t streams = 0;
  if (const AudioStatus s = system.outputStreamCount(out.id, streams); s != kAudioOk)
    return fail("reading the output channel layout", s);
  if (streams == 0) return fail("the output channel layout is empty");
  std::vector<uint32_t> channels;
  if (const AudioStatus s = system.outputStreamChannels(out.id, channels); s != kAudioOk)
    return fail("reading the output streams", s);
  // Channels are summed over the streams: one stream of 2 and one of 6 make 8 outputs.
  for (uint32_t c : channels) out.outputChannels += c;
  if (out.outputChannels == 0) return fail("the default output device has no output channels");
  if (const AudioStatus s = system.nominalSampleRate(out.id, out.sampleRate); s != kAudioOk)
    return fail("reading the output sample rate", s);
  // Written as a negated comparison so that NaN is turned away along with zero and negative rates.
  if (!(out.sampleRate > 0)) return fail("the default output device has no usable sample rate");
  if (system.bufferFrameSize(out.id, out.bufferFrames) != kAudioOk || out.bufferFrames == 0)
    return fail("reading the output buffer size failed");
  if (system.latencyFrames(out.id, out.latencyFrames) != kAudioOk) out.latencyFrames = 0;
  if (system.safetyOffsetFrames(out.id, out.safetyOffsetFrames) != kAudioOk)
    out.safetyOffsetFrames = 0;
  if (system.deviceName(out.id, out.name) != kAudioOk) out.name.clear();
  if (out.name.size() > 255) out.name.resize(255);
  return true;
}

bool AudioDevice::open(DesktopSession& session) {
  {
    std::lock_guard lock(mutex_);
    if (unit_) return true;
    // Replacing the old target is possible here because no unit exists to render from it. The
    // block ends before openTarget, which locks the same mutex itself.
    sessionTarget_ = std::make_unique<EngineRenderTarget>(session.engine());
  }
  return openTarget(*sessionTarget_);
}

// Asks the device again instead of using the count in device_. A failed query gives 0, which
// cannot match an opened device's count, so openTarget then drops the duplex unit.
uint32_t AudioDevice::currentOutputChannels() {
  std::vector<uint32_t> channels;
  if (system_->outputStreamChannels(device_.id, channels) != kAudioOk) return 0;
  uint32_t total = 0;
  for (uint32_t c : channels) total += c;
  return total;
}

bool AudioDevice::openTarget(AudioRenderTarget& target) {
  std::lock_guard lock(mutex_);
  if (unit_) return true;
  if (!readDefaultDevice(device_)) return false;
  // Enabling input may change the output layout, so the channels are counted again once the duplex
  // unit is built. A device read with 8 outputs that now reports 2 loses this unit and is opened
  // for output alone.
  if (buildUnit(true, target) && duplex_ && currentOutputChannels() == device_.outputChannels) {
    lastError_.clear();
    return true;
  }
  // Releases a duplex unit that was built but found unsuitable, and remembers any routing it had
  // restored, so that the second finishOpen can restore it again. The device is then read afresh,
  // as the first attempt may have altered it.
  closeLocked();
  if (!readDefaultDevice(device_) || !buildUnit(false, target)) return false;
  // The duplex attempt may have left its failure text behind although the open succeeded.
  lastError_.clear();
  return true;
}

bool AudioDevice::buildUnit(bool duplex, AudioRenderTarget& target) {
  AudioStatus status = kAudioOk;
  std::unique_ptr<platform::AudioOutputUnit> unit = system_->createOutputUnit(status);
  if (!unit && status == platform::kAudioNoComponent)
    return fail("no PortAudio host API for audio output");
  if (!unit) return fail("creating the output audio unit", status);
  // The unit stays local until it is fully set up; a failure destroys it on return and unit_
  // remains empty.
  if (!setUpUnit(*unit, duplex)) return false;
  unit_ = std::move(unit);
  finishOpen(duplex, target);
  return true;
}

// Directions, device, slice limit and callback are set before the formats, because tryFormats
// initialises the unit.
bool AudioDevice::setUpUnit(platform::AudioOutputUnit& unit, bool duplex) {
  if (const AudioStatus s = unit.enableOutput(true); s != kAudioOk)
    return fail("enabling audio output", s);
  if (const AudioStatus s = unit.enableInput(duplex); s != kAudioOk)
    return fail(duplex ? "enabling audio input" : "disabling audio input", s);
  if (const AudioStatus s = unit.setDevice(device_.id); s != kAudioOk)
    return fail("selecting the output device", s);
  if (const AudioStatus s = unit.setMaximumFramesPerSlice(kMaxSliceFrames); s != kAudioOk)
    return fail("setting the maximum callback size", s);
  if (const AudioStatus s = unit.setRenderCallback(&renderTrampoline, this); s != kAudioOk)
    return fail("installing the render callback", s);
  // Clears what an earlier attempt left: finishOpen decides on duplex from the two counts, and
  // failNotGranted chooses its sentence by the refused rate.
  deviceInputChannels_ = 0;
  inputChannelsInUse_ = 0;
  refusedRate_ = 0;
  if (!duplex) {
    if (configureFormats(unit, 0, {})) return true;
    return failNotGranted(" hardware channels");
  }
  uint32_t inputs = 0;
  if (unit.hardwareInputChannels(inputs) != kAudioOk || inputs < 2)
    return fail("the output device has no usable input pair");
  deviceInputChannels_ = inputs;
  return configureInput(unit, inputs);
}

// The timecode pair first, mapped from the configured channels; then every
// device input channel unmapped.
bool AudioDevice::configureInput(platform::AudioOutputUnit& unit, uint32_t deviceInputs) {
  const auto inputs = static_cast<int>(deviceInputs);
  const int left = timecodeLeft_.load(std::memory_order_relaxed);
  const int right = std::max(timecodeRight_.load(std::memory_order_relaxed), 0);
  // A channel the device lacks falls back to the first pair: 4 and 5 are kept with 8 inputs, but
  // become 0 and 1 with 2 inputs.
  const std::vector<int32_t> pair = {left >= 1 && left < inputs ? left : 0,
                                     right < inputs ? right : 1};
  if (configureFormats(unit, 2, pair)) {
    // With two channels in use pullInputPair reads channels 0 and 1, where the map has put the
    // chosen pair. A later setTimecodeChannels therefore takes effect at the next open; with more
    // than two channels in use it takes effect at the next pull.
    inputChannelsInUse_ = 2;
    return true;
  }
  if (configureFormats(unit, deviceInputs, {})) {
    inputChannelsInUse_ = deviceInputs;
    return true;
  }
  return failNotGranted(" hardware channels with input enabled");
}

// A server restarted at another rate refuses every format at the rate the
// device list gave: the rate is the cause.
bool AudioDevice::failNotGranted(const char* what) {
  // refusedRate_ stays 0 unless initialize() answered kAudioRateRefused, so other refusals get the
  // general sentence below.
  if (refusedRate_ > 0) {
    const std::string now = std::to_string(std::llround(refusedRate_));
    const std::string before = std::to_string(std::llround(device_.sampleRate));
    return fail("the audio server now runs at " + now + " Hz, not at the " + before +
                " Hz ZEL opened it with: restart the server at " + before +
                " Hz, or quit and reopen ZEL to play at " + now + " Hz");
  }
  return fail("the output device did not grant its " + std::to_string(device_.outputChannels) +
              what);
}

bool AudioDevice::configureFormats(platform::AudioOutputUnit& unit, uint32_t inputChannels,
                                   const std::vector<int32_t>& inputMap) {
  // One buffer per channel is tried first, then a single interleaved buffer. The layout is
  // recorded on success because sizeBuffers and pullInputPair index the input by it.
  for (bool nonInterleaved : {true, false}) {
    if (tryFormats(unit, nonInterleaved, inputChannels, inputMap)) {
      nonInterleaved_ = nonInterleaved;
      return true;
    }
  }
  return false;
}

// Success leaves the unit initialised with the exact formats asked for. `inputChannels` of 0 means
// output alone, and the granted input format is then ignored.
bool AudioDevice::tryFormats(platform::AudioOutputUnit& unit, bool nonInterleaved,
                             uint32_t inputChannels, const std::vector<int32_t>& inputMap) {
  const platform::AudioStreamFormat output{device_.sampleRate, device_.outputChannels,
                                           nonInterleaved};
  const platform::AudioStreamFormat input{device_.sampleRate, inputChannels, nonInterleaved};
  if (unit.setFormats(output, input, inputMap) != kAudioOk) return false;
  if (const AudioStatus s = unit.initialize(); s != kAudioOk) {
    if (s == platform::kAudioRateRefused) refusedRate_ = unit.refusedSampleRate();
    return false;
  }
  // A unit can initialise with something other than what was requested, so the granted formats are
  // read back and compared.
  platform::AudioStreamFormat grantedOut, grantedIn;
  const bool granted =
      unit.readFormats(grantedOut, grantedIn) == kAudioOk && grantedOut.float32 &&
      grantedOut.channels == device_.outputChannels &&
      (inputChannels == 0 || (grantedIn.float32 && grantedIn.channels == inputChannels));
  // The next attempt sets formats again, so an initialised unit that granted the wrong ones is
  // taken back first.
  if (!granted) unit.uninitialize();
  return granted;
}

// Runs under mutex_ before the unit is started, which is why plain members that the callback reads
// can be written here.
void AudioDevice::finishOpen(bool duplexAsked, AudioRenderTarget& target) {
  duplex_ = deviceInputChannels_ >= 2 && duplexAsked && inputChannelsInUse_ >= 2;
  if (!duplex_) inputChannelsInUse_ = 0;
  if (duplex_) {
    timecode_.create(device_.sampleRate);
    platterRpm_.store(timecode_.platterRpm(), std::memory_order_relaxed);
  }
  // The rate alone decides: the output-only retry after a duplex attempt, or a reopen at the same
  // rate, does not prepare again.
  if (device_.sampleRate != lastPreparedRate_) {
    target.prepare(device_.sampleRate, static_cast<int>(kMaxSliceFrames));
    lastPreparedRate_ = device_.sampleRate;
  }
  sizeBuffers();
  delayLine_.configure(device_.outputChannels, device_.sampleRate);
  requestedWord_.store(ShowRouting::kDefaultWord, std::memory_order_relaxed);
  wordInForce_.store(ShowRouting::kDefaultWord, std::memory_order_relaxed);
  paDelayMs_.store(0.0, std::memory_order_relaxed);
  draining_.store(false, std::memory_order_relaxed);
  // restoreRouting comes after the delay line is configured, both words are at their default and
  // this id is known, since it tests or overwrites all of them. An empty id means that nothing is
  // restored now or remembered at close.
  if (system_->deviceUid(device_.id, routeUid_) != kAudioOk) routeUid_.clear();
  restoreRouting();
  deviceName_ = device_.name;
  backend_ = system_->backendName(device_.id);
  target_ = &target;
  timecodeActive_ = false;
}

void AudioDevice::sizeBuffers() {
  // Buffers are sized for the largest slice, so a chunk of up to kMaxSliceFrames fits without
  // growing them on the I/O thread.
  masterScratch_.assign(2 * kMaxSliceFrames, 0.0f);
  deckScratch_.assign(kMaxDeckChannels * kMaxSliceFrames, 0.0f);
  routedScratch_.assign(static_cast<std::size_t>(device_.outputChannels) * kMaxSliceFrames, 0.0f);
  inputPair_.assign(2 * kMaxSliceFrames, 0.0f);
  inputData_.assign(static_cast<std::size_t>(inputChannelsInUse_) * kMaxSliceFrames, 0.0f);
  inputBuffers_.clear();
  if (nonInterleaved_) {
    // Each channel gets its own run in inputData_: frame f of channel c lies at c *
    // kMaxSliceFrames + f.
    for (uint32_t c = 0; c < inputChannelsInUse_; ++c)
      inputBuffers_.push_back({1, kMaxSliceFrames, inputData_.data() + c * kMaxSliceFrames});
  } else if (inputChannelsInUse_ > 0) {
    inputBuffers_.push_back({inputChannelsInUse_, kMaxSliceFrames, inputData_.data()});
  }
  // Taken after the last push_back, which may move the elements. inputList_ points into
  // inputBuffers_, and that into inputData_, so resizing either means rebuilding the list.
  inputList_ = {static_cast<uint32_t>(inputBuffers_.size()), inputBuffers_.data()};
}

void AudioDevice::restoreRouting() {
  const RememberedRouting& r = remembered_;
  // Pairs and delay return only when device, rate, buffer size and channel count all match what
  // was remembered; otherwise the default routing stays.
  if (!delayLine_.available() || routeUid_.empty() || r.uid != routeUid_ ||
      r.sampleRate != device_.sampleRate || r.bufferFrames != device_.bufferFrames ||
      r.outputChannels != device_.outputChannels)
    return;
  if (!delayLine_.acceptPairs(r.routing.enabled, r.routing.paPair, r.routing.boothPair)) return;
  ShowRouting routing = r.routing;
  routing.serial = 0;
  if (validDelayMs(r.paDelayMs)) {
    routing.delayMicros = ShowRouting::microsFromMs(r.paDelayMs);
    paDelayMs_.store(r.paDelayMs, std::memory_order_relaxed);
    delayLine_.restart(r.paDelayMs);
  }
  // The same word goes into both atomics with serial 0, so the first callback finds no request to
  // act on.
  requestSerial_ = 0;
  requestedWord_.store(routing.word(), std::memory_order_relaxed);
  wordInForce_.store(routing.word(), std::memory_order_relaxed);
}

// ---- close, start, stop, info ---------------------------------------------------

void AudioDevice::close() {
  std::lock_guard lock(mutex_);
  closeLocked();
}

void AudioDevice::closeLocked() {
  AudioStatus ignored = kAudioOk;
  // Ends the unit before anything below is torn down, because the callback reads target_, the
  // delay line and the timecode state. running_ is cleared afterwards: unitLostLocked reports no
  // loss once it is false, and a lost stream would then be drained, not aborted.
  endUnit(true, ignored);
  running_.store(false, std::memory_order_relaxed);
  const ShowRouting inForce = ShowRouting::fromWord(wordInForce_.load(std::memory_order_relaxed));
  // A second close finds target_ null and routeUid_ empty, so the default words left by the first
  // one do not replace the remembered state. This happens when the destructor follows an explicit
  // close.
  if (target_) showOutputWasEnabled_ = inForce.enabled;
  if (!routeUid_.empty()) {
    remembered_ = {routeUid_,
                   device_.sampleRate,
                   device_.bufferFrames,
                   device_.outputChannels,
                   inForce,
                   paDelayMs_.load(std::memory_order_relaxed)};
  }
  target_ = nullptr;
  callbackFrames_.store(0, std::memory_order_relaxed);
  routeUid_.clear();
  delayLine_.resetRouting();
  requestedWord_.store(ShowRouting::kDefaultWord, std::memory_order_relaxed);
  wordInForce_.store(ShowRouting::kDefaultWord, std::memory_order_relaxed);
  draining_.store(false, std::memory_order_relaxed);
  timecode_.destroy();
  timecodeActive_ = false;
  timecodeEnabled_.store(false, std::memory_order_relaxed);
  duplex_ = false;
}

bool AudioDevice::start() {
  std::lock_guard lock(mutex_);
  if (!unit_) return fail("start() called before open()");
  // Reset while no callback is running, as render() records into the same statistics.
  statistics_.reset();
  if (const AudioStatus s = unit_->start(); s != kAudioOk)
    return fail("starting the output audio unit", s);
  // Restarts the silence watch; otherwise the pause since the previous run could count as silence
  // and report the new stream lost at once.
  watchedCallbacks_ = callbacks_.load(std::memory_order_relaxed);
  lastCallbackSeen_ = std::chrono::steady_clock::now();
  running_.store(true, std::memory_order_relaxed);
  return true;
}

bool AudioDevice::stop() {
  std::lock_guard lock(mutex_);
  if (!unit_) return true;
  AudioStatus s = kAudioOk;
  // Without release the unit is kept for another start(). If it does not end in time, everything
  // is closed and the caller has to open again.
  const bool inTime = endUnit(false, s);
  running_.store(false, std::memory_order_relaxed);
  if (!inTime) {
    closeLocked();
    return fail("the audio system did not stop the output in time; it was closed");
  }
  if (s != kAudioOk) return fail("stopping the output audio unit", s);
  return true;
}

// A lost stream is aborted: draining it waits on a server that is gone.
bool AudioDevice::endUnit(bool release, AudioStatus& status) {
  // With no unit there is nothing to end, and `status` keeps the value the caller gave it.
  if (!unit_) return true;
  const OutputUnitEnd end{.abort = unitLostLocked(), .release = release};
  return endOutputUnit(unit_, end, status);
}

bool AudioDevice::streamLost() {
  std::lock_guard lock(mutex_);
  return unitLostLocked();
}

// The caller holds mutex_, which guards the two watch fields. Loss is either reported by the unit
// or inferred from a callback count that stands still.
bool AudioDevice::unitLostLocked() {
  if (!unit_ || !running_.load(std::memory_order_relaxed)) return false;
  if (unit_->streamLost()) return true;
  // For a unit that is not called back by itself, a still count proves nothing.
  if (!unit_->callsBackByItself()) return false;
  const uint64_t count = callbacks_.load(std::memory_order_relaxed);
  const auto now = std::chrono::steady_clock::now();
  // Any progress since the last look restarts the clock. If the count was 500 and is still 500,
  // the time since it was first seen at 500 is held against the limit.
  if (count != watchedCallbacks_) {
    watchedCallbacks_ = count;
    lastCallbackSeen_ = now;
  }
  return now - lastCallbackSeen_ > kCallbackSilenceLimit;
}

// Prefers the size the last callback really had. The device's own figure serves until a first
// callback arrives, and again after a close, which sets callbackFrames_ to 0.
uint32_t AudioDevice::bufferFramesInForce() const {
  const uint32_t frames = callbackFrames_.load(std::memory_order_relaxed);
  return frames != 0 ? frames : device_.bufferFrames;
}

// closeLocked leaves device_ alone, so after a close this still describes the last device read.
AudioDeviceInfo AudioDevice::info() const {
  std::lock_guard lock(mutex_);
  AudioDeviceInfo info;
  const uint32_t frames = bufferFramesInForce();
  info.sampleRate = device_.sampleRate;
  info.deviceFramesPerBuffer = info.framesPerBuffer = frames;
  info.deviceOutputChannels = info.outputChannels = device_.outputChannels;
  info.smallBuffer = frames >= 1 && frames <= 512;
  info.backend = backend_;
  return info;
}

int64_t AudioDevice::outputLatencyFrames() const {
  std::lock_guard lock(mutex_);
  // Widened before adding so that the sum cannot wrap in 32 bits; 256 + 96 + 32 gives 384 frames.
  return int64_t{bufferFramesInForce()} + device_.latencyFrames + device_.safetyOffsetFrames;
}

std::string AudioDevice::lastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

std::string AudioDevice::deviceName() const {
  std::lock_guard lock(mutex_);
  return deviceName_;
}

std::string AudioDevice::routeUid() const {
  std::lock_guard lock(mutex_);
  return routeUid_;
}

bool AudioDevice::inputEnabled() const {
  std::lock_guard lock(mutex_);
  return duplex_;
}

uint32_t AudioDevice::inputChannelCount() const {
  std::lock_guard lock(mutex_);
  return deviceInputChannels_;
}

// ---- timecode settings --------------------------------------------------------

void AudioDevice::setTimecodeDeck(int deck) {
  timecodeDeck_.store(std::clamp(deck, 0, 15), std::memory_order_relaxed);
}

void AudioDevice::setTimecodeChannels(int left, int right) {
  // Negative channels become 0, because pullInputPair converts these values to unsigned.
  timecodeLeft_.store(std::max(left, 0), std::memory_order_relaxed);
  timecodeRight_.store(std::max(right, 0), std::memory_order_relaxed);
}

void AudioDevice::setPlatterRpm(double rpm) {
  // Zero in requestedPlatterRpm_ stands for no request, so values that are not positive are
  // dropped. inputStage takes the request and puts the zero back.
  if (rpm > 0) requestedPlatterRpm_.store(rpm, std::memory_order_relaxed);
}

// ---- show routing -------------------------------------------------------------

bool AudioDevice::configureShowOutput(bool enabled, int paPair, int boothPair, double paDelayMs,
                                      std::string& error) {
  // True means that the request was posted, not that it is in force: the callback may still refuse
  // it, and showOutputState tells whether it is pending.
  std::lock_guard lock(mutex_);
  if (!validDelayMs(paDelayMs)) {
    error = "PA delay must be between 0 and 1000 milliseconds.";
    return false;
  }
  const auto pairs = static_cast<int>(device_.outputChannels / 2);
  const bool pairsValid = paPair >= 0 && paPair <= static_cast<int>(kMaxRoutingPair) &&
                          boothPair >= 0 && boothPair <= static_cast<int>(kMaxRoutingPair) &&
                          paPair != boothPair;
  // Needed for enabling alone; switching off works on any device, or with none open. With 8
  // outputs there are 4 pairs, so indices 0 to 3 pass.
  const bool deviceCarries = device_.outputChannels >= 4 && device_.outputChannels <= 256 &&
                             paPair < pairs && boothPair < pairs && delayLine_.available() && unit_;
  if (!pairsValid || (enabled && !deviceCarries)) {
    error = "Choose distinct PA and booth pairs on an output with at least four channels.";
    return false;
  }
  if (draining_.load(std::memory_order_relaxed)) {
    error = "Wait for the delayed PA audio to finish before changing output pairs.";
    return false;
  }
  if (timecodeEnabled_.load(std::memory_order_relaxed)) {
    error = "Turn off DVS before changing output pairs.";
    return false;
  }
  if (target_ && !checkEngineIdle(error)) return false;
  requestSerial_ = ShowRouting::nextSerial(requestSerial_);
  const ShowRouting request{enabled, static_cast<uint32_t>(paPair),
                            static_cast<uint32_t>(boothPair), ShowRouting::microsFromMs(paDelayMs),
                            requestSerial_};
  // Pairs, delay and serial travel in a single word, so the callback cannot see new pairs with an
  // old delay.
  requestedWord_.store(request.word(), std::memory_order_relaxed);
  // With no unit there is no callback to apply the request, so it takes force here. Only a request
  // to switch off gets this far, since enabling requires a unit.
  if (!unit_) {
    wordInForce_.store(request.word(), std::memory_order_relaxed);
    paDelayMs_.store(paDelayMs, std::memory_order_relaxed);
  }
  error.clear();
  return true;
}

// Needs target_ set. It gives the user a sentence early; routingStep tests for idleness again, as
// a deck may start in between.
bool AudioDevice::checkEngineIdle(std::string& error) const {
  EngineSnapshot snapshot;
  // A queued command could start a deck that the snapshot still shows as stopped, so the queue
  // must be empty first.
  if (target_->pendingCommands() != 0 || !target_->readSnapshot(snapshot)) {
    error = "Wait for pending audio controls before changing output pairs.";
    return false;
  }
  constexpr uint8_t kPlaying = 2;
  for (const DeckSnapshot& deck : snapshot.decks) {
    // A deck in state 0 is passed over whatever its cue and jog flags say.
    if (deck.state != 0 && (deck.state == kPlaying || deck.cuePreviewing || deck.jogging)) {
      error = "Stop all decks and release cue and jog controls before changing output pairs.";
      return false;
    }
  }
  return true;
}

void AudioDevice::setShowOutputDelayMilliseconds(double ms) {
  if (!validDelayMs(ms)) return;
  // Bypasses the request word: routingStep hands the new delay to follow() at the next callback,
  // without restarting the line.
  paDelayMs_.store(ms, std::memory_order_relaxed);
}

ShowOutputState AudioDevice::showOutputState() const {
  // Loaded once, so the pairs and the pending flag describe the same word.
  const uint64_t inForce = wordInForce_.load(std::memory_order_relaxed);
  const ShowRouting routing = ShowRouting::fromWord(inForce);
  return {routing.enabled, routing.paPair, routing.boothPair,
          ShowRouting::pending(requestedWord_.load(std::memory_order_relaxed), inForce)};
}

bool AudioDevice::showOutputWasEnabled() const {
  std::lock_guard lock(mutex_);
  return showOutputWasEnabled_;
}

// ---- render (I/O thread) ------------------------------------------------------

void AudioDevice::render(uint32_t frames, platform::AudioBufferList* output) {
  if (!output) return;
  const auto began = std::chrono::steady_clock::now();
  DenormalFlush flush;
  if (frames != 0) callbackFrames_.store(frames, std::memory_order_relaxed);
  callbacks_.fetch_add(1, std::memory_order_relaxed);
  AudioRenderTarget* target = target_;
  if (!target || frames == 0) {
    // With no target the device buffers are filled with silence, not left with whatever they held.
    zeroDeviceBuffers(*output);
  } else {
    // Done once, before the first chunk, so one callback never mixes two routings.
    routingStep(*target);
    const bool wholeInput = frames <= kMaxSliceFrames;
    if (wholeInput) inputStage(*target, 0, frames);
    for (uint32_t offset = 0; offset < frames;) {
      const uint32_t chunk = std::min(frames - offset, kMaxSliceFrames);
      // Timecode is read just before its own chunk is rendered, so the jog acts on the same
      // stretch of the cycle. A callback of 2.5 times kMaxSliceFrames runs three chunks, the last
      // one half full.
      if (!wholeInput) inputStage(*target, offset, chunk);
      renderChunk(*target, chunk, offset, *output);
      offset += chunk;
    }
    // Published for configureShowOutput, which runs on another thread and reads this flag instead
    // of the delay line.
    draining_.store(delayLine_.enabled() && delayLine_.available() && delayLine_.draining(),
                    std::memory_order_relaxed);
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
  statistics_.record(took.count(), frames, device_.sampleRate);
}

void AudioDevice::routingStep(AudioRenderTarget& target) {
  const uint64_t requested = requestedWord_.load(std::memory_order_relaxed);
  const uint64_t inForce = wordInForce_.load(std::memory_order_relaxed);
  if (ShowRouting::pending(requested, inForce)) {
    const ShowRouting request = ShowRouting::fromWord(requested);
    // Conditions checked when the request was posted may have changed, so they are tested again
    // here. acceptPairs comes last so that the delay line is not offered pairs for a request that
    // another test refuses.
    const bool apply = (!request.enabled || delayLine_.available()) &&
                       !(delayLine_.enabled() && delayLine_.draining()) &&
                       !timecodeEnabled_.load(std::memory_order_relaxed) &&
                       target.isIdleForRouting() &&
                       delayLine_.acceptPairs(request.enabled, request.paPair, request.boothPair);
    if (apply) {
      delayLine_.restart(request.delayMs());
      // Without this, follow() below would steer the freshly restarted line back to the previous
      // delay.
      paDelayMs_.store(request.delayMs(), std::memory_order_relaxed);
      wordInForce_.store(requested, std::memory_order_relaxed);
    } else {
      wordInForce_.store(ShowRouting::refused(inForce, requested), std::memory_order_relaxed);
    }
  }
  if (delayLine_.enabled() && delayLine_.available())
    delayLine_.follow(paDelayMs_.load(std::memory_order_relaxed));
}

void AudioDevice::renderChunk(AudioRenderTarget& target, uint32_t frames, uint32_t offset,
                              platform::AudioBufferList& output) {
  const auto n = static_cast<int>(frames);
  const uint32_t channels = std::min(device_.outputChannels, kMaxDeckChannels);
  // Show routing takes precedence whatever the channel count. Otherwise 8 or more outputs get
  // separate channels, up to kMaxDeckChannels, and a device with 6 gets the stereo mix. Scratch
  // buffers are filled from their start for every chunk; `offset` applies to the device buffers.
  if (delayLine_.enabled() && delayLine_.available()) {
    target.renderStereo(masterScratch_.data(), n);
    delayLine_.process(masterScratch_.data(), frames, routedScratch_.data());
    copyToDeviceBuffers(routedScratch_.data(), device_.outputChannels, frames, offset, output);
  } else if (channels >= 8) {
    target.renderChannels(masterScratch_.data(), deckScratch_.data(), static_cast<int>(channels),
                          n);
    copyToDeviceBuffers(deckScratch_.data(), channels, frames, offset, output);
  } else {
    target.renderStereo(masterScratch_.data(), n);
    copyToDeviceBuffers(masterScratch_.data(), 2, frames, offset, output);
  }
}

void AudioDevice::inputStage(AudioRenderTarget& target, uint32_t offset, uint32_t frames) {
  const bool wanted = timecodeEnabled_.load(std::memory_order_relaxed) && duplex_;
  if (!wanted) {
    // The jog is released once, in the first callback after timecode is switched off.
    if (timecodeActive_) stopTimecode(target);
    return;
  }
  if (!timecode_.exists() || frames < 1 || frames > kMaxSliceFrames || inputList_.count == 0)
    return;
  const int deck = std::clamp(timecodeDeck_.load(std::memory_order_relaxed), 0, 15);
  if (!timecodeActive_) {
    timecode_.begin();
    timecodeActive_ = true;
    timecodeActiveDeck_ = deck;
  } else if (deck != timecodeActiveDeck_) {
    // The old deck is let go before the new one is driven; its jog would otherwise stay held with
    // no motion coming.
    target.releaseJog(timecodeActiveDeck_);
    timecodeActiveDeck_ = deck;
  }
  // Gives the decoder silence instead of the previous cycle's samples, which it would read as
  // continued motion.
  if (!pullInputPair(offset, frames)) std::fill_n(inputPair_.data(), 2 * frames, 0.0f);
  // Taking the value and clearing it in one step applies a request once and keeps one that arrives
  // at the same moment.
  const double requested = requestedPlatterRpm_.exchange(0.0, std::memory_order_relaxed);
  if (requested > 0) timecode_.setNominalRpm(requested);
  const TimecodeMotion motion =
      timecode_.process(inputPair_.data(), frames, target.deckAudibleSeconds(deck));
  platterRpm_.store(timecode_.platterRpm(), std::memory_order_relaxed);
  target.timecodeJog(deck, motion);
}

// Copies the chosen input pair of the cycle's frames from `offset` on into
// the stereo input pair; false when the pull failed or a chosen channel is
// not in use.
bool AudioDevice::pullInputPair(uint32_t offset, uint32_t frames) {
  if (!unit_ || unit_->pullInput(offset, frames, inputList_) != kAudioOk) return false;
  const bool pairOnly = inputChannelsInUse_ == 2;
  const auto left =
      static_cast<uint32_t>(pairOnly ? 0 : timecodeLeft_.load(std::memory_order_relaxed));
  const auto right =
      static_cast<uint32_t>(pairOnly ? 1 : timecodeRight_.load(std::memory_order_relaxed));
  if (left >= inputChannelsInUse_ || right >= inputChannelsInUse_) return false;
  const uint32_t width = inputChannelsInUse_;
  for (uint32_t f = 0; f < frames; ++f) {
    // For channel 2 of 8, frame 10 is at 10 * 8 + 2 = 82 when interleaved, and at 2 *
    // kMaxSliceFrames + 10 otherwise.
    inputPair_[2 * f] =
        nonInterleaved_ ? inputData_[left * kMaxSliceFrames + f] : inputData_[f * width + left];
    inputPair_[2 * f + 1] =
        nonInterleaved_ ? inputData_[right * kMaxSliceFrames + f] : inputData_[f * width + right];
  }
  return true;
}

void AudioDevice::stopTimecode(AudioRenderTarget& target) {
  timecode_.end();
  // Releases the deck that was really being driven, which may differ from the one timecodeDeck_
  // now names.
  target.releaseJog(timecodeActiveDeck_);
  timecodeActive_ = false;
}

}  // namespace zel
