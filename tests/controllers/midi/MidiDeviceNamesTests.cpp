#include <gtest/gtest.h>

#include "controllers/midi/MidiDeviceNames.h"

namespace zel {
namespace {

// One controller through a2jmidid, jackd's sequencer and raw bridges and the
// ALSA sequencer itself has one name, so its mapping follows it.
TEST(MidiDeviceNames, OneStableNameAcrossBridges) {
  struct Case {
    const char* seen;
    const char* stable;
  };
  const Case cases[] = {
      {"DDJ-FLX4 MIDI 1", "DDJ-FLX4"},   // a2jmidid's port, the ALSA sequencer's
      {"PIONEER-DDJ-FLX4", "DDJ-FLX4"},  // jackd -X seq: the client, maker first
      {"DDJ-FLX4-MIDI-1", "DDJ-FLX4"},   // jackd -X alsarawmidi: the subdevice
      {"Pioneer DJ DDJ-1000", "DDJ-1000"},
      {"AlphaTheta DDJ-GRV6 MIDI 1", "DDJ-GRV6"},
      {"DDJ-FLX4 MIDI 2", "DDJ-FLX4-MIDI-2"},  // a second port stays apart
      {"PIONEER-DDJ-FLX4-MIDI-2", "DDJ-FLX4-MIDI-2"},
      {"Midi Through Port-0", "Midi-Through-Port-0"},
      {"Keys", "Keys"},
      {" Launch Pad. ", "Launch-Pad"},
      {"Pioneer", "Pioneer"},  // the maker alone is a name
      {"PioneerX", "PioneerX"},
      {"MIDI 1", "MIDI-1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    EXPECT_EQ(stableMidiDeviceName(c.seen), c.stable);
    EXPECT_EQ(stableMidiDeviceName(stableMidiDeviceName(c.seen)), c.stable) << "stable again";
  }
}

TEST(MidiDeviceNames, UnitsOfAModel) {
  struct Case {
    const char* device;
    const char* model;
    int32_t unit;
  };
  const Case cases[] = {{"DDJ-FLX4", "DDJ-FLX4", 1},
                        {"DDJ-FLX4 #2", "DDJ-FLX4", 2},
                        {"DDJ-FLX4 #1", "DDJ-FLX4 #1", 1},
                        {"Deck #A", "Deck #A", 1},
                        {"Pads #12", "Pads", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(midiDeviceModel(c.device), c.model);
    EXPECT_EQ(midiDeviceUnit(c.device), c.unit);
  }
}

}  // namespace
}  // namespace zel
