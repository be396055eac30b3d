#pragma once

// Makes and checks a private folder below a trusted root (the user's cache
// folder) one level at a time by descriptor, so a link or a folder another
// user controls anywhere on the way is refused rather than followed: a planted
// link could otherwise turn the folder into someone's documents or keys.

#include <string>

namespace zel::platform {

// Any thread. `root` is made when missing and trusted as it is (links
// included). Each level of `below` (relative, no "." or "..") is made 0700
// when missing, never through a link, and must belong to this user; a level
// on the way must not be writable by others, the last one must be 0700. A
// folder this call did not make is never changed. False when refused.
bool makePrivateFolder(const std::string& root, const std::string& below);

}  // namespace zel::platform
