// The Link sheet's pairing addresses, links and QR image: the engine's one
// address, code and link rules under the sheet's names, and the interface
// list of this machine.

#include <QPainter>
#include <algorithm>
#include <limits>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/panels/LinkView.h"
#include "link/PairingLinks.h"
#include "link/QrMatrix.h"
#include "platform/net/PairingAddresses.h"

namespace zel {
namespace {

// Counted on each side: a symbol 33 modules wide needs 33 + 2 * 4 = 41 across.
constexpr int kQuietModules = 4;

// Ports beyond int are as unusable as any other out-of-range port.
int narrowPort(int64_t port) {
  // The range is tested before the cast, which would otherwise turn 4294967376 into 80, a port
  // that looks valid. Values up to the int limit pass unchanged, even those above 65535.
  return port > 0 && port <= std::numeric_limits<int>::max() ? int(port) : 0;
}

bool isAscii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

}  // namespace

QStringList LinkView::localAddresses() {
  QStringList addresses;
  // Filtering keeps the order of the source list, which matters because qrAddress falls back to
  // the first entry.
  for (const std::string& address : pairingAddresses()) {
    const QString text = QString::fromStdString(address);
    if (isUsableAddress(text)) addresses << text;
  }
  return addresses;
}

bool LinkView::isUsableAddress(const QString& address) {
  return isUsableIPv4(address.toStdString());
}

QString LinkView::browserLink(const QString& address, int64_t port, const QString& code,
                              const QString& key) {
  return QString::fromStdString(
      linkPageLink(address.toStdString(), narrowPort(port), code.toStdString(), key.toStdString()));
}

QString LinkView::phoneLink(const QStringList& addresses, int64_t port, const QString& code) {
  std::vector<std::string> texts;
  for (const QString& address : addresses) texts.push_back(address.toStdString());
  return QString::fromStdString(linkSurfaceLink(texts, narrowPort(port), code.toStdString()));
}

std::optional<QImage> LinkView::qrImage(const QString& text, int size) {
  // The text goes to the encoder as bytes, and a character beyond ASCII would become several of
  // them in UTF-8. Such text is refused rather than encoded.
  if (text.isEmpty() || !isAscii(text) || size < 1) return std::nullopt;
  const QrMatrix matrix = makeQrMatrix(text.toStdString());
  if (matrix.size == 0) return std::nullopt;
  const int modules = matrix.size + 2 * kQuietModules;
  // For 33 modules in 180 pixels: 180 / 41 gives 4 pixels a module, the symbol takes 132, and
  // origin is (180 - 132) / 2 = 24, a margin of six modules. When the division gives 0 the size is
  // too small for the symbol, and there is no image.
  const int modulePixels = size / modules;
  if (modulePixels < 1) return std::nullopt;
  // Whole pixels per module keep modules square; the rest widens the margin.
  const int origin = (size - matrix.size * modulePixels) / 2;
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (int y = 0; y < matrix.size; ++y) {
    for (int x = 0; x < matrix.size; ++x) {
      // Modules are stored row by row; 0 is a light one, already covered by the white fill.
      if (matrix.modules[size_t(y * matrix.size + x)] == 0) continue;
      painter.fillRect(origin + x * modulePixels, origin + y * modulePixels, modulePixels,
                       modulePixels, Qt::black);
    }
  }
  return image;
}

std::optional<QString> LinkView::currentPhoneLink() const {
  if (engine_.linkPort() <= 0) return std::nullopt;
  const QString link = phoneLink(addresses_, engine_.linkPort(), engine_.linkPairingCode());
  if (link.isEmpty()) return std::nullopt;
  return link;
}

std::optional<QString> LinkView::currentQrLink() const {
  if (engine_.linkPort() <= 0 || addresses_.isEmpty()) return std::nullopt;
  const QString link = browserLink(qrAddress(), engine_.linkPort(), engine_.linkPairingCode(),
                                   engine_.linkPairingKey());
  if (link.isEmpty()) return std::nullopt;
  return link;
}

QString LinkView::qrAddress() const {
  // A pick that is no longer listed is passed over but not forgotten, so it applies again if its
  // address returns. The first address stands in meanwhile.
  if (addresses_.contains(chosenAddress_)) return chosenAddress_;
  return addresses_.isEmpty() ? QString() : addresses_.front();
}

}  // namespace zel
