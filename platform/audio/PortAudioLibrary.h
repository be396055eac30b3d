#pragma once

// Holds PortAudio initialised while alive. PortAudio keeps one global device
// list, taken when the first holder initialises it; refresh() takes a new one
// when nobody else holds the library. Main thread.

namespace zel::platform {

class PortAudioLibrary {
 public:
  PortAudioLibrary();
  ~PortAudioLibrary();
  PortAudioLibrary(const PortAudioLibrary&) = delete;
  PortAudioLibrary& operator=(const PortAudioLibrary&) = delete;

  // The status of initialising (0 when PortAudio is usable).
  int status() const { return status_; }
  // Drops this holder's reference and initialises again, so a device list
  // taken before (a server started since, a card plugged in) is renewed.
  int refresh();

 private:
  void acquire();
  void release();

  int status_ = 0;
  bool held_ = false;
};

}  // namespace zel::platform
