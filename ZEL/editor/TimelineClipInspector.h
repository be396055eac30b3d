#pragma once

// The panel under the timeline that edits the selected clip by numbers: its
// lane, start, source in and out points, and its media's tempo, length and
// file. Each entry that passes its rule is one store edit; an entry that
// fails changes nothing and the field shows the stored value again. The
// panel keeps nothing: it is refreshed from the store on every change.
// Main thread.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>
#include <optional>

#include "ZEL/set/SetDocumentModel.h"

namespace zel {

class TimelineStore;
class NumberField;

class TimelineClipInspector : public QWidget {
  Q_OBJECT

 public:
  explicit TimelineClipInspector(TimelineStore& store, QWidget* parent = nullptr);

  // The commit rules; each reads the inspected clip and media of the last refresh.
  void commitStartBeat(double shown);
  void commitSourceIn(double seconds);
  void commitSourceOut(double seconds);
  void commitSourceBpm(double bpm);
  void commitSourceLength(double seconds);

  QLabel* placeholder() const { return placeholder_; }
  // Says why Automatic playback will refuse the set, as soon as an edit
  // makes two video clips overlap on a lane.
  QLabel* overlapMessage() const { return overlap_; }
  QWidget* editor() const { return editor_; }
  QLabel* title() const { return title_; }
  QComboBox* lane() const { return lane_; }
  QPushButton* remove() const { return remove_; }
  NumberField* start() const { return start_; }
  NumberField* in() const { return in_; }
  NumberField* out() const { return out_; }
  NumberField* bpm() const { return bpm_; }
  NumberField* length() const { return length_; }
  QLabel* path() const { return path_; }
  QPushButton* relink() const { return relink_; }

 private:
  void buildEditor();
  void refresh();
  void refreshLanes();

  TimelineStore& store_;
  std::optional<SetDocumentModel::Clip> clip_;
  std::optional<SetDocumentModel::Media> media_;
  QStackedWidget* stack_ = nullptr;
  QLabel* placeholder_ = nullptr;
  QLabel* overlap_ = nullptr;
  QWidget* editor_ = nullptr;
  QLabel* title_ = nullptr;
  QComboBox* lane_ = nullptr;
  QPushButton* remove_ = nullptr;
  NumberField* start_ = nullptr;
  NumberField* in_ = nullptr;
  NumberField* out_ = nullptr;
  NumberField* bpm_ = nullptr;
  NumberField* length_ = nullptr;
  QLabel* path_ = nullptr;
  QPushButton* relink_ = nullptr;
};

}  // namespace zel
