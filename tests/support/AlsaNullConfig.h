#pragma once

// Points ALSA's default PCM at the null plug-in for one test: writes a
// .asoundrc into a temporary HOME, which alsa-lib reads on top of the system
// configuration. ALSA reads its configuration when PortAudio initialises, so
// make this before the audio system reads the default device.

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/TestFolders.h"

namespace zel::test {

class AlsaNullConfig {
 public:
  AlsaNullConfig() {
    const char* home = std::getenv("HOME");
    if (home) oldHome_ = home;
    std::ofstream(home_ / ".asoundrc") << "pcm.!default { type plug slave.pcm \"zelnull\" }\n"
                                          "pcm.zelnull { type null }\n";
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("JACK_DEFAULT_SERVER");
  }
  ~AlsaNullConfig() { setenv("HOME", oldHome_.c_str(), 1); }

  AlsaNullConfig(const AlsaNullConfig&) = delete;
  AlsaNullConfig& operator=(const AlsaNullConfig&) = delete;

 private:
  TempDir home_;
  std::string oldHome_;
};

}  // namespace zel::test
