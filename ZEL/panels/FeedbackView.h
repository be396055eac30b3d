#pragma once

// The bug report sheet: a reply address (kept in the settings as typed), a
// description and this machine's summary, sent through the engine model to
// the form-to-mail service; one result line in mint or orange. A send under
// way when the sheet closes is not cancelled; its result is dropped. Main
// thread.

#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace zel {

class EngineModel;
class SheetBusyIndicator;

class FeedbackView : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMinWidth = 520;
  static constexpr int kMinHeight = 460;
  static constexpr const char* kEmailKey = "zel.feedbackEmail";

  explicit FeedbackView(EngineModel& engine, QWidget* parent = nullptr);
  ~FeedbackView() override;

  // The Send button.
  void send();
  // The Save Report button of a build without a service: writes the report
  // where the chooser (a save dialog unless set) says.
  void saveReport();
  void setSaveChooser(std::function<QString()> chooser) { saveChooser_ = std::move(chooser); }
  bool sending() const { return sending_; }
  const std::optional<QString>& status() const { return status_; }
  bool statusOk() const { return statusOk_; }

 private:
  void buildForm(QVBoxLayout& column);
  void refresh();

  EngineModel& engine_;
  bool sending_ = false;
  std::optional<QString> status_;
  bool statusOk_ = false;
  QLineEdit* email_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  QPushButton* send_ = nullptr;
  SheetBusyIndicator* busy_ = nullptr;
  QLabel* statusLine_ = nullptr;
  std::function<QString()> saveChooser_;
};

// Makes the main window open this sheet while the engine model's bug report
// flag is raised.
void registerFeedbackSheet();

}  // namespace zel
