/*
 * Reads one line and strips trailing spaces and carriage returns, leaving tabs and leading blanks
 * as they are.
 */
#include "platform/files/FirstLine.h"

#include <fstream>

namespace zel::platform {

std::string readFirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace zel::platform
