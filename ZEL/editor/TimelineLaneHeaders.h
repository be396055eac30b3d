#pragma once

// The fixed column left of the lanes: the ruler corner, then one header per
// lane level with its row (kind, editable name, role line, "Remove lane").
// Headers are updated in place while the lanes stay the same, so a name being
// typed keeps its focus. Main thread.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <vector>

namespace zel {

class TimelineStore;

class TimelineLaneHeaders : public QWidget {
  Q_OBJECT

 public:
  explicit TimelineLaneHeaders(TimelineStore& store, QWidget* parent = nullptr);

  struct Header {
    QWidget* cell = nullptr;
    QLineEdit* name = nullptr;
    QLabel* role = nullptr;
    QPushButton* remove = nullptr;
  };
  const std::vector<Header>& headers() const { return headers_; }
  QWidget* corner() const { return corner_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void rebuild();
  Header makeHeader(const QString& laneId);
  void updateHeader(size_t index);

  TimelineStore& store_;
  QWidget* corner_ = nullptr;
  std::vector<Header> headers_;
  QStringList laneIds_;
};

}  // namespace zel
