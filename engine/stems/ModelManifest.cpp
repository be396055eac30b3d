/*
 * Writes model entries as lines of key and value, and reads them back while checking each one. The
 * parser keeps one open entry: an id line starts it, field lines fill it, and a blank line,
 * another id or the end of the text closes it. Closing keeps a valid entry and drops an invalid
 * one. A bad line or entry makes the result false, but parsing goes on, so the valid entries are
 * still delivered.
 */
#include "engine/stems/ModelManifest.h"

#include <cctype>
#include <string_view>

namespace zel {

namespace {

constexpr std::string_view kFirstLine = "# ZEL stem model manifest";
constexpr size_t kDigestChars = 64;

std::string_view trim(std::string_view text) {
  // Carriage return counts as blank, so text with CRLF line ends parses the same way.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The leading decimal digits; 0 without any, or when they do not fit 64 bits.
uint64_t leadingNumber(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently to a plausible size.
    // The 0 returned here later fails the entry's size check.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// A wrong length or a non-hex character gives an empty digest, which makes the entry invalid when
// it closes. Uppercase digits are accepted and stored in lowercase.
std::string lowerDigest(std::string_view text) {
  if (text.size() != kDigestChars) return {};
  std::string digest;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    digest.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return digest;
}

// Sets one field of the open entry; false for an unknown key.
bool setField(ModelEntry& entry, std::string_view key, std::string_view value) {
  if (key == "name") {
    entry.name = value;
  } else if (key == "version") {
    entry.version = value;
  } else if (key == "url") {
    entry.url = value;
  } else if (key == "note") {
    entry.note = value;
  } else if (key == "bytes") {
    entry.bytes = leadingNumber(value);
  } else if (key == "sha256") {
    entry.sha256 = lowerDigest(value);
  } else {
    return false;
  }
  return true;
}

void appendLine(std::string& text, const char* key, const std::string& value) {
  // Empty values are left out because a key without a value would make the parser return false.
  if (!value.empty()) text += std::string(key) + " " + value + "\n";
}

}  // namespace

bool isSafeModelId(const std::string& id) {
  if (id.empty() || id.find("..") != std::string::npos) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
      return false;
  }
  return true;
}

bool isValidModelEntry(const ModelEntry& entry) {
  return isSafeModelId(entry.id) && entry.bytes > 0 && entry.sha256.size() == kDigestChars;
}

std::string writeModelManifest(const std::vector<ModelEntry>& entries) {
  std::string text = std::string(kFirstLine) + "\n";
  for (const ModelEntry& entry : entries) {
    text += "\nid " + entry.id + "\n";
    appendLine(text, "name", entry.name);
    appendLine(text, "version", entry.version);
    appendLine(text, "url", entry.url);
    text += "bytes " + std::to_string(entry.bytes) + "\n";
    text += "sha256 " + entry.sha256 + "\n";
    appendLine(text, "note", entry.note);
  }
  return text;
}

bool parseModelManifest(const std::string& text, std::vector<ModelEntry>& entries) {
  entries.clear();
  bool ok = true;
  // A plain entry and a flag rather than std::optional: GCC's optimiser warns
  // falsely about the optional's strings.
  ModelEntry open;
  bool isOpen = false;
  const auto close = [&] {
    if (!isOpen) return;
    if (isValidModelEntry(open)) {
      entries.push_back(std::move(open));
    } else {
      ok = false;
    }
    isOpen = false;
  };
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // Without a final newline, end is npos and substr takes all that remains.
    const std::string_view line = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) {
      close();
      continue;
    }
    // Comments are skipped without closing the entry. The heading is one of them, so it is not
    // required.
    if (line.front() == '#') continue;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
      ok = false;
      continue;
    }
    const std::string_view key = line.substr(0, space);
    const std::string_view value = trim(line.substr(space + 1));
    if (key == "id") {
      // Consecutive entries need no blank line between them; the earlier one is checked before its
      // fields are replaced.
      close();
      open = ModelEntry{};
      open.id = value;
      isOpen = true;
    } else if (!isOpen || !setField(open, key, value)) {
      ok = false;
    }
  }
  // The last entry may end with the text instead of a blank line.
  close();
  return ok;
}

}  // namespace zel
