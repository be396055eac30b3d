#pragma once

// The ALSA sequencer: client "ZEL" with ports "ZEL in" and "ZEL out".
// Sources are other clients' readable ports, destinations their writable
// ports; the slot of each event is known from its source address. The
// announce port flags setup changes. A read thread of ours turns events into
// bytes in a fixed buffer and hands them to the read callback.

#include "platform/midi/MidiSystem.h"

namespace zel::platform {

class AlsaSequencerSystem : public MidiSystem {
 public:
  const char* name() const override { return "ALSA sequencer"; }
  const char* clientCall() const override { return "snd_seq_open"; }
  const char* inputPortCall() const override { return "snd_seq_create_simple_port"; }
  const char* outputPortCall() const override { return "snd_seq_create_simple_port"; }
  std::unique_ptr<MidiClient> createClient(const char* name, MidiStatus& status) override;
};

}  // namespace zel::platform
