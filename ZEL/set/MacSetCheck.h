#pragma once

// The set checker's values and its pure rules: the quick check says, from the
// document alone, whether Automatic playback can rehearse the set from its
// beginning and whether the document is sound; `finalize` orders, names and
// caps the findings for the Check Set sheet. Pure functions; any thread.

#include <QList>
#include <QString>
#include <optional>

#include "ZEL/set/MacSetDocument.h"

namespace zel::MacSetCheck {

enum class Severity { problem, notice };

// "problem" or "notice"; none for any other text.
std::optional<Severity> severityFromRawValue(const QString& raw);
QString rawValue(Severity severity);

struct Issue {
  QString id;  // unique within a finished list
  Severity severity = Severity::problem;
  QString title;
  QString message;
  std::optional<QString> clipID;
  std::optional<QString> mediaID;
  std::optional<QString> laneID;  // carried, not shown
  friend bool operator==(const Issue&, const Issue&) = default;
};

struct Result {
  QList<Issue> issues;  // finished: problems first, at most 500
  int checkedMediaCount = 0;
  bool deepScan = false;
  int decodedMediaCount = 0;
};

struct Progress {
  int completedFiles = 0;
  int totalFiles = 0;
  QString sourceTitle;
  double positionSeconds = 0.0;
  double durationSeconds = 0.0;
};

// Where one clip plays inside the playable set, in seconds of set time.
struct Position {
  MacSetDocument::Clip clip;
  MacSetDocument::Media media;
  double start = 0.0;
  double end = 0.0;  // the natural end, cut at the set length
  double rate = 1.0;
};

inline constexpr int kMaxFinishedIssues = 500;

// The findings in the order the rules produce them, not yet finished.
QList<Issue> quickCheck(const MacSetDocument& document, int deckCount);
// Problems before notices, ids made unique with "#n", at most 500 entries.
QList<Issue> finalize(QList<Issue> issues);
// None when the clip does not start inside the playable set.
std::optional<Position> position(const MacSetDocument::Clip& clip, const MacSetDocument::Media& media,
                                 const MacSetDocument& document);

// 1 to 128 ASCII letters, digits, "_" or "-".
bool isValidSetIdentifier(const QString& text);
// Not empty, at most 32,768 UTF-8 bytes, no null character, no ".." piece, no
// trailing "/", no ":" unless absolute; backslashes count as "/".
bool isValidSourcePath(const QString& path);

}  // namespace zel::MacSetCheck
