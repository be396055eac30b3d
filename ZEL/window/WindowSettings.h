#pragma once

// The main window's layout choices, kept in the user's settings under their
// "zel." keys and written the moment they change. A missing value, or one that
// does not read as its type, gives the default. Main thread.

#include <QObject>
#include <QSettings>
#include <QString>
#include <optional>

namespace zel {

enum class Workspace { Mix, SetPlan };
enum class DeckArrangement { Grid, Rows, Columns };

// Exactly the raw values "mix" and "setPlan" (case-sensitive, whole text).
std::optional<Workspace> workspaceFromRaw(const QString& raw);
QString rawValue(Workspace workspace);
// Exactly "grid", "rows" and "columns".
std::optional<DeckArrangement> arrangementFromRaw(const QString& raw);
QString rawValue(DeckArrangement arrangement);

class WindowSettings : public QObject {
  Q_OBJECT

 public:
  explicit WindowSettings(QSettings& settings, QObject* parent = nullptr);

  DeckArrangement arrangement() const;
  Workspace workspace() const;
  bool verticalGrowsUp() const;
  bool horizontalGrowsRight() const;
  bool chromeAtStart() const;
  bool showFx() const;
  bool showRec() const;
  bool dvsOn() const;

  void setArrangement(DeckArrangement arrangement);
  void setWorkspace(Workspace workspace);
  void setVerticalGrowsUp(bool on);
  void setHorizontalGrowsRight(bool on);
  void setChromeAtStart(bool on);
  void setShowFx(bool on);
  void setShowRec(bool on);
  void setDvsOn(bool on);

 signals:
  void workspaceChanged();
  void stripsChanged();
  void dvsOnChanged();
  void layoutChanged();

 private:
  bool flag(const char* key, bool fallback) const;
  void store(const char* key, const QVariant& value);

  QSettings& settings_;
};

}  // namespace zel
