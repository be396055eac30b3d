#pragma once

// Finds the audio files of imported tracks again below the user's music
// folders, and remembers each move it discovers as a prefix rule so the rest of
// a moved folder costs one existence test per track. No lock of its own: the
// bridge's library mutex covers every call.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zel {

class PathResolver {
 public:
  struct Rule {
    std::string from;  // a prefix of stored paths, never empty
    std::string to;    // the root folder that replaces it

    bool operator==(const Rule&) const = default;
  };

  // Tail components tried below each root, longest first.
  static constexpr size_t kMaxTailComponents = 8;

  void addRoot(const std::string& path);
  std::string resolve(const std::string& storedPath);
  // Like resolve without the search under the roots, so it learns nothing.
  std::string lookup(const std::string& storedPath) const;
  // Rebuilds the file-name index; returns the number of files indexed.
  int64_t buildIndex(int64_t limit);
  void clear();

  // Empty when the rewritten tail would step out of the rule's folder.
  std::string applyRule(const Rule& rule, const std::string& path) const;
  std::string findUnderRoots(const std::string& path);
  std::string findByName(const std::string& path) const;
  void learnRule(const std::string& from, const std::string& to);

  const std::vector<std::string>& roots() const { return roots_; }
  const std::vector<Rule>& rules() const { return rules_; }
  size_t indexedNames() const { return index_.size(); }

 private:
  bool indexFolder(const std::string& folder, int64_t limit, int64_t& count);

  std::vector<std::string> roots_;
  std::vector<Rule> rules_;
  std::unordered_map<std::string, std::vector<std::string>> index_;
};

struct RelinkCounts {
  int64_t relinked = 0;
  int64_t missing = 0;
  int64_t present = 0;
  std::vector<PathResolver::Rule> rules;
};

// Cut at every slash and backslash; empty pieces dropped.
std::vector<std::string> splitPathComponents(const std::string& path);
// The part after the last separator, A-Z folded to a-z.
std::string lowerFileName(const std::string& path);
// The path without trailing slashes and backslashes.
std::string trimTrailingSeparators(std::string path);
// Dot steps removed and separators collapsed, without touching the disk.
std::string normalPath(const std::string& path);
// True for a regular file (a link counts by its target); errors count as false.
bool isRegularFile(const std::string& path);

}  // namespace zel
