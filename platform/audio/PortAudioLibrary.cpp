#include "platform/audio/PortAudioLibrary.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>

#include <cstdarg>
#include <mutex>
#include <string>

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

// PortAudio's JACK host ends its client with calls it asserts on, which
// abort the process (Debian's build keeps asserts) once the client's server
// went away. Such a PortAudio is never terminated again: its device list
// stays as it was, and JACK devices stream through a client of their own.
struct JackHostState {
  std::string clientName;  // PortAudio's JACK client, when it has one
  bool kept = false;
};

JackHostState& jackHost() {
  static JackHostState state;
  return state;
}

bool clientGone(const std::string& name) {
  jack_status_t status{};
  jack_client_t* probe = jack_client_open("zel-probe", JackNoStartServer, &status);
  if (probe == nullptr) return true;
  char* uuid = jack_get_uuid_for_client_name(probe, name.c_str());
  if (uuid != nullptr) jack_free(uuid);
  jack_client_close(probe);
  return uuid == nullptr;
}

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
  const char* name = nullptr;
  const bool jack = held_ && Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0;
  if (!jackHost().kept)
    jackHost().clientName = jack && PaJack_GetClientName(&name) == paNoError && name ? name : "";
}

void PortAudioLibrary::release() {
  if (!held_) return;
  held_ = false;
  JackHostState& jack = jackHost();
  if (!jack.kept && !jack.clientName.empty()) jack.kept = clientGone(jack.clientName);
  if (!jack.kept) Pa_Terminate();
}

}  // namespace zel::platform
