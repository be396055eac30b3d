#pragma once

// The Link sheet: starts and stops the Link server through the engine model
// and tells the user how to reach it: the pairing code, the surfaces
// connected and refused, the addresses locked out for wrong codes, a QR code
// of the surface page's address that any phone camera opens (on the address
// the user picks, the default route's at first), the zellink address for
// native clients, and one browser link per local address for a laptop. The
// QR and browser links carry the long key that pairs past every guessing
// lock. The addresses are read
// when the sheet shows, after each button and whenever the port changes;
// everything else is the engine model's published Link state. Closing the
// sheet leaves the server as it is. Main thread.

#include <QDialog>
#include <QImage>
#include <QStringList>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace zel {

class EngineModel;

class LinkView : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMinWidth = 520;
  static constexpr int kMinHeight = 420;
  static constexpr int kQrPoints = 180;

  // Reads the addresses to show; tests give fixed lists.
  using AddressReader = std::function<QStringList()>;

  explicit LinkView(EngineModel& engine, QWidget* parent = nullptr,
                    AddressReader readAddresses = &LinkView::localAddresses);
  ~LinkView() override;

  // Pairing addresses and links (LinkViewLinks.cpp).
  // The machine's IPv4 addresses that a phone can reach, once each: the
  // default route's interface first, then the rest in text order; none of an
  // interface without carrier or of a container bridge. Empty when the list
  // cannot be read.
  static QStringList localAddresses();
  static bool isUsableAddress(const QString& address);
  // "http://address:port/?pair=code#key=key" ("#key=" only with a key), or
  // empty when an argument is unusable.
  static QString browserLink(const QString& address, int64_t port, const QString& code,
                             const QString& key = {});
  // "zellink://a,b:port/code" over the usable addresses, or empty.
  static QString phoneLink(const QStringList& addresses, int64_t port, const QString& code);
  // The text's QR Code (level M) on a white quiet zone of at least four
  // modules, `size` pixels square with square, sharp modules; none for an
  // empty text or one no symbol holds.
  static std::optional<QImage> qrImage(const QString& text, int size);
  // The phone link while the server runs, else none.
  std::optional<QString> currentPhoneLink() const;
  // What the QR holds: the browser link of the chosen address (the first
  // while none is chosen or the chosen one is gone), which a phone's camera
  // opens without an app; none while stopped or without an address.
  std::optional<QString> currentQrLink() const;
  // The address the QR names.
  QString qrAddress() const;

  // The surface count line: "1 surface connected", "2 surfaces connected".
  static QString surfacesText(int64_t surfaces);
  // "1 connection refused for a wrong code", "3 connections refused …".
  static QString rejectedText(int64_t rejected);

  const QStringList& addresses() const { return addresses_; }
  void toggleLink();
  void newCode();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildHeader(QVBoxLayout& column);
  void readAddresses();
  void refresh();
  void refreshHeader();
  void fillRunningBlock(QVBoxLayout& column, QWidget* parent);
  void addCodeRow(QVBoxLayout& column, QWidget* parent);
  void addAddressChooser(QVBoxLayout& column, QWidget* parent);
  // The QR image on white, inset and with rounded corners.
  static QWidget* qrView(const QImage& image, QWidget* parent);

  EngineModel& engine_;
  AddressReader addressReader_;
  QStringList addresses_;
  QString chosenAddress_;  // picked by the user; kept while it is listed
  QLabel* dot_ = nullptr;
  QLabel* state_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyColumn_ = nullptr;
};

// Makes the main window open this sheet while the engine model's Link flag is
// raised.
void registerLinkSheet();

}  // namespace zel
