#include "platform/audio/PortAudioLibrary.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/jack/JackClients.h"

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

// PortAudio's JACK host ends its client with calls it asserts on, which
// abort the process (Debian's build keeps asserts) once the client's server
// went away. Such a PortAudio is never terminated again: its device list
// stays as it was, and JACK devices stream through a client of their own.
struct JackHostState {
  std::string clientName;      // PortAudio's JACK client, when it has one
  uint64_t lossesAtStart = 0;  // servers gone under ZEL's clients before it opened
  bool kept = false;
};

JackHostState& jackHost() {
  static JackHostState state;
  return state;
}

// Runs under JackClients' lock, so it opens its probe directly.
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

// Setting PortAudio up opens its JACK client, which must wait while a client
// whose server went away is open; a kept PortAudio only counts a reference.
void PortAudioLibrary::acquire() {
  snd_lib_error_set_handler(&ignoreAlsaError);
  held_ = false;
  status_ = paInternalError;
  const auto initialise = [this] {
    status_ = Pa_Initialize();
    held_ = status_ == paNoError;
    if (jackHost().kept) return;
    const char* name = nullptr;
    const bool jack = held_ && Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0;
    jackHost().clientName = jack && PaJack_GetClientName(&name) == paNoError && name ? name : "";
    jackHost().lossesAtStart = JackClients::losses();
  };
  if (jackHost().kept) {
    initialise();
    return;
  }
  JackClients::runWhileOpenable(initialise);
}

// PortAudio's client went with any server that went away under one of ZEL's
// clients since it opened; else a probe asks the server, when one may open.
void PortAudioLibrary::release() {
  if (!held_) return;
  held_ = false;
  JackHostState& jack = jackHost();
  if (!jack.kept && !jack.clientName.empty()) {
    jack.kept = JackClients::losses() != jack.lossesAtStart;
    const bool probed = jack.kept || JackClients::runWhileOpenable(
                                         [&jack] { jack.kept = clientGone(jack.clientName); });
    if (!probed) jack.kept = true;
  }
  if (!jack.kept) Pa_Terminate();
}

}  // namespace zel::platform
