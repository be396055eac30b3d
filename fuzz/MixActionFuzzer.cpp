// Any bytes as a mix display payload: as a mule's action through the engine's
// intake (queued or dropped, the queues within their bounds), and as a state,
// browse listing and waveform frame through the mule's intake.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/share/UsbShareWire.h"
#include "link/MixDisplayReceiver.h"
#include "link/MixDisplaySender.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zel::MixDisplaySender sender;
  static zel::UsbShareClient client;
  static zel::MixDisplayReceiver receiver(client);
  const std::vector<uint8_t> payload(data, data + size);
  sender.takeInAction(std::string(payload.begin(), payload.end()));
  if (sender.takeBrowseActions().size() > zel::MixDisplaySender::kMostBrowseActions ||
      sender.takeCommands().size() > zel::MixDisplaySender::kMostCommands) {
    __builtin_trap();
  }
  zel::MixDisplayReceiver::Pass pass;
  for (auto type : {zel::UsbShareMessage::MixState, zel::UsbShareMessage::MixBrowse,
                    zel::UsbShareMessage::MixWaveform}) {
    receiver.takeIn(uint8_t(type), payload, pass);
  }
  return 0;
}
