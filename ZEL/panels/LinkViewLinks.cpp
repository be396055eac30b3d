// The Link sheet's pairing addresses, links and QR image: the engine's one
// address, code and link rules under the sheet's names, and the interface
// list of this machine.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QPainter>
#include <algorithm>
#include <limits>

#include "ZEL/engine/EngineModel.h"
#include "ZEL/panels/LinkView.h"
#include "link/PairingLinks.h"
#include "link/QrMatrix.h"

namespace zel {
namespace {

constexpr int kQuietModules = 4;
constexpr size_t kDottedBytes = 16;

// Ports beyond int are as unusable as any other out-of-range port.
int narrowPort(int64_t port) {
  return port > 0 && port <= std::numeric_limits<int>::max() ? int(port) : 0;
}

bool isAscii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

std::optional<QString> dottedAddress(const sockaddr* address) {
  char text[kDottedBytes] = {};
  const auto* inet = reinterpret_cast<const sockaddr_in*>(address);
  if (inet_ntop(AF_INET, &inet->sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return QString::fromUtf8(text, qsizetype(strnlen(text, sizeof text)));
}

}  // namespace

QStringList LinkView::localAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  QStringList addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const std::optional<QString> text = dottedAddress(entry->ifa_addr);
    if (!text || !isUsableAddress(*text) || addresses.contains(*text)) continue;
    addresses << *text;
  }
  freeifaddrs(list);
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

bool LinkView::isUsableAddress(const QString& address) {
  return isUsableIPv4(address.toStdString());
}

QString LinkView::browserLink(const QString& address, int64_t port, const QString& code) {
  return QString::fromStdString(
      linkPageLink(address.toStdString(), narrowPort(port), code.toStdString()));
}

QString LinkView::phoneLink(const QStringList& addresses, int64_t port, const QString& code) {
  std::vector<std::string> texts;
  for (const QString& address : addresses) texts.push_back(address.toStdString());
  return QString::fromStdString(linkSurfaceLink(texts, narrowPort(port), code.toStdString()));
}

std::optional<QImage> LinkView::qrImage(const QString& text, int size) {
  if (text.isEmpty() || !isAscii(text) || size < 1) return std::nullopt;
  const QrMatrix matrix = makeQrMatrix(text.toStdString());
  if (matrix.size == 0) return std::nullopt;
  const int modules = matrix.size + 2 * kQuietModules;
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
  if (engine_.linkPort() <= 0) return std::nullopt;
  for (const QString& address : addresses_) {
    const QString link = browserLink(address, engine_.linkPort(), engine_.linkPairingCode());
    if (!link.isEmpty()) return link;
  }
  return std::nullopt;
}

}  // namespace zel
