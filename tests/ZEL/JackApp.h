#pragma once

// The model over the real bridge with JACK MIDI, for tests that run a JACK
// server of their own.

#include <memory>

#include "ZEL/AppRig.h"
#include "platform/midi/JackMidiSystem.h"

namespace zel::test {

struct JackApp {
  AppRigBase rig;
  platform::VirtualAudioBackend* backend = nullptr;
  std::unique_ptr<EngineModel> engine = std::make_unique<EngineModel>(
      realBridge(steppedDevice(), backend, std::make_shared<platform::JackMidiSystem>()),
      rig.settings, rig.clock());
};

}  // namespace zel::test
