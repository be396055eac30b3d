#pragma once

// Decides whether copies off a stick must be paced: they are when the stick
// shares a USB host controller with a USB audio interface, so that the copy
// cannot starve the interface's isochronous transfers.

#include <cstdint>
#include <string>

namespace zel {

// Worker thread (any thread). False for a path that is not on a removable
// volume, and when no USB audio interface exists; true when the stick's
// controller is unknown or is one of the audio interfaces'; otherwise true only
// when some audio interface's controller could not be found. The stick-bus
// predicate of the staging code starts as this function.
bool stickSharesAudioController(const std::string& path);

// Two USB location ids (one hex digit per hub level, most significant first)
// are the same, one lies below the other, or both hang from the same hub.
// Either being 0 counts as related.
bool usbLocationsRelated(uint32_t a, uint32_t b);

}  // namespace zel
