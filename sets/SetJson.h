#pragma once

// The set file: "RODUDIV" version 1, one UTF-8 JSON object of at most 16 MiB.
// The writer's text is fixed byte for byte, so a set always saves to the same
// bytes; the reader takes any layout (key order and white space free, unknown
// keys ignored) but is strict about everything else. Caller's thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "sets/JsonReader.h"
#include "sets/SetDocument.h"

namespace zel {

inline constexpr size_t kMaxSetFileBytes = 16777216;

// The canonical text. Does not validate: callers do, so every number is finite.
std::string writeSetJson(const SetDocument& document);

// Reads and validates a set text. On success the target takes every field but
// `folder`; on failure it is untouched and the error holds one sentence.
bool parseSetJson(SetDocument& target, std::string_view text, std::string* error = nullptr);

// "kind" of a media or lane object: "audio" 0 or "video" 1.
bool readSetKind(const JsonValue& object, uint32_t& kind);

}  // namespace zel
