/*
 * Builds playlist keys and compares them, either two at a time or one against a whole set. The
 * index stores each added key along with the tails that may stand for it, so a lookup replaces
 * pairwise comparison. matchesAny has to look both ways, because either the query or the stored
 * key may be the longer one.
 */
#include "library/PlaylistKeyIndex.h"

namespace zel {
namespace {

// A "/" preceded by an even run of "\" separates levels; an odd run escapes it.
bool separatorAt(const std::string& key, size_t at) {
  if (key[at] != '/') return false;
  size_t escapes = 0;
  while (escapes < at && key[at - escapes - 1] == '\\') ++escapes;
  return escapes % 2 == 0;
}

bool holdsSeparator(const std::string& key) {
  for (size_t at = 0; at < key.size(); ++at) {
    if (separatorAt(key, at)) return true;
  }
  return false;
}

// The tails that keysMatch lets stand for the whole key.
std::vector<std::string> matchingTails(const std::string& key) {
  std::vector<std::string> tails;
  for (size_t at = 0; at < key.size(); ++at) {
    if (!separatorAt(key, at)) continue;
    std::string tail = key.substr(at + 1);
    // "Root/A/B" yields "A/B" but not "B", which holds no separator.
    if (holdsSeparator(tail)) tails.push_back(std::move(tail));
  }
  return tails;
}

void appendEscaped(std::string& key, const std::string& name) {
  for (const char c : name) {
    // The name "A/B" becomes "A\/B", which stays one level.
    if (c == '/' || c == '\\') key += '\\';
    key += c;
  }
}

}  // namespace

std::string playlistKey(const std::vector<std::string>& names) {
  std::string key;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) key += '/';
    appendEscaped(key, names[i].empty() ? "(untitled)" : names[i]);
  }
  return key;
}

bool keysMatch(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a.empty() || b.empty() || a.size() == b.size()) return false;
  const std::string& shorter = a.size() < b.size() ? a : b;
  const std::string& longer = a.size() < b.size() ? b : a;
  if (!holdsSeparator(shorter)) return false;
  // The sizes differ here, so this is at least 1 and the character before the tail exists.
  const size_t at = longer.size() - shorter.size();
  return longer.compare(at, shorter.size(), shorter) == 0 && separatorAt(longer, at - 1);
}

void PlaylistKeyIndex::add(const std::string& key) {
  if (key.empty()) return;
  keys_.insert(key);
  for (std::string& tail : matchingTails(key)) tails_.insert(std::move(tail));
}

bool PlaylistKeyIndex::matchesAny(const std::string& key) const {
  if (key.empty()) return false;
  if (keys_.contains(key) || tails_.contains(key)) return true;
  for (const std::string& tail : matchingTails(key)) {
    // Tails are looked up among whole keys, not among tails: "X/A/B" and "Y/A/B" share "A/B" but
    // do not match.
    if (keys_.contains(tail)) return true;
  }
  return false;
}

}  // namespace zel
