#pragma once

// The first line of a small text file such as a sysfs attribute, without
// trailing blanks and carriage return; empty when it cannot be read. Any thread.

#include <filesystem>
#include <string>

namespace zel::platform {

std::string readFirstLine(const std::filesystem::path& file);

}  // namespace zel::platform
