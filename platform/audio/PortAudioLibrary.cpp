#include "platform/audio/PortAudioLibrary.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <cstdarg>
#include <mutex>

namespace zel::platform {

namespace {

// PortAudio's set-up is not thread-safe; every holder goes through this lock.
std::mutex& libraryMutex() {
  static std::mutex mutex;
  return mutex;
}

// ALSA reports each configured PCM that has no card behind it while PortAudio
// probes them; those lines say nothing about the device that is chosen.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// PortAudio probes JACK at start; libjack prints "Cannot connect to server
// socket" and the like when no server runs, which is the ordinary case.
void ignoreJackMessage(const char*) {}

}  // namespace

PortAudioLibrary::PortAudioLibrary() {
  std::lock_guard lock(libraryMutex());
  acquire();
}

PortAudioLibrary::~PortAudioLibrary() {
  std::lock_guard lock(libraryMutex());
  release();
}

int PortAudioLibrary::refresh() {
  std::lock_guard lock(libraryMutex());
  release();
  acquire();
  return status_;
}

void PortAudioLibrary::acquire() {
  snd_lib_error_set_handler(&ignoreAlsaError);
  jack_set_error_function(&ignoreJackMessage);
  jack_set_info_function(&ignoreJackMessage);
  status_ = Pa_Initialize();
  held_ = status_ == paNoError;
}

void PortAudioLibrary::release() {
  if (held_) Pa_Terminate();
  held_ = false;
}

}  // namespace zel::platform
