#pragma once

// The desktop audio device: the system's default output device through the
// platform audio layer (PortAudio over ALSA or JACK, or the virtual device),
// driving the engine from the layer's I/O thread. It opens the device with
// input for control vinyl when it can (duplex first, then output only),
// renders in chunks of up to 2048 frames in one of three output modes
// (stereo master on channels 1-2; per-deck pairs on 8 or more outputs; the
// show routing's booth and PA pairs with the PA delay), and keeps timing
// statistics. Every failure leaves a sentence in lastError().
//
// Threads: operations marked "main thread" take the device mutex; the render
// callback takes no lock and allocates nothing.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Nonblocking.h"
#include "engine/device/AudioRenderTarget.h"
#include "engine/device/CallbackStatistics.h"
#include "engine/device/IAudioDevice.h"
#include "engine/device/PaDelayLine.h"
#include "engine/device/ShowRouting.h"
#include "engine/device/TimecodeStage.h"
#include "platform/audio/AudioSystem.h"

namespace zel {

struct ShowOutputState {
  bool enabled = false;
  uint32_t paPair = 0;
  uint32_t boothPair = 1;
  bool pending = false;
};

class AudioDevice final : public IAudioDevice {
 public:
  static constexpr uint32_t kMaxSliceFrames = 2048;
  static constexpr uint32_t kMaxDeckChannels = 32;
  static constexpr int kDefaultTimecodeLeft = 8;
  static constexpr int kDefaultTimecodeRight = 9;
  static constexpr std::chrono::milliseconds kCallbackSilenceLimit{2000};

  explicit AudioDevice(std::unique_ptr<platform::AudioSystem> system);
  ~AudioDevice() override;
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Main thread. IAudioDevice.
  bool open(DesktopSession& session) override;
  void close() override;
  bool start() override;
  bool stop() override;
  bool isRunning() const override {
    return running_.load(std::memory_order_relaxed);
  }  // any thread
  // The backend says the stream ended, or a unit that calls back by itself
  // made no callback for kCallbackSilenceLimit.
  bool streamLost() override;
  AudioDeviceInfo info() const override;
  int64_t outputLatencyFrames() const override;
  std::string lastError() const override;

  // Main thread: opens the device bound to a render target of the caller's
  // (the session's engine, or a tool's own); `open(session)` comes here.
  bool openTarget(AudioRenderTarget& target);

  // Main thread.
  std::string deviceName() const;
  std::string routeUid() const;
  bool inputEnabled() const;  // the device runs duplex
  uint32_t inputChannelCount() const;
  // Any thread.
  double worstCallbackMs() const { return statistics_.worstMs(); }
  double recentWorstCallbackMs() const { return statistics_.recentWorstMs(); }

  // Any thread: timecode (control vinyl) input settings, read by the I/O
  // thread from its next slice. Enabling takes effect only on a duplex device.
  void setTimecodeEnabled(bool enabled) {
    timecodeEnabled_.store(enabled, std::memory_order_relaxed);
  }
  bool timecodeEnabled() const { return timecodeEnabled_.load(std::memory_order_relaxed); }
  void setTimecodeDeck(int deck);  // clamped 0..15
  int timecodeDeck() const { return timecodeDeck_.load(std::memory_order_relaxed); }
  void setTimecodeChannels(int left, int right);  // negatives become 0
  // Ignored unless above 0; taken over by the next input slice.
  void setPlatterRpm(double rpm);
  double platterRpm() const { return platterRpm_.load(std::memory_order_relaxed); }

  // Main thread. Checks a show routing and hands it to the audio thread;
  // false with the reason in `error`, leaving the routing unchanged.
  bool configureShowOutput(bool enabled, int paPair, int boothPair, double paDelayMs,
                           std::string& error);
  // Any thread: +0, -0 or a finite delay within 0..1000 ms; anything else is
  // ignored. Followed with a cross-fade from the next callback.
  void setShowOutputDelayMilliseconds(double ms);
  // Any thread.
  ShowOutputState showOutputState() const;
  double showOutputDelayMilliseconds() const { return paDelayMs_.load(std::memory_order_relaxed); }
  // Main thread: the routing in force was on when the device last closed
  // with an engine bound.
  bool showOutputWasEnabled() const;

  // The input stage's timecode side: the I/O thread's, readable by others
  // only while the device is stopped.
  const TimecodeStage& timecodeStage() const { return timecode_; }

  // The layer's render callback (I/O thread); public for the trampoline.
  void render(uint32_t frames, platform::AudioBufferList* output) ZEL_NONBLOCKING;

 private:
  struct DeviceProperties {
    platform::AudioDeviceId id = 0;
    uint32_t outputChannels = 0;
    double sampleRate = 0;
    uint32_t bufferFrames = 0;
    uint32_t latencyFrames = 0;
    uint32_t safetyOffsetFrames = 0;
    std::string name;
  };
  struct RememberedRouting {
    std::string uid;
    double sampleRate = 0;
    uint32_t bufferFrames = 0;
    uint32_t outputChannels = 0;
    ShowRouting routing;
    double paDelayMs = 0;
  };

  // Open steps (main thread, mutex held).
  bool readDefaultDevice(DeviceProperties& out);
  bool fail(const char* step, platform::AudioStatus status);
  bool fail(std::string text);
  uint32_t currentOutputChannels();
  bool buildUnit(bool duplex, AudioRenderTarget& target);
  bool setUpUnit(platform::AudioOutputUnit& unit, bool duplex);
  bool configureInput(platform::AudioOutputUnit& unit, uint32_t deviceInputs);
  bool failNotGranted(const char* what);
  bool configureFormats(platform::AudioOutputUnit& unit, uint32_t inputChannels,
                        const std::vector<int32_t>& inputMap);
  bool tryFormats(platform::AudioOutputUnit& unit, bool nonInterleaved, uint32_t inputChannels,
                  const std::vector<int32_t>& inputMap);
  void finishOpen(bool duplexAsked, AudioRenderTarget& target);
  void sizeBuffers();
  void restoreRouting();
  void closeLocked();
  bool endUnit(bool release, platform::AudioStatus& status);
  bool unitLostLocked();
  bool checkEngineIdle(std::string& error) const;
  uint32_t bufferFramesInForce() const;

  // Render steps (I/O thread).
  void routingStep(AudioRenderTarget& target);
  void renderChunk(AudioRenderTarget& target, uint32_t frames, uint32_t offset,
                   platform::AudioBufferList& output);
  void inputStage(AudioRenderTarget& target, uint32_t offset, uint32_t frames);
  void stopTimecode(AudioRenderTarget& target);
  bool pullInputPair(uint32_t offset, uint32_t frames);

  std::unique_ptr<platform::AudioSystem> system_;
  mutable std::mutex mutex_;
  std::string lastError_;
  std::string deviceName_;
  std::string routeUid_;
  std::string backend_;
  std::unique_ptr<platform::AudioOutputUnit> unit_;
  AudioRenderTarget* target_ = nullptr;  // changes only while the unit is stopped
  std::unique_ptr<AudioRenderTarget> sessionTarget_;
  RememberedRouting remembered_;
  bool showOutputWasEnabled_ = false;
  std::atomic<bool> running_{false};

  DeviceProperties device_;
  uint32_t deviceInputChannels_ = 0;
  uint32_t inputChannelsInUse_ = 0;
  bool nonInterleaved_ = false;
  bool duplex_ = false;
  double refusedRate_ = 0;  // the rate the device runs at, when it refused ours

  std::atomic<uint64_t> requestedWord_{ShowRouting::kDefaultWord};
  std::atomic<uint64_t> wordInForce_{ShowRouting::kDefaultWord};
  uint32_t requestSerial_ = 0;
  std::atomic<double> paDelayMs_{0.0};
  std::atomic<bool> draining_{false};
  PaDelayLine delayLine_;

  std::vector<float> masterScratch_;
  std::vector<float> deckScratch_;
  std::vector<float> routedScratch_;
  std::vector<float> inputData_;
  std::vector<platform::AudioBuffer> inputBuffers_;
  platform::AudioBufferList inputList_;
  std::vector<float> inputPair_;

  TimecodeStage timecode_;
  std::atomic<bool> timecodeEnabled_{false};
  std::atomic<int> timecodeDeck_{0};
  std::atomic<int> timecodeLeft_{kDefaultTimecodeLeft};
  std::atomic<int> timecodeRight_{kDefaultTimecodeRight};
  std::atomic<double> requestedPlatterRpm_{0.0};
  std::atomic<double> platterRpm_{TimecodeStage::kRpm33};
  bool timecodeActive_ = false;  // I/O thread only
  int timecodeActiveDeck_ = 0;

  CallbackStatistics statistics_;
  // Frames of the last callback, 0 before the first: the buffer size in force
  // when the system changes it while running (a JACK period change).
  std::atomic<uint32_t> callbackFrames_{0};
  // Counted by each callback; the watchdog compares it on the main thread.
  std::atomic<uint64_t> callbacks_{0};
  uint64_t watchedCallbacks_ = 0;
  std::chrono::steady_clock::time_point lastCallbackSeen_{};
  double lastPreparedRate_ = 0;
};

}  // namespace zel
