#pragma once

// The main window's layout choices, kept in the user's settings under their
// "zel." keys and written the moment they change. A missing value, or one that
// does not read as its type, gives the default. Main thread.

#include <QObject>
#include <QSettings>
#include <QString>
#include <optional>

namespace zel {

enum class MacWorkspace { Mix, SetPlan };
enum class MacDeckArrangement { Grid, Rows, Columns };

// Exactly the raw values "mix" and "setPlan" (case-sensitive, whole text).
std::optional<MacWorkspace> workspaceFromRaw(const QString& raw);
QString rawValue(MacWorkspace workspace);
// Exactly "grid", "rows" and "columns".
std::optional<MacDeckArrangement> arrangementFromRaw(const QString& raw);
QString rawValue(MacDeckArrangement arrangement);

class MacWindowSettings : public QObject {
  Q_OBJECT

 public:
  explicit MacWindowSettings(QSettings& settings, QObject* parent = nullptr);

  MacDeckArrangement arrangement() const;
  MacWorkspace workspace() const;
  bool verticalGrowsUp() const;
  bool horizontalGrowsRight() const;
  bool chromeAtStart() const;
  bool showFx() const;
  bool showRec() const;
  bool dvsOn() const;

  void setArrangement(MacDeckArrangement arrangement);
  void setWorkspace(MacWorkspace workspace);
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
