#include "platform/jack/JackClients.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/SystemLog.h"

namespace zel::platform {

namespace {

struct Entry {
  jack_client_t* client = nullptr;
  JackClients::ShutdownHandler handler = nullptr;
  void* context = nullptr;
};

struct Registry {
  std::mutex mutex;  // serialises opens, closes and outside work
  std::vector<std::unique_ptr<Entry>> open;
  std::atomic<bool> gone{false};
  std::atomic<uint64_t> losses{0};
};

// Never destroyed: a worker may still close its client while the process
// exits.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

// libjack's thread: no lock, the owner's handler only.
void onInfoShutdown(jack_status_t, const char*, void* argument) {
  auto* entry = static_cast<Entry*>(argument);
  Registry& r = registry();
  if (!r.gone.exchange(true)) r.losses.fetch_add(1);
  if (entry->handler != nullptr) entry->handler(entry->context);
}

void logJackLine(const char* text) {
  systemLog().write(LogLevel::Info, "com.zel.platform", "jack", text != nullptr ? text : "");
}

}  // namespace

jack_client_t* JackClients::open(const char* name, ShutdownHandler onShutdown, void* context,
                                 bool& refused) {
  logLibraryMessages();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  refused = r.gone.load();
  if (refused) return nullptr;
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
  if (client == nullptr) return nullptr;
  auto entry = std::make_unique<Entry>(Entry{client, onShutdown, context});
  // The information callback takes precedence over a plain shutdown callback.
  jack_on_info_shutdown(client, &onInfoShutdown, entry.get());
  r.open.push_back(std::move(entry));
  return client;
}

// libjack calls no callback of a client after closing it, so its entry goes
// after the close.
void JackClients::close(jack_client_t* client) {
  if (client == nullptr) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  jack_client_close(client);
  std::erase_if(r.open, [client](const auto& entry) { return entry->client == client; });
  if (r.open.empty()) r.gone.store(false);
}

bool JackClients::serverGone() {
  return registry().gone.load();
}

uint64_t JackClients::losses() {
  return registry().losses.load();
}

bool JackClients::serverVisible() {
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  const std::string socket = "/dev/shm/jack_" +
                             std::string(server != nullptr ? server : "default") + "_" +
                             std::to_string(getuid()) + "_0";
  return access(socket.c_str(), F_OK) == 0;
}

bool JackClients::runWhileOpenable(const std::function<void()>& work) {
  logLibraryMessages();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.gone.load()) return false;
  work();
  logLibraryMessages();
  return true;
}

// PortAudio installs its own error function when it sets up: ours comes
// back at the next call. Written only when it changes, as libjack's threads
// read it.
void JackClients::logLibraryMessages() {
  if (jack_error_callback != &logJackLine) jack_set_error_function(&logJackLine);
  if (jack_info_callback != &logJackLine) jack_set_info_function(&logJackLine);
}

}  // namespace zel::platform
