#pragma once

// Groups of consecutive tracks the DJ means to play together, per rekordbox
// playlist, with the plan's line-based text form and an undo/redo history of
// whole texts. Tracks are named by their stick catalogue path, so groups
// survive re-imports and other mount points. No lock of its own: the bridge's
// library mutex covers every call.

#include <string>
#include <vector>

namespace zel {

inline constexpr const char* kSetPlanHeader = "ZELSETPLAN 1";

std::string emptySetPlanText();

class SetPlan {
 public:
  using Group = std::vector<std::string>;  // catalogue paths in playlist order

  struct PlaylistGroups {
    std::string key;
    std::vector<Group> groups;
  };

  static constexpr size_t kHistoryLimit = 64;

  std::string text() const;
  // On failure the plan is unchanged and `error` (when given) gets a sentence.
  bool parseText(const std::string& text, std::string* error = nullptr);
  bool loadText(const std::string& text, std::string* error = nullptr);
  bool mergeText(const std::string& text, std::string* error = nullptr);

  // The stick form: only groups whose every path is a stick catalogue path.
  std::string usbText() const;
  bool usbDirty() const { return usbText() != usbSaved_; }
  void markUsbSaved() { usbSaved_ = usbText(); }
  void setUsbSaved(const std::string& text) { usbSaved_ = text.empty() ? emptySetPlanText() : text; }

  void pushUndo(const std::string& previousText);
  bool undo();
  bool redo();
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  void clear();
  void clearHistory();

  const std::vector<PlaylistGroups>& playlists() const { return playlists_; }
  // The stick form as last saved to or read from a stick.
  const std::string& usbSaved() const { return usbSaved_; }

 private:
  std::vector<PlaylistGroups> playlists_;
  std::vector<std::string> undo_;
  std::vector<std::string> redo_;
  std::string usbSaved_ = emptySetPlanText();
};

bool isStickGroup(const SetPlan::Group& group);
std::string playlistKey(const std::vector<std::string>& names);
bool keysMatch(const std::string& a, const std::string& b);
std::string cataloguePath(const std::string& path);
bool isStickCataloguePath(const std::string& path);
std::string trimBlanks(const std::string& text);
bool startsWith(const std::string& text, const std::string& literal);

}  // namespace zel
