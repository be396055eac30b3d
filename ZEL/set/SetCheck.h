#pragma once

// The set checker's values and its rules: the quick check says, from the
// document alone, whether Automatic playback can rehearse the set from its
// beginning and whether the document is sound; `finalize` orders, names and
// caps the findings for the Check Set sheet. Pure functions on any thread,
// except `run` (SetCheckRun.cpp), which reads the set's source files and
// blocks its caller: a background worker, never the main thread.

#include <QList>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "ZEL/set/SetDocumentModel.h"
#include "ZEL/set/SetMediaRepair.h"
#include "ZEL/set/SetMediaScan.h"

namespace zel::SetCheck {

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
  SetDocumentModel::Clip clip;
  SetDocumentModel::Media media;
  double start = 0.0;
  double end = 0.0;  // the natural end, cut at the set length
  double rate = 1.0;
};

inline constexpr int kMaxFinishedIssues = 500;
inline constexpr double kProgressIntervalSeconds = 0.2;

// Passes a run's progress on at most every 0.2 s, except its first report
// and those that complete the file count; the rest are dropped. Any thread;
// `deliver` runs on the reporting thread without the lock held.
class ProgressReporter {
 public:
  using Deliver = std::function<void(const Progress&)>;
  using Uptime = std::function<double()>;  // seconds on a steady clock
  explicit ProgressReporter(Deliver deliver, Uptime uptime = {});
  void report(const Progress& progress);

 private:
  std::mutex lock_;
  std::optional<double> previous_;  // uptime of the last delivery
  Deliver deliver_;
  Uptime uptime_;
};

// The media services a run uses: the probe and the decode scan.
struct RunServices {
  std::function<Outcome<SetMediaRepair::SourceInfo>(const SetDocumentModel::Media&, const QUrl&,
                                                    const std::stop_token&)>
      probe;
  std::function<Done(const SetDocumentModel::Media&, const SetMediaScan::Progress&,
                     const std::stop_token&)>
      scan;
  static RunServices real();
};

// The findings in the order the rules produce them, not yet finished.
QList<Issue> quickCheck(const SetDocumentModel& document, int deckCount);
// Problems before notices, ids made unique with "#n", at most 500 entries.
QList<Issue> finalize(QList<Issue> issues);
// None when the clip does not start inside the playable set.
std::optional<Position> position(const SetDocumentModel::Clip& clip,
                                 const SetDocumentModel::Media& media,
                                 const SetDocumentModel& document);

// The quick check, then every source file probed once and, for a deep scan,
// decoded end to end, on a utility worker that `stop` reaches. Reports
// progress only during a deep scan. Blocks; the cancellation once stopped.
Outcome<Result> run(const SetDocumentModel& document, int deckCount, bool deepScan,
                    ProgressReporter& reporter, const std::stop_token& stop,
                    const RunServices& services = RunServices::real());

// 1 to 128 ASCII letters, digits, "_" or "-".
bool isValidSetIdentifier(const QString& text);
// Not empty, at most 32,768 UTF-8 bytes, no null character, no ".." piece, no
// trailing "/", no ":" unless absolute; backslashes count as "/".
bool isValidSourcePath(const QString& path);

}  // namespace zel::SetCheck
