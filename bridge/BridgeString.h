#pragma once

// How engine text crosses to the application: UTF-8 as it is, and anything
// that is not valid UTF-8 as an empty text, so a damaged tag or path never
// reaches a view half-decoded.

#include <string>
#include <string_view>

namespace zel {

// Any thread.
std::string bridgeString(std::string_view bytes);

}  // namespace zel
