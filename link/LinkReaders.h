#pragma once

// Readers of the messages a surface sends the server. Each answers true only
// for a message of its type whose members are all in range; every reader
// takes bytes from the network, so anything else is refused and ignored.
// Pure, any thread.

#include <string>

#include "link/LinkRecords.h"

namespace zel {

// The message's "t", or the empty text when it has none.
std::string linkMessageType(const std::string& text);

// A hello carries the typed code ("pair"), the QR link's key ("key") or both.
bool parseLinkHello(const std::string& text, std::string& code, std::string& key);

// Kinds that only the engine's own producers may post (load without an asset,
// unload, deck swap, stem attach and the cue-lease kinds) and non-finite
// numbers are refused.
bool parseLinkCommand(const std::string& text, LinkIntent& intent);

bool parseLinkBrowseAction(const std::string& text, LinkBrowseAction& action);

// Tolerant: true when "p" is a string and "g" 1..4294967295; the begin fields
// are checked into beginValid.
bool parseLinkCueLease(const std::string& text, LinkCueLeaseMessage& message);

// Strict, with the exact key set of each phase.
bool parseLinkJogLease(const std::string& text, LinkJogLeaseMessage& message);
bool parseLinkTempoControl(const std::string& text, LinkTempoMessage& message, bool allowCancel);

}  // namespace zel
