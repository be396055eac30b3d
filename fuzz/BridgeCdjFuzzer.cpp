// CDJ events carry values straight from device reports. Each input is a list
// of 12-byte records (model, kind, deck, pressed, then the value's 8 bytes as
// a double: NaN, infinities and huge values included) routed into one running
// bridge through routeCdjHid, with a feedback call (searches, screens) after
// each record. Nothing may crash or be undefined.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/EngineBridge.h"
#include "fuzz/SteppedBridge.h"
#include "platform/audio/VirtualAudioBackend.h"

namespace {

constexpr size_t kRecordBytes = 12;
constexpr int kKinds = 40;
constexpr int kDecks = 18;  // a few beyond the sixteen

struct Rig : zel::fuzz::SteppedBridge {
  Rig() { bridge->setMidiLibraryVisible(true); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  static const std::vector<std::string> titles(16, "Fuzzed");
  for (size_t at = 0; at + kRecordBytes <= size; at += kRecordBytes) {
    const auto model = static_cast<zel::CdjHidModel>(data[at] % 6);
    zel::CdjHidEvent event;
    event.kind = static_cast<uint8_t>(data[at + 1] % kKinds);
    const int32_t deck = static_cast<int32_t>(data[at + 2] % kDecks) - 1;
    event.pressed = (data[at + 3] & 1) != 0;
    std::memcpy(&event.value, data + at + 4, sizeof(double));
    rig.bridge->routeCdjHid(deck, model, event);
    rig.bridge->sendMidiFeedbackWithDeckTitles(titles);
    rig.backend->step(1);
  }
  rig.bridge->drainBrowseEvents(512);
  return 0;
}
