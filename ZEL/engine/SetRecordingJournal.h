#pragma once

// A set recording kept on disk as it grows: a hidden file in the sets folder,
// locked while its recording runs, holding a header line and then one JSON
// line per event, flushed to the device every few seconds. A crash or a kill
// loses at most those seconds: the next start finds the file unlocked and
// turns it into a saved replay. Main thread.

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "ZEL/engine/SavedSetReplay.h"

namespace zel {

class SetRecordingJournal {
 public:
  // A new journal in the sets folder, or null with the reason in `error`.
  static std::unique_ptr<SetRecordingJournal> open(int64_t startedAtMillis, double sampleRate,
                                                   QString& error);
  ~SetRecordingJournal();  // closes the file and keeps it
  SetRecordingJournal(const SetRecordingJournal&) = delete;
  SetRecordingJournal& operator=(const SetRecordingJournal&) = delete;

  // False with the system's reason when the events could not be written.
  bool append(const std::vector<SetReplayEvent>& events, QString& error);
  // Removes the file once its replay is saved.
  void discard();

  // The journals in the sets folder that no running recording holds, each
  // turned into a replay and saved; a journal whose replay is saved goes.
  // A replay that could not be saved is returned all the same, its reason in
  // `problems`.
  static std::vector<SavedSetReplay> recoverLeftovers(QStringList& problems);

 private:
  SetRecordingJournal(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  QString path_;
  std::chrono::steady_clock::time_point lastSync_ = std::chrono::steady_clock::now();
};

}  // namespace zel
