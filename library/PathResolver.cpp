/*
 * Turns the stored path of a track into a path that exists on this machine. resolve tries the path
 * as written, then the rules already learned, then the path's tails below each root, and last the
 * file-name index. A hit below a root is kept as a prefix rule, which later calls of resolve and
 * lookup try before anything slower. Roots must be added before buildIndex, which walks just the
 * roots known at that time, and findByName finds nothing until an index has been built.
 */
#include "library/PathResolver.h"

#include <algorithm>
#include <filesystem>

namespace zel {
namespace {

namespace fs = std::filesystem;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A stored path comes from an outside file: a tail with "." or ".." steps
// could lead out of the folder it is joined to.
bool holdsDotStep(std::vector<std::string>::const_iterator first,
                  std::vector<std::string>::const_iterator last) {
  return std::any_of(first, last, [](const std::string& part) { return part == "." || part == ".."; });
}

std::string joinedUnder(const std::string& folder, std::vector<std::string>::const_iterator first,
                        std::vector<std::string>::const_iterator last) {
  fs::path joined = folder;
  // Appending a part with a leading slash would replace the folder instead of extending it, so the
  // parts must come from splitPathComponents, which leaves no separators in them.
  for (auto part = first; part != last; ++part) joined /= *part;
  return normalPath(joined.string());
}

}  // namespace

std::string trimTrailingSeparators(std::string path) {
  while (!path.empty() && isSeparator(path.back())) path.pop_back();
  return path;
}

std::vector<std::string> splitPathComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    // The position one past the end counts as a separator, so the last component is pushed without
    // extra code after the loop.
    if (i < path.size() && !isSeparator(path[i])) continue;
    // Leading, doubled and trailing separators give empty pieces that are skipped: "/a//b/"
    // becomes "a" and "b".
    if (i > start) parts.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

std::string lowerFileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) {
    // Bytes outside A-Z stay as they are, so names that differ in the case of an accented letter
    // get different index keys.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::string normalPath(const std::string& path) { return fs::path(path).lexically_normal().string(); }

bool isRegularFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  // With an error code passed in, a failed status query gives false instead of throwing.
  return fs::is_regular_file(path, error);
}

void PathResolver::addRoot(const std::string& path) {
  const std::string trimmed = trimTrailingSeparators(path);
  // A path made of separators alone, such as "/", trims to nothing and adds no root.
  if (trimmed.empty()) return;
  // Trimmed and normalised before the comparison, so "/Music/" and "/Music" are one root.
  const std::string root = normalPath(trimmed);
  if (std::find(roots_.begin(), roots_.end(), root) == roots_.end()) roots_.push_back(root);
}

std::string PathResolver::resolve(const std::string& storedPath) {
  if (storedPath.empty()) return {};
  if (isRegularFile(storedPath)) return storedPath;
  for (const Rule& rule : rules_) {
    // The prefix is compared character by character, and the rewritten path counts just when a
    // regular file is there; otherwise the next rule gets its turn.
    if (storedPath.compare(0, rule.from.size(), rule.from) != 0) continue;
    std::string candidate = applyRule(rule, storedPath);
    if (isRegularFile(candidate)) return candidate;
  }
  std::string found = findUnderRoots(storedPath);
  if (!found.empty()) return found;
  return findByName(storedPath);
}

std::string PathResolver::lookup(const std::string& storedPath) const {
  if (storedPath.empty()) return {};
  if (isRegularFile(storedPath)) return storedPath;
  for (const Rule& rule : rules_) {
    if (storedPath.compare(0, rule.from.size(), rule.from) != 0) continue;
    std::string candidate = applyRule(rule, storedPath);
    if (isRegularFile(candidate)) return candidate;
  }
  // Rules learned by earlier resolve calls still apply here; the method is const and adds none.
  return findByName(storedPath);
}

std::string PathResolver::applyRule(const Rule& rule, const std::string& path) const {
  // The caller checks that the path starts with the rule's prefix. A path no longer than the
  // prefix has an empty tail and gives the rule's folder itself.
  const std::vector<std::string> tail =
      splitPathComponents(path.size() > rule.from.size() ? path.substr(rule.from.size()) : std::string());
  if (holdsDotStep(tail.begin(), tail.end())) return {};
  return joinedUnder(rule.to, tail.begin(), tail.end());
}

std::string PathResolver::findUnderRoots(const std::string& path) {
  const std::vector<std::string> parts = splitPathComponents(path);
  if (parts.empty()) return {};
  const size_t longest = std::min(parts.size(), kMaxTailComponents);
  for (const std::string& root : roots_) {
    // The longest tail goes first, so a match that agrees on more folders wins over a bare file
    // name. The unsigned counter stops at 0 because the condition needs at least 1.
    for (size_t tail = longest; tail >= 1; --tail) {
      const auto first = parts.end() - static_cast<std::ptrdiff_t>(tail);
      // A shorter tail may have left the dot step behind: for "a/../b/x.mp3" the tails of four and
      // three parts are skipped, and "b/x.mp3" is tried.
      if (holdsDotStep(first, parts.end())) continue;
      std::string candidate = joinedUnder(root, first, parts.end());
      if (!isRegularFile(candidate)) continue;
      // What the candidate adds to the root is the matched tail, and the rest of the stored path
      // is the moved prefix. "/old/Music/A/x.mp3" (18) found as "/new/A/x.mp3" (12) below "/new"
      // (4) gives 18 - (12 - 4) = 10, so "/old/Music" maps to "/new". A relative path matched
      // whole gives -1, hence the signed arithmetic, and teaches no rule.
      const auto prefix = static_cast<int64_t>(path.size()) -
                          (static_cast<int64_t>(candidate.size()) - static_cast<int64_t>(root.size()));
      if (prefix >= 0 && prefix <= static_cast<int64_t>(path.size())) {
        learnRule(path.substr(0, static_cast<size_t>(prefix)), root);
      }
      return candidate;
    }
  }
  return {};
}

std::string PathResolver::findByName(const std::string& path) const {
  if (index_.empty()) return {};
  const auto named = index_.find(lowerFileName(path));
  if (named == index_.end() || named->second.empty()) return {};
  // A name indexed once is taken without comparing folders.
  if (named->second.size() == 1) return named->second.front();
  const std::vector<std::string> parts = splitPathComponents(path);
  if (parts.size() < 2) return {};
  // Among several files of the same name the parent folder decides, compared with case; the first
  // match in index order wins, and without one the result is empty rather than a guess.
  const std::string& parent = parts[parts.size() - 2];
  for (const std::string& candidate : named->second) {
    const std::vector<std::string> candidateParts = splitPathComponents(candidate);
    if (candidateParts.size() >= 2 && candidateParts[candidateParts.size() - 2] == parent) return candidate;
  }
  return {};
}

void PathResolver::learnRule(const std::string& from, const std::string& to) {
  // An empty prefix would match every stored path.
  if (from.empty()) return;
  const Rule rule{from, to};
  if (std::find(rules_.begin(), rules_.end(), rule) == rules_.end()) rules_.push_back(rule);
}

int64_t PathResolver::buildIndex(int64_t limit) {
  index_.clear();
  int64_t count = 0;
  for (const std::string& root : roots_) {
    // The count runs on from root to root, so the limit holds for all of them together.
    if (!indexFolder(root, limit, count)) break;
  }
  return count;
}

// Depth first, never through folder links (so no cycles); false once the
// limit is reached.
bool PathResolver::indexFolder(const std::string& folder, int64_t limit, int64_t& count) {
  std::error_code error;
  fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
  // A folder that can't be opened is passed over; returning true lets the walk go on with its
  // siblings.
  if (error) return true;
  for (const fs::directory_iterator end; entries != end;) {
    if (count >= limit) return false;
    const fs::directory_entry& entry = *entries;
    std::error_code statusError;
    // symlink_status does not follow links, so a linked folder fails this test and the next one
    // too, while a link to a regular file is indexed through status.
    if (entry.symlink_status(statusError).type() == fs::file_type::directory && !statusError) {
      if (!indexFolder(entry.path().string(), limit, count)) return false;
    } else if (entry.status(statusError).type() == fs::file_type::regular && !statusError) {
      const std::string path = normalPath(entry.path().string());
      index_[lowerFileName(path)].push_back(path);
      ++count;
    }
    entries.increment(error);
    if (error) return true;
  }
  return true;
}

void PathResolver::clear() {
  roots_.clear();
  rules_.clear();
  index_.clear();
}

}  // namespace zel
