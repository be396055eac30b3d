#pragma once

// How MIDI devices are named: one stable name whatever bridge brings the
// device in, the model and unit of "NAME #2", and the short label of deck
// cards. Pure functions, any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// The name a device keeps across bridges and replugs. jackd's ALSA bridges
// write every character that is not a letter or digit as "-" ("PIONEER-
// DDJ-FLX4", "DDJ-FLX4-MIDI-1"), so every name is written so; without the
// maker in front ("Pioneer DJ", "AlphaTheta", "Pioneer") and without the
// "MIDI 1" that names a device's first port. "DDJ-FLX4 MIDI 1" through
// a2jmidid, "PIONEER-DDJ-FLX4" and "DDJ-FLX4-MIDI-1" through jackd's bridges
// are all "DDJ-FLX4"; a second port stays "DDJ-FLX4-MIDI-2".
std::string stableMidiDeviceName(std::string_view name);

// The model's name of a unit: "DDJ-FLX4" for "DDJ-FLX4 #2".
std::string_view midiDeviceModel(std::string_view device);
// 1 for the first unit of a model, 2 for "NAME #2" and so on.
int32_t midiDeviceUnit(std::string_view device);

// A short name for deck cards: without the maker's prefix, at most 14 bytes.
std::string midiDeviceLabel(std::string_view device);

}  // namespace zel
