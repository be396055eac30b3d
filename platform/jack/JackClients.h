#pragma once

// The one owner of the process's JACK clients. libjack keeps its state per
// process: once any client has seen its server go away, the next
// jack_client_open in the process closes and frees every client the process
// still holds, which their owners would then close a second time. So every
// JACK client of ZEL is opened and closed here, and none is opened while a
// client whose server went away is still open: the server counts as gone
// until its owners have closed every client it had. libjack's own printing
// goes to the system log. Any thread; shutdown handlers run on libjack's.

#include <jack/jack.h>

#include <cstdint>
#include <functional>

namespace zel::platform {

class JackClients {
 public:
  // Called once on libjack's thread when the client's server went away.
  // Must not block: the owner closes the client later, on its own thread.
  using ShutdownHandler = void (*)(void* context);

  // Opens a client of the default server (never starting one). Null when
  // the server does not take it, or, with `refused` set, while a client
  // whose server went away is still open.
  static jack_client_t* open(const char* name, ShutdownHandler onShutdown, void* context,
                             bool& refused);
  // Closes a client that open() made.
  static void close(jack_client_t* client);

  // A server went away and some of its clients are still open.
  static bool serverGone();
  // Counts the servers that went away under an open client; PortAudio's own
  // client, opened before a change, went with that server.
  static uint64_t losses();
  // The default server's socket exists: a hint that costs no round trip and
  // never waits on another process (a killed server leaves its socket).
  static bool serverVisible();

  // Runs `work`, which may open and close clients outside this owner (as
  // PortAudio does), unless the server is gone; opens wait meanwhile.
  // `work` must not call open or close. False when it did not run.
  static bool runWhileOpenable(const std::function<void()>& work);

  // Routes libjack's error and information lines to the system log instead
  // of standard error. Every open and outside work calls it.
  static void logLibraryMessages();
};

}  // namespace zel::platform
