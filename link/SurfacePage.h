#pragma once

// The surface page: one self-contained HTML document (markup, style and
// script) that the Link server hands to every plain HTTP request. Built into
// the program from link/SurfacePage.html.

#include <string>

namespace zel {

std::string surfacePage();

}  // namespace zel
