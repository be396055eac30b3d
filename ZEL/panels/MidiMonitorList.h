#pragma once

// The MIDI panel's monitor list: one painted row per log entry, newest first,
// "p0 ch1", the readable text and the three bytes in hex. Rows are painted
// as they scroll into view, so a full log refreshes cheaply ten times a
// second. Main thread.

#include <QListView>
#include <vector>

#include "bridge/BridgeValues.h"

namespace zel {

class MidiMonitorList : public QListView {
  Q_OBJECT
 public:
  explicit MidiMonitorList(QWidget* parent = nullptr);
  ~MidiMonitorList() override;

  void setRows(std::vector<BridgeMidiEvent> rows);
  int rowCount() const;
  const BridgeMidiEvent& row(int index) const;

  // "p" port " ch" channel + 1.
  static QString sourceText(const BridgeMidiEvent& event);
  // The three bytes as "%02X %02X %02X".
  static QString bytesText(const BridgeMidiEvent& event);

 private:
  class Model;
  class Delegate;
  Model* model_ = nullptr;
};

}  // namespace zel
