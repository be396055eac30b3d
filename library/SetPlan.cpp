/*
 * Reads, writes and merges a line-based plan of playlists and their track groups, and keeps its
 * undo history as whole texts. Parsing and merging leave the plan as it was when they refuse a
 * text. loadText drops the history, while undo and redo go through parseText, which leaves both
 * stacks alone. For an undo step the caller takes text() before an edit and hands it to pushUndo
 * afterwards.
 */
#include "library/SetPlan.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <unordered_map>

namespace zel {
namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final line end closes the last line; it opens no empty one.
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every trailing return goes: a path kept with one would not read back the same.
void dropTrailingReturn(std::string& line) {
  while (!line.empty() && line.back() == '\r') line.pop_back();
}

// Sign and digits without the locale; anything after the digits is ignored.
bool readGroupSize(const std::string& text, int32_t& size) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars accepts a minus but no plus, so a plus is skipped by hand: "+3 tracks" reads as 3.
  // A number too large for 32 bits is an error.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, size);
  return error == std::errc() && end != first;
}

bool fail(std::string* error, const char* sentence) {
  if (error) *error = sentence;
  return false;
}

// Each incoming entry replaces every entry whose key matches it, as if they
// were merged one by one, in time linear in the number of entries.
void mergePlaylists(std::vector<SetPlan::PlaylistGroups>& mine, std::vector<SetPlan::PlaylistGroups> incoming) {
  PlaylistKeyIndex all;
  for (const SetPlan::PlaylistGroups& entry : incoming) all.add(entry.key);
  std::erase_if(mine, [&](const SetPlan::PlaylistGroups& entry) { return all.matchesAny(entry.key); });
  PlaylistKeyIndex later;
  std::vector<SetPlan::PlaylistGroups> kept;
  // Walking backwards lets the last of several matching entries win; kept is then in reverse and
  // is turned round again when appended.
  for (auto entry = incoming.rbegin(); entry != incoming.rend(); ++entry) {
    const bool replacedLater = later.matchesAny(entry->key);
    // Replaced entries are added as well, because one may have removed others before it went. With
    // "X/A/B", "A/B", "Y/A/B" in that order, just the last stays, although the first does not
    // match it.
    later.add(entry->key);
    if (!replacedLater) kept.push_back(std::move(*entry));
  }
  std::move(kept.rbegin(), kept.rend(), std::back_inserter(mine));
}

// Parses the text into a separate plan and compares what that plan writes, so a key or path that
// the line format cannot carry shows up as a difference.
bool readsBack(const std::string& text) {
  SetPlan check;
  return check.parseText(text) && check.text() == text;
}

template <typename Keep>
std::string planText(const std::vector<SetPlan::PlaylistGroups>& playlists, Keep keep) {
  std::string out = emptySetPlanText();
  for (const SetPlan::PlaylistGroups& entry : playlists) {
    // A playlist with no group to write gets no line, in step with parseText, which drops
    // playlists without groups.
    if (std::none_of(entry.groups.begin(), entry.groups.end(), keep)) continue;
    out += "playlist " + entry.key + "\n";
    for (const SetPlan::Group& group : entry.groups) {
      if (!keep(group)) continue;
      out += "group " + std::to_string(group.size()) + "\n";
      for (const std::string& path : group) out += path + "\n";
    }
  }
  return out;
}

}  // namespace

std::string emptySetPlanText() { return std::string(kSetPlanHeader) + "\n"; }

std::string SetPlan::text() const {
  return planText(playlists_, [](const Group&) { return true; });
}

std::string SetPlan::usbText() const { return planText(playlists_, isStickGroup); }

bool isStickGroup(const SetPlan::Group& group) {
  // Leaving out some paths of a group would change it, so one path outside the stick's catalogue
  // excludes the whole group from usbText.
  return group.size() >= 2 && std::all_of(group.begin(), group.end(), isStickCataloguePath);
}

bool SetPlan::parseText(const std::string& text, std::string* error) {
  // Empty text is a valid plan with no playlists and needs no header.
  if (text.empty()) {
    playlists_.clear();
    return true;
  }
  std::vector<std::string> lines = splitLines(text);
  // Text that isn't empty gives at least one line, so the first one exists.
  if (trimBlanks(lines[0]) != kSetPlanHeader) return fail(error, "Not a Set Plan file.");
  std::vector<PlaylistGroups> read;
  std::unordered_map<std::string, size_t> places;  // key -> entry in `read`
  PlaylistGroups* current = nullptr;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string& line = lines[i];
    dropTrailingReturn(line);
    if (line.empty()) continue;
    if (startsWith(line, "playlist ")) {
      // The key as written: a name may end in a blank.
      std::string key = line.substr(9);
      if (key.empty()) return fail(error, "A playlist key is empty.");
      const auto [found, added] = places.try_emplace(key, read.size());
      if (added) read.push_back({std::move(key), {}});
      // Set again after each possible push_back, which may move the entries and leave an older
      // pointer dangling. A repeated key continues its earlier entry.
      current = &read[found->second];
    } else if (startsWith(line, "group ")) {
      if (!current) return fail(error, "A group has no playlist.");
      int32_t size = 0;
      if (!readGroupSize(trimBlanks(line.substr(6)), size)) return fail(error, "A group size is not a number.");
      if (size < 2) return fail(error, "A group must contain at least two tracks.");
      Group group;
      // Paths are taken by count, so one that starts with "group " or "playlist " is still a path.
      // The group grows line by line, so a size larger than the text ends in the truncation error.
      for (int32_t n = 0; n < size; ++n) {
        if (++i >= lines.size()) return fail(error, "A group is truncated.");
        std::string& path = lines[i];
        dropTrailingReturn(path);
        if (path.empty()) return fail(error, "A group path is empty.");
        group.push_back(cataloguePath(path));
      }
      current->groups.push_back(std::move(group));
    } else {
      return fail(error, "Unexpected Set Plan line.");
    }
  }
  std::erase_if(read, [](const PlaylistGroups& entry) { return entry.groups.empty(); });
  // The plan changes here, after every line has been accepted.
  playlists_ = std::move(read);
  return true;
}

bool SetPlan::loadText(const std::string& text, std::string* error) {
  if (!parseText(text, error)) return false;
  clearHistory();
  return true;
}

bool SetPlan::mergeText(const std::string& text, std::string* error) {
  if (text.empty() || text == emptySetPlanText()) return true;
  SetPlan scratch;
  if (!scratch.parseText(text, error)) return false;
  std::vector<PlaylistGroups> before = playlists_;
  mergePlaylists(playlists_, std::move(scratch.playlists_));
  // What is merged is saved: a plan that would not read back the same is refused whole.
  if (readsBack(SetPlan::text())) return true;
  // A refused merge puts back the playlists copied before it.
  playlists_ = std::move(before);
  return fail(error, "The merged Set Plan would not read back.");
}

void SetPlan::pushUndo(const std::string& previousText) {
  // An edit that left the text unchanged adds no step and keeps the redo stack.
  if (text() == previousText) return;
  undo_.push_back(previousText);
  redo_.clear();
  // The oldest steps go first, leaving the latest kHistoryLimit.
  if (undo_.size() > kHistoryLimit) undo_.erase(undo_.begin(), undo_.end() - kHistoryLimit);
}

bool SetPlan::undo() {
  if (undo_.empty()) return false;
  // Taken before parseText replaces the plan. The stacks change after a successful parse, so a
  // failure leaves plan and history as they were.
  std::string kept = text();
  if (!parseText(undo_.back())) return false;
  redo_.push_back(std::move(kept));
  undo_.pop_back();
  return true;
}

bool SetPlan::redo() {
  if (redo_.empty()) return false;
  std::string kept = text();
  if (!parseText(redo_.back())) return false;
  undo_.push_back(std::move(kept));
  redo_.pop_back();
  return true;
}

void SetPlan::clear() {
  playlists_.clear();
  clearHistory();
}

void SetPlan::clearHistory() {
  undo_.clear();
  redo_.clear();
}

std::string cataloguePath(const std::string& path) {
  std::string converted = path;
  std::replace(converted.begin(), converted.end(), '\\', '/');
  // The part before the first "/Contents/" is cut: "E:\Contents\A\x.mp3" becomes
  // "/Contents/A/x.mp3". Without that folder just the slashes change.
  const size_t contents = converted.find("/Contents/");
  return contents == std::string::npos ? converted : converted.substr(contents);
}

bool isStickCataloguePath(const std::string& path) { return startsWith(cataloguePath(path), "/Contents/"); }

std::string trimBlanks(const std::string& text) {
  const char* blanks = " \t\r";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Searching backwards from position 0 tests the start alone and doesn't scan the rest.
bool startsWith(const std::string& text, const std::string& literal) { return text.rfind(literal, 0) == 0; }

}  // namespace zel
