#pragma once

// The strict UTF-8 rule that every reader of outside text applies.

#include <cstddef>
#include <string_view>

namespace zel {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF, no sequence cut off by the end. Empty text passes.
// Any thread.
bool isValidUtf8(std::string_view text);

// Length of the well-formed sequence starting at text[at], or 0 when none starts there.
size_t validUtf8SequenceLength(std::string_view text, size_t at);

}  // namespace zel
