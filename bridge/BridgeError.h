#pragma once

// How a bridge operation reports a failure: false, with the sentence written
// to the caller's error text when one is given.

#include <string>
#include <string_view>

namespace zel {

inline bool fail(std::string* error, std::string_view message) {
  if (error != nullptr) *error = message;
  return false;
}

}  // namespace zel
