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
  static constexpr const char* kNullDefault =
      "pcm.!default { type plug slave.pcm \"zelnull\" }\npcm.zelnull { type null }\n";
  // A default PCM that names a card no machine has: ALSA offers no device.
  static constexpr const char* kMissingDefault = "pcm.!default { type hw card 99 }\n";

  explicit AlsaNullConfig(const char* asoundrc = kNullDefault) {
    const char* home = std::getenv("HOME");
    if (home) oldHome_ = home;
    std::ofstream(home_ / ".asoundrc") << asoundrc;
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
