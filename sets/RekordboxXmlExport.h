#pragma once

// The audio part of a set as a rekordbox collection with one playlist, so the
// set's tracks can be taken to other DJ software in timeline order. Trims,
// positions, tempo changes and video are not carried. Main thread.

#include <string>
#include <string_view>

#include "sets/SetDocument.h"

namespace zel {

// Creates the file (never overwrites) through the staged writer.
bool exportRekordboxXml(const SetDocument& document, const std::string& destination,
                        std::string* error = nullptr);

// The five XML specials as entities; bytes below 0x20 dropped; the rest kept.
std::string xmlEscape(std::string_view text);

// "file://localhost" + the path, every byte but ASCII letters, digits and
// "-./:_~" as an upper-case %XX escape.
std::string rekordboxLocation(std::string_view path);

}  // namespace zel
